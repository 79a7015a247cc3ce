#pragma once

// The addresses a page of the service may reach: those of the public
// internet. Loopback, private, link-local, shared (carrier NAT), the
// clouds' metadata addresses and every other range that routes nowhere
// public are refused, also when written inside an IPv6 address (mapped,
// NAT64, 6to4). And the service's names for tests: a hosts file whose
// names count as public whatever their address.

#include <netinet/in.h>
#include <sys/socket.h>

#include <map>
#include <string>
#include <vector>

namespace brisvane::capture {

struct IpAddress {
  int family = AF_UNSPEC;  // AF_INET or AF_INET6
  unsigned char bytes[16] = {};  // 4 of them for AF_INET

  // From a text (a dotted IPv4 address, or IPv6 without brackets); false
  // when it is none.
  static bool Parse(const std::string& text, IpAddress& address);
  static IpAddress From(const sockaddr* address);
  // As the system writes it ("10.0.0.1", "::1").
  std::string Text() const;
  // With `port`, for connect(2).
  sockaddr_storage Socket(unsigned port, socklen_t& length) const;
};

// The name of the range `address` lies in when a page may not reach it
// ("loopback", "private", "link-local", "metadata" ...); null when it is
// on the public internet.
const char* RefusedRange(const IpAddress& address);

// Names that count as public whatever their address, read from a file in
// the form of /etc/hosts ("ADDRESS NAME..." a line, # for comments): for
// the service's tests, whose pages come from 127.0.0.1 under a name that
// must look public. Named by BRISVANE_SERVE_TEST_HOSTS; never needed in
// use.
class TestHosts {
 public:
  // The environment variable that names the file.
  static constexpr const char* kVariable = "BRISVANE_SERVE_TEST_HOSTS";

  // Reads the file the variable names, if any. False with `error` set when
  // it cannot be read or holds a line that is no address and names.
  bool Load(std::string& error);
  // The address of `name` (any letter case); false when the file has none.
  bool Find(const std::string& name, IpAddress& address) const;
  bool Empty() const { return names_.empty(); }

  // Reads `text` as the file's; false with `error` set.
  bool Read(const std::string& text, std::string& error);

 private:
  std::map<std::string, IpAddress> names_;
};

}  // namespace brisvane::capture
