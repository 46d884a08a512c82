/*
 * Tests atomic file writes, hashing, Base64 and endpoint settings against real files, known
 * digests and environment variables. The file and endpoint tests run in a sandbox folder, where
 * Path and Write name and create the files. WriteFileAtomic returns an Error that is false on
 * success, while the readers return a result to be checked before use. The endpoint test changes
 * variables of the whole process and removes them again near its end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/crypto.h"
#include "core/endpoints.h"
#include "core/files.h"
#include "support/sandbox.h"

namespace quorvane::core {
namespace {

using FilesTest = testkit::Sandbox;

TEST_F(FilesTest, AtomicWriteReplacesAndLeavesOldFileWhenRenameFails) {
  auto p = Path("settings.json");
  ASSERT_FALSE(WriteFileAtomic(p, "first"));
  ASSERT_FALSE(WriteFileAtomic(p, "second"));
  EXPECT_EQ(*ReadFile(p), "second");
  EXPECT_FALSE(std::filesystem::exists(Path("settings.json.tmp")));

  // A folder in the way of the rename: the write fails and nothing is left behind.
  std::filesystem::create_directories(Path("blocked"));
  // The inner file shows later that the folder in the way kept its contents.
  Write("blocked/inner", "x");
  Error err = WriteFileAtomic(Path("blocked"), "data");
  EXPECT_TRUE(err);
  EXPECT_FALSE(std::filesystem::exists(Path("blocked.tmp")));
  EXPECT_EQ(*ReadFile(Path("blocked/inner")), "x");

  // A folder that cannot be written: the old file stays as it was.
  std::filesystem::create_directories(Path("ro"));
  // The file has to be written before chmod takes away the right to create entries in the folder.
  Write("ro/f", "old");
  ::chmod(Path("ro").c_str(), 0500);
  if (::geteuid() != 0) {  // root writes anywhere
    EXPECT_TRUE(WriteFileAtomic(Path("ro/f"), "new"));
    EXPECT_EQ(*ReadFile(Path("ro/f")), "old");
  }
  EXPECT_FALSE(ReadFile(Path("missing")).ok());
  // The second argument caps the bytes read, so "second" comes back as "sec".
  EXPECT_EQ(*ReadFile(p, 3), "sec");
}

TEST(Crypto, RandomHexAndConstantTimeEqual) {
  auto a = RandomHex(24);
  auto b = RandomHex(24);
  ASSERT_TRUE(a.ok());
  // Two hex digits for each of the 24 random bytes.
  EXPECT_EQ(a->size(), 48u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abcd"));
  EXPECT_FALSE(ConstantTimeEqual("", "a"));
  EXPECT_TRUE(ConstantTimeEqual("", ""));
}

TEST(Crypto, DigestsAndBase64) {
  EXPECT_EQ(HexDigest(Digest::MD5, ""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(HexDigest(Digest::SHA1, "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(HexDigest(Digest::SHA256, "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Hasher h(Digest::MD5);
  h.Update("a");
  h.Update("bc");
  // Feeding "a" and then "bc" must give the digest of "abc", so the split of the input does not
  // matter.
  EXPECT_EQ(h.HexSum(), HexDigest(Digest::MD5, "abc"));
  // Lengths from 0 to 4 cover each padding form. The last text has an explicit length because its
  // first byte is a null.
  for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", std::string("\0\xff", 2)}) {
    EXPECT_EQ(*Base64Decode(Base64Encode(s)), s);
  }
  EXPECT_EQ(Base64Encode("foob"), "Zm9vYg==");
  // The three refusals are a length of seven, a character outside the alphabet, and padding in the
  // middle.
  EXPECT_FALSE(Base64Decode("Zm9vYg=").ok());
  EXPECT_FALSE(Base64Decode("Zm9v!g==").ok());
  EXPECT_FALSE(Base64Decode("Zm=vYg==").ok());
}

using EndpointsTest = testkit::Sandbox;

TEST_F(EndpointsTest, EnvironmentReplacesFieldsAndRejectsUnknownKeys) {
  auto file = Write("ep.json", R"({"wowiApi":"https://fake.test/v3/game/WOW","badgeHosts":["a.test"]})");
  ::setenv("QUORVANE_ENDPOINTS", file.c_str(), 1);
  ::setenv("QUORVANE_CONNECT_TO", "api.mmoui.com:443:127.0.0.1:4443, cdn.x:443:127.0.0.1:4443", 1);
  ::setenv("QUORVANE_CA_FILE", "/tmp/ca.pem", 1);
  auto e = Endpoints::FromEnvironment();
  ASSERT_TRUE(e.ok()) << e.error().text();
  EXPECT_EQ(e->WoWIAPI, "https://fake.test/v3/game/WOW");
  EXPECT_EQ(e->BadgeHosts, std::vector<std::string>{"a.test"});
  // A field the file does not name keeps its default.
  EXPECT_EQ(e->CurseForgeAPI, Endpoints::Defaults().CurseForgeAPI);
  EXPECT_EQ(e->ConnectTo.size(), 2u);
  // The list is split at commas and the space after the comma is dropped.
  EXPECT_EQ(e->ConnectTo[1], "cdn.x:443:127.0.0.1:4443");
  EXPECT_EQ(e->CAFile, "/tmp/ca.pem");

  // The variable still points to this path, so the next call reads the new content and fails on
  // the unknown key.
  Write("ep.json", R"({"nope":"x"})");
  EXPECT_FALSE(Endpoints::FromEnvironment().ok());
  ::unsetenv("QUORVANE_ENDPOINTS");
  ::unsetenv("QUORVANE_CONNECT_TO");
  ::unsetenv("QUORVANE_CA_FILE");
  EXPECT_EQ(Endpoints::HostOf("https://WWW.Example.com:8443/x"), "www.example.com");
}

}  // namespace
}  // namespace quorvane::core
