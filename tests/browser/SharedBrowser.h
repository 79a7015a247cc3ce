#pragma once

#include "browser/WebBrowser.h"
#include "tests/support/LoopbackServer.h"

namespace brisvane::test {

// One browser and one server for the whole test program: starting a web
// process per test would make the suite slow without catching more.
TWebBrowser& Browser();
LoopbackServer& Server();

}  // namespace brisvane::test
