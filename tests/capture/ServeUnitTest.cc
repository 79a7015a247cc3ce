// The service's parts that need no display: the addresses a page may
// reach, the guard that checks them, HTTP requests read as they come, a
// capture's parameters within the service's limits, and who may ask.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "app/capture/Options.h"
#include "app/capture/ServeAccess.h"
#include "app/capture/ServeAddresses.h"
#include "app/capture/ServeGuard.h"
#include "app/capture/ServeHttp.h"
#include "app/capture/ServeRequest.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace brisvane::capture {
namespace {

// --- the addresses ---------------------------------------------------------------

struct AddressCase {
  // Must be text that IpAddress::Parse accepts, since the test stops at its first assertion
  // otherwise.
  const char* address;
  const char* range;  // null: public
};

// Needs no state of its own; the fixture exists so that each row of kAddresses runs, and fails, as
// a test by itself.
class Addresses : public ::testing::TestWithParam<AddressCase> {};

// Parses the text first, then asks RefusedRange for the name of the range, which is null for an
// address a page may reach.
TEST_P(Addresses, AreRefusedByTheirRange) {
  IpAddress address;
  ASSERT_TRUE(IpAddress::Parse(GetParam().address, address)) << GetParam().address;
  const char* range = RefusedRange(address);
  // EXPECT_STREQ compares the text, not the pointers, and takes a null on either side as a plain
  // mismatch. The message of the other branch is built only on failure, when range is not null, so
  // no null is ever streamed.
  if (GetParam().range)
    EXPECT_STREQ(range, GetParam().range) << GetParam().address;
  else
    EXPECT_EQ(range, nullptr) << GetParam().address << " is " << range;
}

const AddressCase kAddresses[] = {
    {"127.0.0.1", "loopback"},
    {"127.255.255.254", "loopback"},
    {"10.0.0.1", "private"},
    {"10.255.255.255", "private"},
    {"172.16.0.1", "private"},
    {"172.31.255.255", "private"},
    {"172.32.0.1", nullptr},
    {"172.15.255.255", nullptr},
    {"192.168.1.1", "private"},
    {"169.254.169.254", "metadata"},
    {"169.254.0.1", "link-local"},
    {"168.63.129.16", "metadata"},
    {"100.100.100.200", "metadata"},
    {"100.64.0.1", "shared"},
    {"100.127.255.255", "shared"},
    {"100.128.0.1", nullptr},
    {"0.0.0.0", "this network"},
    {"192.0.2.7", "documentation"},
    {"198.18.0.1", "benchmarking"},
    {"224.0.0.251", "multicast"},
    {"255.255.255.255", "reserved"},
    {"8.8.8.8", nullptr},
    {"93.184.216.34", nullptr},
    {"1.1.1.1", nullptr},
    {"::1", "loopback"},
    {"::", "this network"},
    {"::ffff:127.0.0.1", "loopback"},
    {"::ffff:10.1.2.3", "private"},
    {"::ffff:169.254.169.254", "metadata"},
    {"::ffff:8.8.8.8", nullptr},
    {"64:ff9b::a9fe:a9fe", "metadata"},  // NAT64 of 169.254.169.254
    {"64:ff9b::808:808", nullptr},
    {"2002:7f00:1::1", "loopback"},      // 6to4 of 127.0.0.1
    {"2002:c0a8:101::1", "private"},     // 6to4 of 192.168.1.1
    {"::127.0.0.1", "reserved"},         // IPv4-compatible, retired
    {"fe80::1", "link-local"},
    {"fd00:ec2::254", "metadata"},
    {"fd12:3456::1", "private"},
    {"fec0::1", "private"},
    {"ff02::1", "multicast"},
    {"2001:db8::1", "documentation"},
    {"2001::1", "reserved"},  // Teredo
    {"100::1", "reserved"},
    {"2606:4700:4700::1111", nullptr},
    {"2a00:1450:4001::200e", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Serve, Addresses, ::testing::ValuesIn(kAddresses));

TEST(TestHosts, NamesTheirAddressInAnyCase) {
  TestHosts hosts;
  std::string error;
  // One text covers the whole grammar: a comment line, a comment after names, an empty line, two
  // names for one address, and an IPv6 address.
  ASSERT_TRUE(hosts.Read("# for the tests\n127.0.0.1 public.test  Other.Test # two\n\n::1 six.test\n", error)) << error;
  IpAddress address;
  // The file has Other.Test and the lookup OTHER.test, so neither spelling may decide the match.
  ASSERT_TRUE(hosts.Find("OTHER.test", address));
  EXPECT_EQ(address.Text(), "127.0.0.1");
  ASSERT_TRUE(hosts.Find("six.test", address));
  EXPECT_EQ(address.Text(), "::1");
  // A name that is not in the text is not found, even one that the system itself would resolve.
  EXPECT_FALSE(hosts.Find("localhost", address));
  // The address has to come first. The error must give the line, so that a long file can be
  // mended.
  EXPECT_FALSE(hosts.Read("public.test 127.0.0.1\n", error));
  EXPECT_NE(error.find("line 1"), std::string::npos) << error;
  // An address that names no host is an error, not an empty entry.
  EXPECT_FALSE(hosts.Read("127.0.0.1\n", error));
}

// --- the guard, over real sockets -------------------------------------------------

// A SOCKS5 client as the engine is one: a login, then a connection asked for.
class GuardTest : public ::testing::Test {
 protected:
  // The guard gets its secret at the start and its test hosts after it. Both must be in place
  // before a test calls Open, and public.test is the one name here that may lead to 127.0.0.1.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(guard_.Start("the-secret", error)) << error;
    TestHosts hosts;
    ASSERT_TRUE(hosts.Read("127.0.0.1 public.test\n", error));
    guard_.SetTestHosts(hosts);
    // The host a page must not reach, and the one it may: one listener,
    // reached by address or by the test's public name.
    target_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Zeroed, so the port is 0 and bind lets the kernel pick a free one; tests that run at the
    // same time do not collide.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(target_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // From here the kernel completes connections by itself, so one can be seen by Reached before
    // anything accepts it.
    ASSERT_EQ(listen(target_, 8), 0);
    // Overwrites the address with the bound one, which is the only way to learn the port the
    // kernel picked.
    getsockname(target_, reinterpret_cast<sockaddr*>(&address), &length);
    targetPort_ = ntohs(address.sin_port);
  }
  // guard_ is a member and outlives this call; it goes when the fixture is destroyed.
  void TearDown() override { close(target_); }

  // Logs in as `worker`; the guard's answer to the login (0: accepted), -1
  // when it chose no way to log in.
  int LogIn(int fd, const std::string& password, const std::string& worker = "4242") {
    // SOCKS version 5, one method offered, and that method is 2, user name and password.
    const unsigned char hello[] = {5, 1, 2};
    send(fd, hello, sizeof hello, MSG_NOSIGNAL);
    unsigned char chosen[2] = {};
    // MSG_WAITALL waits for both bytes even if they come apart; the receive limit set in Open ends
    // the wait when they do not come.
    if (recv(fd, chosen, 2, MSG_WAITALL) != 2 || chosen[1] != 2) return -1;
    // The login is its own small format: version 1, then the name and the password, each after a
    // one-byte length. Worker 4242 with the right secret gives 1, 4, "4242", 10, "the-secret". One
    // byte of length means at most 255 characters for either.
    std::string login = {1, static_cast<char>(worker.size())};
    login += worker;
    login += static_cast<char>(password.size());
    login += password;
    send(fd, login.data(), login.size(), MSG_NOSIGNAL);
    unsigned char status[2] = {};
    if (recv(fd, status, 2, MSG_WAITALL) != 2) return -1;
    return status[1];
  }

  // Asks for `host`:`port` by name; the guard's reply code.
  int Connect(int fd, const std::string& host, unsigned port) {
    std::string request = {5, 1, 0, 3, static_cast<char>(host.size())};
    request += host;
    // The port goes high byte first: 8080 is 0x1f90 and is sent as 0x1f, 0x90.
    request += static_cast<char>(port >> 8);
    request += static_cast<char>(port & 0xff);
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // Ten bytes are a reply that carries an IPv4 address: four of header, four of address, two of
    // port. A shorter answer gives -1, which no reply code can equal.
    unsigned char reply[10] = {};
    if (recv(fd, reply, sizeof reply, MSG_WAITALL) != 10) return -1;
    return reply[1];
  }

  // Gives a new connection to the guard, not yet logged in. The caller closes it.
  int Open() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(guard_.Port()));
    // The socket blocks, so without this limit of ten seconds a guard that stays silent would hang
    // the test instead of failing it.
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // EXPECT and not ASSERT, as ASSERT returns without a value and does not compile in a function
    // that returns int.
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  }

  // Whether a connection reached the target within `ms`.
  bool Reached(int ms) {
    // A listening socket is readable when a connection waits to be accepted. Polling does not take
    // it from the queue, so a test can still accept it afterwards.
    pollfd p{target_, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
  }

  Guard guard_;
  int target_ = -1;
  // In host byte order, as Connect splits it into bytes itself.
  unsigned targetPort_ = 0;
};

