/*
 * Feeds install links, web page addresses and repository names to the parsers and pins what comes
 * out. A link ends either as a source with an id or a slug, or as one exact error text, and each
 * table row states which of the two it expects. The helpers that recognise a page address are then
 * called directly, where an empty string means the address was not recognised. The last test pins
 * the JSON text of a parsed link.
 */
#include <gtest/gtest.h>

#include "core/json.h"
#include "manager/links.h"

namespace quorvane::manager {
namespace {

// The text fields default to an empty literal, never null, so a row names only what it expects and
// reading the first character of error is defined. Designated initialisers must keep this
// declaration order.
struct LinkCase {
  const char* name;
  const char* link;
  const char* source = "";
  const char* id = "";
  const char* slug = "";
  const char* error = "";  // non-empty: the exact message
};

TEST(ParseLink, AcceptsTheLinkFormsAndRejectsEverythingElse) {
  // In the row "id trimmed", %203358%20 decodes to " 3358 " and comes out as 3358. The wowace row
  // also carries source=wowi but yields curseforge, so a filled url wins over source; an empty url
  // hands the choice back to source and id. A number of ten digits is refused although it holds
  // nothing but digits.
  const LinkCase cases[] = {
      {.name = "wowi id", .link = "quorvane://install?source=wowi&id=12345", .source = "wowi", .id = "12345"},
      {.name = "wowi id with letters",
       .link = "quorvane://install?source=wowi&id=12345abc",
       .error = "неверный номер проекта \"12345abc\""},
      {.name = "id trimmed",
       .link = "quorvane://install?source=curseforge&id=%203358%20",
       .source = "curseforge",
       .id = "3358"},
      {.name = "ten digits",
       .link = "quorvane://install?source=curseforge&id=1234567890",
       .error = "неверный номер проекта \"1234567890\""},
      {.name = "upper case scheme and action",
       .link = "QUORVANE://INSTALL/?source=curseforge&id=3358",
       .source = "curseforge",
       .id = "3358"},
      {.name = "opaque action", .link = "quorvane:install?source=wowi&id=1", .source = "wowi", .id = "1"},
      {.name = "path action", .link = "quorvane:///install/?source=wowi&id=1", .source = "wowi", .id = "1"},
      {.name = "surrounding blanks", .link = "  quorvane://install?source=wowi&id=7\n", .source = "wowi", .id = "7"},
      {.name = "first value counts", .link = "quorvane://install?source=wowi&id=1&id=2", .source = "wowi", .id = "1"},
      {.name = "github repo",
       .link = "quorvane://install?source=github&id=owner/repo.git",
       .source = "github",
       .id = "owner/repo.git"},
      {.name = "github dotdot",
       .link = "quorvane://install?source=github&id=owner/..",
       .error = "неверный репозиторий \"owner/..\""},
      {.name = "github dot",
       .link = "quorvane://install?source=github&id=owner/.",
       .error = "неверный репозиторий \"owner/.\""},
      {.name = "github no owner",
       .link = "quorvane://install?source=github&id=-bad/x",
       .error = "неверный репозиторий \"-bad/x\""},
      {.name = "wago not accepted",
       .link = "quorvane://install?source=wago&id=abc",
       .error = "ссылка на неизвестный сайт \"wago\""},
      {.name = "no source", .link = "quorvane://install?id=1", .error = "ссылка на неизвестный сайт \"\""},
      {.name = "source case matters",
       .link = "quorvane://install?source=WOWI&id=1",
       .error = "ссылка на неизвестный сайт \"WOWI\""},
      {.name = "other action",
       .link = "quorvane://remove?source=wowi&id=1",
       .error = "неизвестное действие ссылки \"remove\""},
      {.name = "quoted action", .link = "quorvane://x%22y", .error = "это не ссылка Quorvane"},
      {.name = "web link", .link = "https://example.com/install", .error = "это не ссылка Quorvane"},
      {.name = "garbage", .link = "::::", .error = "это не ссылка Quorvane"},
      {.name = "empty", .link = "", .error = "это не ссылка Quorvane"},
      {.name = "curseforge page",
       .link = "quorvane://install?url=https%3A%2F%2Fwww.curseforge.com%2Fwow%2Faddons%2FSome-Addon",
       .source = "curseforge",
       .slug = "some-addon"},
      {.name = "wowace page",
       .link = "quorvane://install?url=https://www.wowace.com/projects/some-addon&source=wowi",
       .source = "curseforge",
       .slug = "some-addon"},
      {.name = "legacy curseforge page",
       .link = "quorvane://install?url=legacy.curseforge.com/wow/addons/abc",
       .source = "curseforge",
       .slug = "abc"},
      {.name = "wowi fileinfo",
       .link = "quorvane://install?url=https://www.wowinterface.com/downloads/fileinfo.php%3Fid%3D5108",
       .source = "wowi",
       .id = "5108"},
      {.name = "wowi download path",
       .link = "quorvane://install?url=wowinterface.com/downloads/download5108-Name",
       .source = "wowi",
       .id = "5108"},
      {.name = "wowi info page",
       .link = "quorvane://install?url=https://www.wowinterface.com/downloads/info12345-Name.html",
       .source = "wowi",
       .id = "12345"},
      {.name = "github releases page",
       .link = "quorvane://install?url=https://github.com/Owner/Repo/releases",
       .source = "github",
       .id = "Owner/Repo"},
      {.name = "github .git page",
       .link = "quorvane://install?url=https://github.com/owner/tool.git",
       .source = "github",
       .id = "owner/tool"},
      {.name = "unknown page",
       .link = "quorvane://install?url=https://example.com/wow/addons/x",
       .error = "это не ссылка на аддон: подходят страницы аддонов на CurseForge, WowAce, WoWInterface и GitHub"},
      {.name = "github owner only",
       .link = "quorvane://install?url=https://github.com/owner",
       .error = "это не ссылка на аддон: подходят страницы аддонов на CurseForge, WowAce, WoWInterface и GitHub"},
      {.name = "empty url falls back to source",
       .link = "quorvane://install?url=&source=wowi&id=3",
       .source = "wowi",
       .id = "3"},
  };
  // An ASSERT that fails leaves the whole test, so the rows after it are not tried; a failed
  // EXPECT lets the loop go on. The row name in each message tells which one broke.
  for (const auto& c : cases) {
    auto r = ParseLink(c.link);
    if (*c.error) {
      // This has to be fatal, because the next line reads the error, which a successful result
      // does not hold.
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().text(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text();
    // All three fields are compared in every accepted row, so a field the row leaves out must be
    // empty: a page that gives a slug must not also give an id.
    EXPECT_EQ(r->Source, c.source) << c.name;
    EXPECT_EQ(r->ID, c.id) << c.name;
    EXPECT_EQ(r->Slug, c.slug) << c.name;
  }
}

TEST(PageAddress, Recognisers) {
  EXPECT_EQ(pageHost("WWW.WoWInterface.com:443/x"), "wowinterface.com");
  EXPECT_EQ(pageHost("http://www.example.com"), "example.com");
  // A blank inside the host makes the address unusable, and the answer is empty rather than a part
  // of the host.
  EXPECT_EQ(pageHost("http://bad host/"), "");
  // The slug ends at the next slash and is lower-cased, so DBM/files gives dbm.
  EXPECT_EQ(curseSlug("https://www.curseforge.com/wow/addons/DBM/files"), "dbm");
  // The host alone is not enough: a CurseForge page outside the wow section has no slug here.
  EXPECT_EQ(curseSlug("https://www.curseforge.com/minecraft/mc-mods/x"), "");
  // A slug may not begin with a hyphen.
  EXPECT_EQ(curseSlug("https://www.curseforge.com/wow/addons/-bad"), "");
  EXPECT_EQ(curseSlug("https://www.wowace.com/addons/ace3"), "ace3");
  EXPECT_EQ(curseSlug("https://evil.com/wow/addons/ace3"), "");
  EXPECT_EQ(wowiProject("https://www.wowinterface.com/downloads/landing.php?fileid=77&id=x"), "77");
  // An id that is not a number does not end the search: id=abc is passed over and fileid=9 is
  // taken. The script name matches in any case.
  EXPECT_EQ(wowiProject("https://www.wowinterface.com/downloads/FILEINFO.php?id=abc&fileid=9"), "9");
  // Something other than a letter has to follow the digits: info12345-Name.html is accepted in the
  // table above, while the x right after 123 spoils this one.
  EXPECT_EQ(wowiProject("https://www.wowinterface.com/downloads/info123x.html"), "");
  EXPECT_EQ(wowiProject("https://other.com/downloads/info123-x.html"), "");
  // Cutting ".git" off a repository named just that leaves "a/", which is no repository. The
  // recogniser still returns it, so its result has to go through validRepo, which refuses it on
  // the next line.
  EXPECT_EQ(githubPageRepo("github.com/a/.git"), "a/");
  EXPECT_FALSE(validRepo("a/"));
  EXPECT_TRUE(validRepo("a-b/c_d.e"));
}

// Link is filled by position here: source, id, slug. The comparison is by text, so the order of
// the keys is pinned together with the absence of the empty ones.
TEST(Link, JSONLeavesOutEmptyFields) {
  EXPECT_EQ(core::DumpJSON(core::Json(Link{"wowi", "1", ""})), R"({"source":"wowi","id":"1"})");
  EXPECT_EQ(core::DumpJSON(core::Json(Link{"curseforge", "", "dbm"})), R"({"source":"curseforge","slug":"dbm"})");
}

}  // namespace
}  // namespace quorvane::manager
