#include "app/capture/ServeAddresses.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "app/capture/WholeIo.h"

namespace brisvane::capture {

namespace {

struct Range {
  int family;
  const char* prefix;  // an address, as text
  int bits;
  const char* name;
};

// IANA's special-purpose registries (RFC 6890 and after), the first match
// naming the range; an address in none of them is public. The clouds'
// metadata services answer on link-local and private addresses already
// refused, but are named for what they are; Azure's host address is a
// public one that only its machines reach.
const Range kRanges[] = {
    {AF_INET, "0.0.0.0", 8, "this network"},
    {AF_INET, "10.0.0.0", 8, "private"},
    {AF_INET, "100.100.100.200", 32, "metadata"},  // Alibaba Cloud
    {AF_INET, "100.64.0.0", 10, "shared"},         // carrier-grade NAT
    {AF_INET, "127.0.0.0", 8, "loopback"},
    {AF_INET, "169.254.169.254", 32, "metadata"},  // AWS, Google, Azure, OpenStack...
    {AF_INET, "169.254.0.0", 16, "link-local"},
    {AF_INET, "168.63.129.16", 32, "metadata"},    // Azure's host
    {AF_INET, "172.16.0.0", 12, "private"},
    {AF_INET, "192.0.0.0", 24, "reserved"},        // protocol assignments
    {AF_INET, "192.0.2.0", 24, "documentation"},
    {AF_INET, "192.88.99.0", 24, "reserved"},      // 6to4 relays, retired
    {AF_INET, "192.168.0.0", 16, "private"},
    {AF_INET, "198.18.0.0", 15, "benchmarking"},
    {AF_INET, "198.51.100.0", 24, "documentation"},
    {AF_INET, "203.0.113.0", 24, "documentation"},
    {AF_INET, "224.0.0.0", 4, "multicast"},
    {AF_INET, "240.0.0.0", 4, "reserved"},         // and the broadcast address
    {AF_INET6, "::", 128, "this network"},
    {AF_INET6, "::1", 128, "loopback"},
    {AF_INET6, "64:ff9b:1::", 48, "private"},      // local NAT64
    {AF_INET6, "2001::", 23, "reserved"},          // protocol assignments, Teredo
    {AF_INET6, "2001:db8::", 32, "documentation"},
    {AF_INET6, "3fff::", 20, "documentation"},
    {AF_INET6, "fd00:ec2::254", 128, "metadata"},  // AWS
    {AF_INET6, "fc00::", 7, "private"},            // unique local
    {AF_INET6, "fe80::", 10, "link-local"},
    {AF_INET6, "fec0::", 10, "private"},           // site-local, retired
    {AF_INET6, "ff00::", 8, "multicast"},
};

bool InRange(const IpAddress& address, const Range& range) {
  IpAddress prefix;
  if (address.family != range.family || !IpAddress::Parse(range.prefix, prefix)) return false;
  const int whole = range.bits / 8, rest = range.bits % 8;
  if (std::memcmp(address.bytes, prefix.bytes, static_cast<std::size_t>(whole)) != 0) return false;
  if (rest == 0) return true;
  const unsigned mask = (0xffu << (8 - rest)) & 0xffu;
  return (address.bytes[whole] & mask) == (prefix.bytes[whole] & mask);
}

// An IPv4 address written inside an IPv6 one, which reaches that IPv4
// address: mapped (::ffff:a.b.c.d), NAT64 (64:ff9b::a.b.c.d) and 6to4
// (2002:aabb:ccdd::).
bool EmbeddedIpv4(const IpAddress& address, IpAddress& inside) {
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static const unsigned char kNat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  if (address.family != AF_INET6) return false;
  inside = IpAddress();
  inside.family = AF_INET;
  if (std::memcmp(address.bytes, kMapped, 12) == 0 || std::memcmp(address.bytes, kNat64, 12) == 0) {
    std::memcpy(inside.bytes, address.bytes + 12, 4);
    return true;
  }
  if (address.bytes[0] == 0x20 && address.bytes[1] == 0x02) {
    std::memcpy(inside.bytes, address.bytes + 2, 4);
    return true;
  }
  return false;
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

bool IpAddress::Parse(const std::string& text, IpAddress& address) {
  address = IpAddress();
  if (inet_pton(AF_INET, text.c_str(), address.bytes) == 1) {
    address.family = AF_INET;
    return true;
  }
  if (inet_pton(AF_INET6, text.c_str(), address.bytes) == 1) {
    address.family = AF_INET6;
    return true;
  }
  return false;
}

IpAddress IpAddress::From(const sockaddr* address) {
  IpAddress ip;
  if (address->sa_family == AF_INET) {
    ip.family = AF_INET;
    std::memcpy(ip.bytes, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
  } else if (address->sa_family == AF_INET6) {
    ip.family = AF_INET6;
    std::memcpy(ip.bytes, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
  }
  return ip;
}

std::string IpAddress::Text() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (family != AF_INET && family != AF_INET6) return "?";
  inet_ntop(family, bytes, text, sizeof text);
  return text;
}

sockaddr_storage IpAddress::Socket(unsigned port, socklen_t& length) const {
  sockaddr_storage storage {};
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&in->sin_addr, bytes, 4);
    length = sizeof *in;
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&in6->sin6_addr, bytes, 16);
    length = sizeof *in6;
  }
  return storage;
}

const char* RefusedRange(const IpAddress& address) {
  if (address.family != AF_INET && address.family != AF_INET6) return "reserved";
  IpAddress inside;
  if (EmbeddedIpv4(address, inside)) return RefusedRange(inside);
  for (const Range& range : kRanges)
    if (InRange(address, range)) return range.name;
  // Of IPv6, only global unicast (2000::/3) is routed on the internet.
  if (address.family == AF_INET6 && (address.bytes[0] & 0xe0) != 0x20) return "reserved";
  return nullptr;
}

bool TestHosts::Load(std::string& error) {
  names_.clear();
  const char* path = std::getenv(kVariable);
  if (!path || !*path) return true;
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  std::string text;
  if (fd < 0 || !ReadToEnd(fd, 1 << 20, text)) {
    error = std::string(kVariable) + " " + path + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  close(fd);
  if (!Read(text, error)) {
    error = std::string(kVariable) + " " + path + ": " + error;
    return false;
  }
  return true;
}

bool TestHosts::Read(const std::string& text, std::string& error) {
  std::map<std::string, IpAddress> names;
  std::istringstream lines(text);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string first;
    if (!(words >> first)) continue;
    IpAddress address;
    std::string name;
    if (!IpAddress::Parse(first, address) || !(words >> name)) {
      error = "line " + std::to_string(number) + " is not an address and its names";
      return false;
    }
    do names[Lower(name)] = address;
    while (words >> name);
  }
  names_ = std::move(names);
  return true;
}

bool TestHosts::Find(const std::string& name, IpAddress& address) const {
  const auto found = names_.find(Lower(name));
  if (found == names_.end()) return false;
  address = found->second;
  return true;
}

}  // namespace brisvane::capture