TEST_F(GuardTest, RefusesLoopbackBeforeAnyByteReachesIt) {
  // The same target once by address and once by name: the check must hold for what a name resolves
  // to, not only for addresses written out.
  for (const std::string& host : {std::string("127.0.0.1"), std::string("localhost")}) {
    const int fd = Open();
    ASSERT_EQ(LogIn(fd, "the-secret"), 0);
    // Reply code 2 is SOCKS5's "connection not allowed by ruleset", which tells a refusal from a
    // connection that merely failed.
    EXPECT_EQ(Connect(fd, host, targetPort_), 2) << host << ": not allowed by the rules";
    close(fd);
  }
  // 50 ms: nothing comes, as nothing was sent.
  EXPECT_FALSE(Reached(50));
  // Refusals come in the order they were made, so the first is the address and the second the
  // name.
  const std::vector<Refusal> refused = guard_.TakeRefusals();
  ASSERT_EQ(refused.size(), 2u);
  // The user name of the login, "4242", comes back as a number; it is how a refusal is traced to
  // the worker that asked.
  EXPECT_EQ(refused[0].worker, 4242);
  // The host is kept as the client wrote it, with the port, and not as the address it resolved to;
  // the second refusal shows this with localhost.
  EXPECT_EQ(refused[0].host, "127.0.0.1:" + std::to_string(targetPort_));
  EXPECT_EQ(refused[0].range, "loopback");
  EXPECT_EQ(refused[1].host, "localhost:" + std::to_string(targetPort_));
}

