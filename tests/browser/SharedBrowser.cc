/*
 * Gives the test program one loopback server and one browser, shared through two accessors. Both
 * exist only between the environment's SetUp and TearDown, so calling an accessor during static
 * initialization would dereference a null pointer.
 */
#include "tests/browser/SharedBrowser.h"

#include <gtest/gtest.h>

#include <memory>

namespace brisvane::test {

namespace {

// Made after GTK is up (inside RUN_ALL_TESTS), gone before it ends.
class SharedEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    server = std::make_unique<LoopbackServer>();
    browser = std::make_unique<TWebBrowser>();
  }
  void TearDown() override {
    // The browser goes first, so the server outlives it.
    browser.reset();
    server.reset();
  }

  std::unique_ptr<LoopbackServer> server;
  std::unique_ptr<TWebBrowser> browser;
};

// GoogleTest owns and deletes the environment; this pointer only borrows it.
SharedEnvironment* const environment = static_cast<SharedEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new SharedEnvironment));

}  // namespace

TWebBrowser& Browser() { return *environment->browser; }
LoopbackServer& Server() { return *environment->server; }

}  // namespace brisvane::test
