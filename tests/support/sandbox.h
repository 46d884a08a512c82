// A temporary folder per test, with HOME and the XDG folders pointed into it, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/time.h"

namespace quorvane::testkit {

// Sets (or, with nullopt, clears) an environment variable until the end of the scope, then puts back
// what was there, also when the test stops early at a failed assertion.
class ScopedEnv {
 public:
  // Only keeps the value, to put it back at the end.
  explicit ScopedEnv(std::string name);
  ScopedEnv(std::string name, const std::optional<std::string>& value) : ScopedEnv(std::move(name)) { Set(value); }
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  // Changes the value again; the destructor still puts back the value from before the first.
  void Set(const std::optional<std::string>& value) const;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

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
  std::vector<std::unique_ptr<ScopedEnv>> env_;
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

}  // namespace quorvane::testkit