TEST_F(GuardTest, RelaysAPublicHostsBytesBothWays) {
  const int fd = Open();
  ASSERT_EQ(LogIn(fd, "the-secret"), 0);
  ASSERT_EQ(Connect(fd, "public.test", targetPort_), 0);
  // target_ does not block, so accept4 would fail at once if the connection were not yet there.
  ASSERT_TRUE(Reached(10000));
  // On Linux an accepted socket does not inherit O_NONBLOCK from the listener, so the recv calls
  // below wait for their bytes.
  const int server = accept4(target_, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(server, 0);
  send(fd, "ping", 4, MSG_NOSIGNAL);
  char got[4] = {};
  ASSERT_EQ(recv(server, got, 4, MSG_WAITALL), 4);
  EXPECT_EQ(std::string(got, 4), "ping");
  send(server, "pong", 4, MSG_NOSIGNAL);
  ASSERT_EQ(recv(fd, got, 4, MSG_WAITALL), 4);
  EXPECT_EQ(std::string(got, 4), "pong");
  close(server);
  close(fd);
  // A connection that was let through must leave no record among the refusals.
  EXPECT_TRUE(guard_.TakeRefusals().empty());
}

TEST_F(GuardTest, TakesNoOneWithoutTheSecret) {
  const int fd = Open();
  // Status 1 is a login refused after the guard had chosen the method; LogIn would give -1 if it
  // had not got that far.
  EXPECT_EQ(LogIn(fd, "not-the-secret"), 1);
  close(fd);
  const int other = Open();
  // The right secret is not enough: the user name has to be a number as well, since refusals are
  // recorded under it.
  EXPECT_EQ(LogIn(other, "the-secret", "not-a-process"), 1);
  close(other);
  // No login offered at all.
  const int none = Open();
  // Offers only method 0, no authentication. Written out by hand because LogIn offers method 2.
  const unsigned char hello[] = {5, 1, 0};
  send(none, hello, sizeof hello, MSG_NOSIGNAL);
  unsigned char chosen[2] = {};
  ASSERT_EQ(recv(none, chosen, 2, MSG_WAITALL), 2);
  // 0xff is SOCKS5's answer for "no acceptable method".
  EXPECT_EQ(chosen[1], 0xff);
  close(none);
  EXPECT_FALSE(Reached(50));
}

TEST(Secrets, AreComparedWhole) {
  EXPECT_TRUE(SameSecret("abcdefgh", "abcdefgh"));
  // Differs in the last character only, so a comparison that stops early would miss it; the next
  // one is a proper prefix and must fail for its length.
  EXPECT_FALSE(SameSecret("abcdefgh", "abcdefgi"));
  EXPECT_FALSE(SameSecret("abcdefgh", "abcdefg"));
  EXPECT_FALSE(SameSecret("", "a"));
  EXPECT_EQ(RandomSecret().size(), 32u);
  // Two calls in a row must differ, so the secret is made anew for each call.
  EXPECT_NE(RandomSecret(), RandomSecret());
}

// --- HTTP requests as they come ---------------------------------------------------

struct RequestCase {
  // Also becomes the test's name once other characters are turned into underscores, so it must
  // stay unique after that change.
  const char* name;
  std::string bytes;
  RequestReader::State state;
  int status;  // of a bad one
  // Read, like the two fields after it, only for a Complete request; the defaults serve the rows
  // that are refused or unfinished.
  const char* path = "";
  bool keepAlive = true;
  const char* body = "";
};

class Requests : public ::testing::TestWithParam<RequestCase> {};

TEST_P(Requests, AreReadOrRefused) {
  const RequestCase& c = GetParam();
  // Byte by byte and whole: the same request either way.
  for (const bool piecewise : {false, true}) {
    RequestReader reader;
    HttpRequest request;
    int status = 0;
    std::string error;
    // The starting value matters for the byte-by-byte pass, where each Next replaces it until the
    // request is decided.
    RequestReader::State state = RequestReader::State::Incomplete;
    if (piecewise) {
      for (char byte : c.bytes) {
        reader.Feed(&byte, 1);
        state = reader.Next(request, status, error);
        // A bad request may be known before its last byte, as with headers that are too long.
        // Going on would ask the reader again after it had given its verdict.
        if (state != RequestReader::State::Incomplete) break;
      }
    } else {
      reader.Feed(c.bytes.data(), c.bytes.size());
      state = reader.Next(request, status, error);
    }
    ASSERT_EQ(state, c.state) << c.name << (piecewise ? " (byte by byte)" : "") << ": " << error;
    if (state == RequestReader::State::Bad) {
      EXPECT_EQ(status, c.status) << c.name;
    }
    // An incomplete or bad request has no fields worth comparing; the loop goes on to the other
    // way of feeding.
    if (state != RequestReader::State::Complete) continue;
    EXPECT_EQ(request.path, c.path) << c.name;
    EXPECT_EQ(request.keepAlive, c.keepAlive) << c.name;
    EXPECT_EQ(request.body, c.body) << c.name;
  }
}

using State = RequestReader::State;
// Status is 0 where it is not looked at. The body too large is refused by its declared 200000
// alone, with no body sent. The last row has no blank line at its end and still gets 431, so a
// client cannot make the reader collect headers without end.
const RequestCase kRequests[] = {
    {"a GET", "GET /capture?url=x HTTP/1.1\r\nHost: a\r\n\r\n", State::Complete, 0, "/capture"},
    {"HTTP/1.1 closed", "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", State::Complete, 0, "/", false},
    {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", State::Complete, 0, "/", false},
    {"HTTP/1.0 kept", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", State::Complete, 0, "/", true},
    {"a POST", "POST /capture HTTP/1.1\r\nContent-Length: 4\r\n\r\n{\"a\"", State::Complete, 0, "/capture", true,
     "{\"a\""},
    {"a body still coming", "POST /capture HTTP/1.1\r\nContent-Length: 10\r\n\r\n{\"a\"", State::Incomplete, 0},
    {"no request line", "hello\r\n\r\n", State::Bad, 400},
    {"no path", "GET capture HTTP/1.1\r\n\r\n", State::Bad, 400},
    {"HTTP/2", "GET / HTTP/2.0\r\n\r\n", State::Bad, 505},
    {"a header that is none", "GET / HTTP/1.1\r\nno colon\r\n\r\n", State::Bad, 400},
    {"a chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", State::Bad, 411},
    {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", State::Bad, 400},
    {"a length that is no number", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", State::Bad, 400},
    {"a body too large", "POST / HTTP/1.1\r\nContent-Length: 200000\r\n\r\n", State::Bad, 413},
    {"headers too long", "GET / HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n", State::Bad, 431},
    {"headers too long, still coming", "GET / HTTP/1.1\r\nX: " + std::string(20000, 'a'), State::Bad, 431},
};

INSTANTIATE_TEST_SUITE_P(Serve, Requests, ::testing::ValuesIn(kRequests),
                         [](const auto& info) {
                           // gtest takes only letters, digits and underscores in a test's name, so
                           // "a GET" becomes "a_GET".
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST(RequestReader, ReadsPipelinedRequestsOneAfterTheOther) {
  RequestReader reader;
  // Two whole requests and the start of a third in a single Feed. Each Next must take exactly one
  // and leave the rest.
  const std::string two = "GET /healthz HTTP/1.1\r\n\r\nPOST /capture HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}GET /metr";
  reader.Feed(two.data(), two.size());
  HttpRequest request;
  int status = 0;
  std::string error;
  ASSERT_EQ(reader.Next(request, status, error), State::Complete);
  EXPECT_EQ(request.path, "/healthz");
  ASSERT_EQ(reader.Next(request, status, error), State::Complete);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.body, "{}");
  EXPECT_EQ(reader.Next(request, status, error), State::Incomplete);
  // What is left is "GET /metr", nine bytes, kept for the next Feed.
  EXPECT_EQ(reader.Pending(), 9u);
}

TEST(RequestReader, AsksForTheBodyOnceWhenTheClientWaits) {
  RequestReader reader;
  const std::string head = "POST /capture HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n";
  reader.Feed(head.data(), head.size());
  HttpRequest request;
  int status = 0;
  std::string error;
  ASSERT_EQ(reader.Next(request, status, error), State::Incomplete);
  // Taking it also clears it, so the interim answer goes out once.
  EXPECT_TRUE(reader.TakeContinue());
  EXPECT_FALSE(reader.TakeContinue());
  // Another Next on the same unfinished request must not set the wish again, or the client would
  // be told to continue twice.
  ASSERT_EQ(reader.Next(request, status, error), State::Incomplete);
  EXPECT_FALSE(reader.TakeContinue());
  reader.Feed("{}", 2);
  EXPECT_EQ(reader.Next(request, status, error), State::Complete);
}

TEST(Query, IsDecoded) {
  Fields parameters;
  std::string error;
  ASSERT_TRUE(ParseQuery("url=http%3A%2F%2Fa.test%2F%3Fq%3D1&hide=.a+.b&flag&&x=", parameters, error)) << error;
  // url, hide, flag and x: the empty piece between the two ampersands counts for nothing, while a
  // name without a value or without an equals sign stays, with an empty value.
  ASSERT_EQ(parameters.size(), 4u);
  EXPECT_EQ(parameters[0].second, "http://a.test/?q=1");
  // A plus is a space in a query.
  EXPECT_EQ(parameters[1].second, ".a .b");
  EXPECT_EQ(parameters[2].first, "flag");
  EXPECT_EQ(parameters[2].second, "");
  // A percent sign needs two hexadecimal digits: G is none, and the next query ends after one.
  EXPECT_FALSE(ParseQuery("url=%G1", parameters, error));
  EXPECT_FALSE(ParseQuery("url=%2", parameters, error));
}

// --- a capture's parameters ---------------------------------------------------------

ServiceLimits Limits() {
  // The page part is what a request starts from, and its timeout is also the ceiling: a request
  // that says nothing gets 30, and one that asks for 31 is refused.
  ServiceLimits limits;
  limits.page.timeoutSeconds = 30;
  limits.page.quality = 80;
  // A request adds to these headers and does not replace them, so two of its own make three.
  limits.page.headers = {"X-Service: yes"};
  limits.maxWidth = 1600;
  limits.maxSizeMb = 50;
  return limits;
}

struct CaptureCase {
  const char* name;
  // A list in order, not a map, so that a name may come more than once, as header does and url
  // must not.
  Fields parameters;
  const char* refused;  // a part of the reason; null: read
  // Left null for refused rows. The lambdas in the table capture nothing, which lets them convert
  // to a plain function pointer.
  bool (*check)(const CaptureRequest&) = nullptr;
};

class Captures : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(Captures, AreReadWithinTheServicesLimits) {
  const CaptureCase& c = GetParam();
  CaptureRequest request;
  std::string error;
  const bool read = ReadCapture(c.parameters, Limits(), request, error);
  // Both the refusal and its reason are checked, so a row cannot pass by being refused for
  // something else.
  if (c.refused) {
    EXPECT_FALSE(read) << c.name;
    EXPECT_NE(error.find(c.refused), std::string::npos) << c.name << ": " << error;
  } else {
    ASSERT_TRUE(read) << c.name << ": " << error;
    if (c.check) {
      EXPECT_TRUE(c.check(request)) << c.name;
    }
  }
}

// The limits are tested one step past their value: width 1601 against 1600, max-size 51 against
// 50, timeout 31 against 30. A value that starts with @ must remain text, or a request could have
// the service read one of its files. Parameter names count only in full, so "qual" is as unknown
// as "qualty".
const CaptureCase kCaptures[] = {
    {"the service's own", {{"url", "http://a.test/"}}, nullptr,
     [](const CaptureRequest& r) {
       return r.address == "http://a.test/" && r.page.quality == 80 && r.page.timeoutSeconds == 30 &&
              r.page.headers.size() == 1 && r.format == ImageFormat::Jpeg && r.maxSizeMb == 50;
     }},
    {"a URL without a scheme", {{"url", "a.test:8080/x"}}, nullptr,
     [](const CaptureRequest& r) { return r.address == "http://a.test:8080/x"; }},
    {"the page's options", {{"url", "https://a.test/"}, {"quality", "95"}, {"width", "800"}, {"header", "A: 1"},
      {"header", "B: 2"}, {"no-javascript", ""}, {"hide", ".ad"}, {"timeout", "10"}}, nullptr,
     [](const CaptureRequest& r) {
       return r.page.quality == 95 && r.page.width == 800 && r.page.headers.size() == 3 && !r.page.javascript &&
              r.page.hide.size() == 1 && r.page.timeoutSeconds == 10;
     }},
    {"a flag given false", {{"url", "http://a.test/"}, {"no-javascript", "false"}}, nullptr,
     [](const CaptureRequest& r) { return r.page.javascript; }},
    {"CSS that starts with @ is CSS", {{"url", "http://a.test/"}, {"style", "@media print{b{color:red}}"}}, nullptr,
     [](const CaptureRequest& r) { return r.page.styles.size() == 1 && r.page.styles[0] == "@media print{b{color:red}}"; }},
    {"a script that starts with @ is a script", {{"url", "http://a.test/"}, {"script", "@/etc/passwd"}}, nullptr,
     [](const CaptureRequest& r) { return r.page.scripts.size() == 1 && r.page.scripts[0] == "@/etc/passwd"; }},
    {"PNG, and tall pages as PNG", {{"url", "http://a.test/"}, {"format", "png"}, {"tall", "png"}, {"max-size", "5"}},
     nullptr, [](const CaptureRequest& r) { return r.format == ImageFormat::Png && r.tallAsPng && r.maxSizeMb == 5; }},
    {"WebP, lossless", {{"url", "http://a.test/"}, {"format", "webp"}, {"lossless", ""}}, nullptr,
     [](const CaptureRequest& r) { return r.format == ImageFormat::Webp && r.page.lossless; }},
    {"an option of another format", {{"url", "http://a.test/"}, {"lossless", ""}}, "--lossless is for WebP"},
    {"no url", {{"quality", "90"}}, "url is missing"},
    {"two urls", {{"url", "http://a.test/"}, {"url", "http://b.test/"}}, "twice"},
    {"a file", {{"url", "file:///etc/passwd"}}, "http or https"},
    {"a path", {{"url", "/etc/passwd"}}, "http or https"},
    {"a script address", {{"url", "javascript:alert(1)"}}, "no page to save"},
    {"a line break in the url", {{"url", "http://a.test/\tx.jpg"}}, "control character"},
    {"an unknown parameter", {{"url", "http://a.test/"}, {"qualty", "90"}}, "no parameter"},
    {"a start of a name", {{"url", "http://a.test/"}, {"qual", "90"}}, "no parameter"},
    {"the run's scale", {{"url", "http://a.test/"}, {"scale", "2"}}, "the service's own"},
    {"the run's jobs", {{"url", "http://a.test/"}, {"jobs", "8"}}, "the service's own"},
    {"the service's address", {{"url", "http://a.test/"}, {"serve", "0.0.0.0:80"}}, "the service's own"},
    {"a file of the service's", {{"url", "http://a.test/"}, {"auth-file", "/etc/shadow"}}, "cannot give it"},
    {"a filter list of the service's", {{"url", "http://a.test/"}, {"block-list", "/etc/shadow"}}, "cannot give it"},
    {"the engine's own filter lists", {{"url", "http://a.test/"}, {"block-ads", ""}}, nullptr,
     [](const CaptureRequest& r) { return r.page.blockAds; }},
    {"longer than the service's", {{"url", "http://a.test/"}, {"timeout", "31"}}, "longer than the service allows"},
    {"wider than the service's", {{"url", "http://a.test/"}, {"width", "1601"}}, "wider than the service allows"},
    {"a delay past the timeout", {{"url", "http://a.test/"}, {"delay", "40000"}}, "longer than the page's timeout"},
    {"larger than the service's", {{"url", "http://a.test/"}, {"max-size", "51"}}, "max-size"},
    {"a quality out of range", {{"url", "http://a.test/"}, {"quality", "101"}}, "--quality"},
    {"a bad header", {{"url", "http://a.test/"}, {"header", "no colon"}}, "--header"},
    {"a flag's value", {{"url", "http://a.test/"}, {"no-javascript", "maybe"}}, "is a flag"},
    {"a format", {{"url", "http://a.test/"}, {"format", "gif"}}, "jpeg, png, webp or pdf"},
};

INSTANTIATE_TEST_SUITE_P(Serve, Captures, ::testing::ValuesIn(kCaptures),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// A round trip: WorkerLine writes the request as a line, ReadLinePage reads it back, and the page
// options must come out equal.
TEST(Captures, AreGivenToAWorkerAsTheLineTheyWouldBe) {
  CaptureRequest request;
  std::string error;
  ASSERT_TRUE(ReadCapture({{"url", "http://a.test/"}, {"quality", "95"}, {"style", "@media x{}"}}, Limits(), request,
                          error)) << error;
  const std::string line = WorkerLine(request, "/tmp/s/1/image.jpg");
  // Read against default options, not the service's, so the line itself has to carry whatever
  // differs from them, including the header and the timeout that came from Limits.
  const LinePage page = ReadLinePage(1, line, PageOptions());
  ASSERT_EQ(page.entry.error, "");
  EXPECT_EQ(page.address, "http://a.test/");
  EXPECT_EQ(page.entry.output, "/tmp/s/1/image.jpg");
  // Compares the options as a whole, so one that WorkerLine left out shows up here if its value is
  // not the default.
  EXPECT_EQ(page.page, request.page);
}

TEST(JsonParameters, AreTheQuerysByOtherMeans) {
  Fields parameters;
  std::string error;
  ASSERT_TRUE(JsonParameters(R"({"url":"http://a.test/","quality":90,"hide":[".a",".b"],"no-javascript":true,)"
                             R"("dark-ish":null,"fail-on-http-error":false,"width":800.0})",
                             parameters, error)) << error;
  // An array repeats its name once per element, null leaves the name out, and 800.0 is written as
  // 800 because it is whole. Names are not judged here: dark-ish raises no error.
  const Fields want = {{"url", "http://a.test/"}, {"quality", "90"}, {"hide", ".a"}, {"hide", ".b"},
                       {"no-javascript", "true"}, {"fail-on-http-error", "false"}, {"width", "800"}};
  EXPECT_EQ(parameters, want);
  // Refused in turn: a top level that is no object, a number with a fraction, an object as a
  // value, and text that is not JSON.
  EXPECT_FALSE(JsonParameters("[1]", parameters, error));
  EXPECT_FALSE(JsonParameters("{\"quality\": 90.5}", parameters, error));
  EXPECT_FALSE(JsonParameters("{\"hide\": {\"a\": 1}}", parameters, error));
  EXPECT_FALSE(JsonParameters("{url", parameters, error));
}

// --- who may ask ------------------------------------------------------------------

TEST(ListenAddress, IsAnAddressAndAPort) {
  ListenAddress address;
  std::string error;
  ASSERT_TRUE(ParseListenAddress("127.0.0.1:8080", address, error));
  EXPECT_EQ(address.host, "127.0.0.1");
  EXPECT_EQ(address.port, 8080u);
  // The brackets keep the address's own colons apart from the one before the port, and are not
  // part of the host. Port 0 is accepted.
  ASSERT_TRUE(ParseListenAddress("[::1]:0", address, error));
  EXPECT_EQ(address.host, "::1");
  ASSERT_TRUE(ParseListenAddress("localhost:80", address, error));
  // 65536 is one past the highest port, and ::1:80 without brackets could be read as an address
  // alone.
  for (const char* bad : {"8080", "127.0.0.1", ":8080", "127.0.0.1:65536", "::1:80", "[::1]80", "a:b"})
    EXPECT_FALSE(ParseListenAddress(bad, address, error)) << bad;
  IpAddress ip;
  ASSERT_TRUE(IpAddress::Parse("127.0.0.2", ip));
  EXPECT_TRUE(IsLoopback(ip));
  ASSERT_TRUE(IpAddress::Parse("0.0.0.0", ip));
  EXPECT_FALSE(IsLoopback(ip));
  ASSERT_TRUE(IpAddress::Parse("::", ip));
  EXPECT_FALSE(IsLoopback(ip));
}

TEST(TokenFile, IsTheOwnersAloneAndOneLine) {
  test::TempDir dir("serve-token");
  const std::string path = dir / "token";
  std::string token, error;
  test::WriteWholeFile(path, "0123456789abcdef-secret\n");
  // Set by chmod, which the umask does not touch, so the file is surely readable by others here.
  chmod(path.c_str(), 0644);
  EXPECT_FALSE(ReadTokenFile(path, token, error));
  EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
  chmod(path.c_str(), 0600);
  ASSERT_TRUE(ReadTokenFile(path, token, error)) << error;
  // The line's end is not part of the token.
  EXPECT_EQ(token, "0123456789abcdef-secret");
  // Five characters are refused, where the 23 above were taken.
  test::WriteWholeFile(path, "short\n");
  EXPECT_FALSE(ReadTokenFile(path, token, error));
  test::WriteWholeFile(path, "0123456789abcdef\nsecond line\n");
  EXPECT_FALSE(ReadTokenFile(path, token, error));
  EXPECT_FALSE(ReadTokenFile(dir / "none", token, error));
}

TEST(Authorization, CarriesTheToken) {
  const std::string token = "0123456789abcdef";
  EXPECT_TRUE(Authorized("Bearer 0123456789abcdef", token));
  // The scheme's case does not matter, nor does a second space before the token.
  EXPECT_TRUE(Authorized("bearer  0123456789abcdef", token));
  // Wrong in the last character, then one character short: a token that matches only in part must
  // not pass.
  EXPECT_FALSE(Authorized("Bearer 0123456789abcdeg", token));
  EXPECT_FALSE(Authorized("Bearer 0123456789abcde", token));
  EXPECT_FALSE(Authorized("Basic 0123456789abcdef", token));
  EXPECT_FALSE(Authorized("0123456789abcdef", token));
  EXPECT_FALSE(Authorized("", token));
}

}  // namespace
}  // namespace brisvane::capture

namespace brisvane::capture {
namespace {

struct ServeUsage {
  // Added after a command line that already has --serve, so each row shows what does not go
  // together with it.
  std::vector<const char*> args;
  const char* refused;  // a part of the error
};

class ServeCommandLine : public ::testing::TestWithParam<ServeUsage> {};

TEST_P(ServeCommandLine, RefusesWhatCannotServe) {
  std::vector<const char*> argv = {"brisvane-capture", "--serve", "127.0.0.1:8080"};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  const ParsedOptions parsed = ParseOptions(static_cast<int>(argv.size()), argv.data());
  // An empty error cannot contain the expected text, so this also fails when the options are
  // accepted.
  EXPECT_NE(parsed.error.find(GetParam().refused), std::string::npos) << parsed.error;
}

// The width of 2000 is refused here because no --max-width is given; the test below takes the same
// width with --max-width 2560.
const ServeUsage kServeUsages[] = {
    {{"--list", "pages.txt"}, "two ways to run"},
    {{"http://a.test/", "a.jpg"}, "takes no URL or FILE"},
    {{"--cookie", "session=secret"}, "whatever host a request names"},
    {{"--width", "2000"}, "wider than --max-width"},
    {{"--proxy", "http://127.0.0.1:3128"}, "--allow-private"},
    {{"--shard", "1/2"}, "--shard"},
};

INSTANTIATE_TEST_SUITE_P(Serve, ServeCommandLine, ::testing::ValuesIn(kServeUsages));

TEST(ServeCommandLine, TakesTheServicesOwnOptions) {
  const char* argv[] = {"brisvane-capture", "--serve", "0.0.0.0:80", "--jobs", "4", "--queue", "0",
                        "--max-width", "2560", "--width", "2000", "--allow-private", "--max-size", "5"};
  // 14 is the number of entries in argv and has to change with them; a smaller count would leave
  // the last options unread.
  const ParsedOptions parsed = ParseOptions(14, argv);
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.serve, "0.0.0.0:80");
  // Zero is a value of its own for the queue, accepted and kept.
  EXPECT_EQ(parsed.options.queue, 0u);
  EXPECT_EQ(parsed.options.maxWidth, 2560);
  EXPECT_TRUE(parsed.options.allowPrivate);
  EXPECT_EQ(parsed.options.maxSizeMb, 5u);
}

}  // namespace
}  // namespace brisvane::capture
