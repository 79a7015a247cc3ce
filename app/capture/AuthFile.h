#pragma once

// The file --auth-file names: one line "user:password" for the HTTP logins
// of a page's own host, so that the password is never on a command line
// (where every user of the machine can read it).

#include <string>

#include "browser/WebBrowser.h"

namespace brisvane::capture {

// Reads `path` into `login`. Refused, like ssh's keys, when others than its
// owner may read or change it, and when it is not one line with a user
// name before the first ':'. False with `error` set; the error never holds
// the file's text.
bool ReadAuthFile(const std::string& path, Login& login, std::string& error);

}  // namespace brisvane::capture
