#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "core/crypto.h"
#include "core/files.h"
#include "platform/secret.h"
#include "support/sandbox.h"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;

class SecretTest : public testkit::Sandbox {
 protected:
  fs::path KeyFile() const { return Path("home/.local/share/Quorvane/secret.key"); }
};

TEST_F(SecretTest, ProtectsForThisUserOnly) {
  auto stored = Protect("cf-key-123");
  ASSERT_TRUE(stored.ok()) << stored.error().text();
  ASSERT_TRUE(stored->starts_with("dpapi:"));
  EXPECT_EQ(stored->find("cf-key-123"), std::string::npos);
  EXPECT_TRUE(core::Base64Decode(stored->substr(6)).ok());
  EXPECT_NE(*Protect("cf-key-123"), *stored);  // a fresh nonce each time
  auto plain = Unprotect(*stored);
  ASSERT_TRUE(plain.ok()) << plain.error().text();
  EXPECT_EQ(*plain, "cf-key-123");

  // The key is private to the user and lives outside the settings folder.
  struct stat st {};
  ASSERT_EQ(::stat(KeyFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(KeyFile().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Another user (another key) cannot open it, and reading never makes a key of its own.
  ::setenv("XDG_DATA_HOME", Path("other/share").c_str(), 1);
  auto foreign = Unprotect(*stored);
  ASSERT_FALSE(foreign.ok());
  EXPECT_NE(foreign.error().text(), "unknown secret format");
  EXPECT_NE(foreign.error().text(), "corrupt secret");
  EXPECT_FALSE(fs::exists(Path("other/share/Quorvane/secret.key")));
  ASSERT_TRUE(Protect("x").ok());
  EXPECT_FALSE(Unprotect(*stored).ok());

  // A flipped byte fails authentication.
  ::setenv("XDG_DATA_HOME", Path("home/.local/share").c_str(), 1);
  std::string raw = *core::Base64Decode(stored->substr(6));
  raw[raw.size() / 2] ^= 1;
  EXPECT_FALSE(Unprotect("dpapi:" + core::Base64Encode(raw)).ok());
}

TEST_F(SecretTest, StoredFormErrors) {
  struct Case {
    const char* stored;
    const char* error;
  } cases[] = {
      {"plain-key", "unknown secret format"},  {"DPAPI:AAAA", "unknown secret format"},
      {"dpap", "unknown secret format"},       {"dpapi:", "corrupt secret"},
      {"dpapi:not base64!", "corrupt secret"}, {"dpapi:AAA", "corrupt secret"},
  };
  for (const auto& c : cases) {
    auto r = Unprotect(c.stored);
    ASSERT_FALSE(r.ok()) << c.stored;
    EXPECT_EQ(r.error().text(), c.error) << c.stored;
  }
  // Well-formed but too short to be sealed by us.
  EXPECT_FALSE(Unprotect("dpapi:" + core::Base64Encode("\x01short")).ok());
}

// First uses racing on several threads agree on one key: every secret opens afterwards.
TEST_F(SecretTest, ConcurrentFirstUseMakesOneKey) {
  std::vector<std::string> stored(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    threads.emplace_back([&stored, i] {
      auto r = Protect("secret-" + std::to_string(i));
      if (r) stored[i] = *r;
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < stored.size(); ++i) {
    auto plain = Unprotect(stored[i]);
    ASSERT_TRUE(plain.ok()) << i << ": " << plain.error().text();
    EXPECT_EQ(*plain, "secret-" + std::to_string(i));
  }
  for (const auto& e : fs::directory_iterator(KeyFile().parent_path())) {
    EXPECT_EQ(e.path().filename(), "secret.key");  // no temporary files left
  }
}

// A damaged key file is never replaced: that would make every stored secret unreadable for good.
TEST_F(SecretTest, DamagedKeyFileIsLeftAlone) {
  ASSERT_TRUE(Protect("x").ok());
  std::ofstream(KeyFile(), std::ios::trunc) << "short";
  EXPECT_FALSE(Protect("y").ok());
  EXPECT_EQ(*core::ReadFile(KeyFile()), "short");
}

}  // namespace
}  // namespace quorvane::platform
