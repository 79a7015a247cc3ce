#pragma once

// An address as a person types it into a browser's address bar, made into
// the address that is loaded: the window's and the tool's alike.

#include <string>

namespace brisvane {

// "example.org/a" and "localhost:8080" get "http://" as in a browser's
// address bar; an absolute path ("/usr/share/doc/x/index.html") becomes a
// file: address; an address with a scheme of its own is kept as it is. An
// empty address, an http or https address without a host, or with one
// that no host can have, is refused. False with `error` set to why.
bool PageAddress(const std::string& text, std::string& address, std::string& error);

}  // namespace brisvane
