// A sandbox with fake sites installed in this process and a client whose cache lies in the
// sandbox.
#pragma once

#include <memory>

#include "core/context.h"
#include "core/json.h"
#include "source/http/http.h"
#include "support/fakesites.h"
#include "support/sandbox.h"

namespace quorvane::source {

class SiteTest : public testkit::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    fake = std::make_unique<testkit::FakeSites>();
    fake->Install();
    client = NewClient(Path("cache"));
  }
  void TearDown() override {
    client.reset();
    fake.reset();
    Sandbox::TearDown();
  }

  core::Context bg = core::Context::Background();
  std::unique_ptr<testkit::FakeSites> fake;
  std::unique_ptr<Client> client;
};

}  // namespace quorvane::source
