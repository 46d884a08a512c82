// A temporary folder per test, with HOME and the XDG folders pointed into it, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "core/time.h"

namespace quorvane::testing {

class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A path inside the sandbox.
  std::filesystem::path Path(const std::string& rel) const { return root_ / rel; }
  // Writes a file (creating its folders) and returns its path.
  std::filesystem::path Write(const std::string& rel, const std::string& content) const;
  const std::filesystem::path& Root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::string saved_[5];
};

// A clock the test moves by hand.
class FakeClock final : public core::Clock {
 public:
  explicit FakeClock(core::Time start = core::FromUnixSeconds(1'800'000'000)) : now_(start) {}
  core::Time Now() const override { return now_; }
  void Advance(std::chrono::microseconds d) { now_ += d; }
  void Set(core::Time t) { now_ = t; }

 private:
  core::Time now_;
};

// Sets or clears the file system's immutable flag (writes to the file then fail, also for root);
// false where the file system does not allow it.
bool SetImmutable(const std::filesystem::path& p, bool on);

// Waits until `condition` holds, looking every few milliseconds; past the deadline the test fails
// with `message` and false is returned.
bool Until(const std::function<bool()>& condition, std::chrono::milliseconds deadline, const std::string& message);

// Where the build keeps its output (for artefacts such as screenshots).
std::filesystem::path BinaryDir();

}  // namespace quorvane::testing
