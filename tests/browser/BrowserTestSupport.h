#pragma once

// Helpers for the browser tests: waiting on the browser, free ports, the
// engine's web processes.

#include <sys/types.h>

#include <string>
#include <vector>

#include "browser/WebBrowser.h"
#include "tests/support/Processes.h"

namespace brisvane::test {

// Runs the main loop until `browser` reads READYSTATE_COMPLETE or
// `timeoutMs` passes; returns whether it got there.
bool WaitComplete(const TWebBrowser& browser, unsigned timeoutMs = 20000);
// Navigates and waits; fails the test (returns false) when the page does
// not complete.
bool Load(TWebBrowser& browser, const std::string& url, unsigned timeoutMs = 20000);

std::wstring Wide(const std::string& text);

// Whether the engine takes the web process of this test's one browser for
// responding. It asks only when it has sent the process something that
// wants an answer (input, a stop) and finds out a few seconds later.
bool EngineFindsPageResponding();

}  // namespace brisvane::test
