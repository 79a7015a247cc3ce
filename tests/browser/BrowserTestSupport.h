#pragma once

// Helpers for the browser tests: waiting on the browser, free ports, the
// engine's web processes.

#include <sys/types.h>

#include <string>
#include <vector>

#include "browser/WebBrowser.h"

namespace brisvane::test {

// Runs the main loop until `browser` reads READYSTATE_COMPLETE or
// `timeoutMs` passes; returns whether it got there.
bool WaitComplete(const TWebBrowser& browser, unsigned timeoutMs = 20000);
// Navigates and waits; fails the test (returns false) when the page does
// not complete.
bool Load(TWebBrowser& browser, const std::string& url, unsigned timeoutMs = 20000);

std::wstring Wide(const std::string& text);


// The engine's web processes running below this process.
std::vector<pid_t> WebProcesses();
// The command name of the parent of `pid`, empty when unknown.
std::string ParentName(pid_t pid);
// Peak resident memory of `pid` in kB (VmHWM), 0 when unknown.
long PeakKb(pid_t pid);

}  // namespace brisvane::test
