#pragma once

// Who may ask the service: where it listens, and the token a request must
// send once it listens beyond this machine (or whenever one is given).

#include <string>

#include "app/capture/ServeAddresses.h"

namespace brisvane::capture {

// "ADDRESS:PORT" of --serve: an IPv4 address, [IPv6], or a name
// ("localhost"), and a port from 0 (any free one) to 65535.
struct ListenAddress {
  std::string host;  // without brackets
  unsigned port = 0;
};
bool ParseListenAddress(const std::string& text, ListenAddress& address, std::string& error);

// Whether the service listening on `address` is reached from this machine
// only.
bool IsLoopback(const IpAddress& address);

// The token of --token-file: its one line, at least 16 characters, in a
// file only its owner may read or change. False with `error` set.
bool ReadTokenFile(const std::string& path, std::string& token, std::string& error);

// Whether an Authorization header's value carries `token`
// ("Bearer TOKEN"), compared in constant time.
bool Authorized(const std::string& authorization, const std::string& token);

}  // namespace brisvane::capture
