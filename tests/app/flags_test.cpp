/*
 * Pins down the command-line rules of the program: how ParseFlags reads arguments and words its
 * errors, what Usage prints, and which link LinkFrom chooses. Parsing cases start from a fresh
 * Flags, so no value carries over from one to the next. Tables hold the variants, and the loops
 * below them compare results exactly.
 */
#include <gtest/gtest.h>

#include "app/flags.h"

namespace quorvane::app {
namespace {

TEST(Flags, DefaultsAndEveryWriting) {
  Flags f;
  ASSERT_EQ(ParseFlags({}, f).kind, ParseOutcome::Ok);
  EXPECT_EQ(f.port, 0);
  EXPECT_EQ(f.mcp_port, 47616);
  EXPECT_FALSE(f.browser || f.no_open || f.minimized || f.autostart);

  Flags g;
  // One line mixes single and double dashes, values after "=" and in the next argument, and
  // several boolean spellings. The link holds "=" signs of its own, so only the first may split
  // it. The trailing "-port=1" must not change the 8080 set before.
  auto r = ParseFlags(
      {"--port=8080", "-mcp-port", "0", "-browser", "--no-open=false", "-minimized=T", "--autostart=1", "-data-dir",
       "/tmp/x y", "--web-dir=web", "-link=quorvane://install?source=wowi&id=1", "rest", "-port=1"},
      g);
  ASSERT_EQ(r.kind, ParseOutcome::Ok) << r.message;
  EXPECT_EQ(g.port, 8080);
  EXPECT_EQ(g.mcp_port, 0);
  EXPECT_TRUE(g.browser);
  EXPECT_FALSE(g.no_open);
  EXPECT_TRUE(g.minimized);
  EXPECT_TRUE(g.autostart);
  EXPECT_EQ(g.data_dir, "/tmp/x y");
  EXPECT_EQ(g.web_dir, "web");
  EXPECT_EQ(g.link, "quorvane://install?source=wowi&id=1");
  // Parsing stops at the first non-flag.
  EXPECT_EQ(g.positional, (std::vector<std::string>{"rest", "-port=1"}));

  Flags h;
  // The "--" ends the flags and is itself dropped, so the text after it stays positional though it
  // looks like a flag.
  ASSERT_EQ(ParseFlags({"-no-open", "--", "-port=5"}, h).kind, ParseOutcome::Ok);
  EXPECT_TRUE(h.no_open);
  EXPECT_EQ(h.positional, (std::vector<std::string>{"-port=5"}));
  Flags k;
  // A flag that needs a value takes the next argument even if it starts with a dash. A lone "-" is
  // no flag: it ends parsing and is kept.
  ASSERT_EQ(ParseFlags({"-port", "-5", "-", "x"}, k).kind, ParseOutcome::Ok);
  EXPECT_EQ(k.port, -5);
  EXPECT_EQ(k.positional, (std::vector<std::string>{"-", "x"}));
  Flags hex;
  ASSERT_EQ(ParseFlags({"-port=0x10"}, hex).kind, ParseOutcome::Ok);
  EXPECT_EQ(hex.port, 16);
}

TEST(Flags, BadFlagsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    ParseOutcome::Kind kind;
    // Help cases leave this empty, so they also require that no message is given.
    const char* message = "";
  } cases[] = {
      {{"-h"}, ParseOutcome::Help},
      {{"--help"}, ParseOutcome::Help},
      {{"-port=1", "-help"}, ParseOutcome::Help},
      {{"-nope"}, ParseOutcome::Bad, "flag provided but not defined: -nope"},
      {{"--Port=1"}, ParseOutcome::Bad, "flag provided but not defined: -Port"},
      {{"-port=abc"}, ParseOutcome::Bad, "invalid value \"abc\" for flag -port: parse error"},
      {{"-port=99999999999"}, ParseOutcome::Bad, "invalid value \"99999999999\" for flag -port: value out of range"},
      {{"-port"}, ParseOutcome::Bad, "flag needs an argument: -port"},
      {{"-browser=yes"}, ParseOutcome::Bad, "invalid boolean value \"yes\" for -browser: parse error"},
      {{"---port=1"}, ParseOutcome::Bad, "bad flag syntax: ---port=1"},
      {{"-=1"}, ParseOutcome::Bad, "bad flag syntax: -=1"},
  };
  for (const auto& c : cases) {
    Flags f;
    auto r = ParseFlags(c.args, f);
    EXPECT_EQ(r.kind, c.kind) << c.args[0];
    EXPECT_EQ(r.message, c.message) << c.args[0];
  }
}

TEST(Flags, UsageListsFlagsAlphabeticallyWithDefaults) {
  std::string u = Usage();
  // The leading blanks and the line end tie each entry to a flag's own line, not to a mention in
  // some description.
  const char* order[] = {"  -autostart\n",   "  -browser\n",      "  -data-dir string\n",
                         "  -link string\n", "  -mcp-port int\n", "  -minimized\n",
                         "  -no-open\n",     "  -port int\n",     "  -web-dir string\n"};
  std::size_t last = 0;
  for (const char* name : order) {
    auto pos = u.find(name);
    // This has to stop the test: npos is larger than any position and would pass the order check.
    ASSERT_NE(pos, std::string::npos) << name;
    EXPECT_GT(pos, last) << name;
    last = pos;
  }
  EXPECT_NE(u.find("loopback port of the MCP server for AI assistants (0: none) (default 47616)"), std::string::npos);
  EXPECT_NE(u.find("local port for the interface (0 picks a free one)\n"), std::string::npos);
}

// A link given by flag wins. Otherwise only the first positional argument counts, and it needs the
// scheme with its colon, in any letter case.
TEST(Flags, PositionalLinkRule) {
  struct Case {
    std::string flag;
    std::vector<std::string> positional;
    std::string want;
  } cases[] = {
      {"", {"QUORVANE://install?source=wowi&id=1"}, "QUORVANE://install?source=wowi&id=1"},
      {"", {"quorvane:install"}, "quorvane:install"},
      {"", {"https://example.com", "quorvane://install"}, ""},
      {"", {"quorvane"}, ""},
      {"quorvane://flag", {"quorvane://positional"}, "quorvane://flag"},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    Flags f;
    f.link = c.flag;
    f.positional = c.positional;
    EXPECT_EQ(LinkFrom(f), c.want);
  }
}

}  // namespace
}  // namespace quorvane::app
