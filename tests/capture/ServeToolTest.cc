// brisvane-capture --serve as a program that asks it for pages: images of
// pages from the test's loopback server, every error's status, the queue,
// a client that hangs up, the end on SIGTERM, the addresses a page may
// reach, and the token.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "tests/capture/CaptureRun.h"
#include "tests/capture/Pixels.h"
#include "tests/capture/ServeRun.h"
#include "tests/support/Files.h"
#include "tests/support/ImageRows.h"
#include "tests/support/JpegFile.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"

namespace brisvane {
namespace {

using test::Escaped;
using test::Field;
using test::Get;
using test::HttpAnswer;
using test::LoopbackServer;
using test::Near;
using test::Service;

// A red block 200 x 100 at the top left of a white page.
const char kBlock[] =
    "<!DOCTYPE html><html><body style='margin:0;background:#fff'>"
    "<div style='width:200px;height:100px;background:#f00'></div></body></html>";

// A name that maps to the test's server yet counts as public, as the
// pages of a service's users are.
class ServeTest : public ::testing::Test {
 protected:
  ServeTest() : dir_("serve") {
    test::WriteWholeFile(dir_ / "hosts", "127.0.0.1 public.test other.test\n");
    server_.Add("/block.html", kBlock);
  }

  std::vector<std::string> Env() const { return {"BRISVANE_SERVE_TEST_HOSTS=" + (dir_ / "hosts")}; }
  std::string Public(const std::string& path) const {
    return "http://public.test:" + std::to_string(server_.Port()) + path;
  }
  static std::string Capture(const std::string& url, const std::string& more = "") {
    return "/capture?url=" + Escaped(url) + more;
  }

  test::TempDir dir_;
  LoopbackServer server_;
};

test::JpegFile Jpeg(const HttpAnswer& answer) {
  return test::DecodeJpeg(reinterpret_cast<const unsigned char*>(answer.body.data()), answer.body.size());
}

TEST_F(ServeTest, AnswersAPageWithItsImage) {
  Service service({"--jobs", "1"}, Env());
  ASSERT_TRUE(service.Serving()) << service.Err();

  const HttpAnswer jpeg = Get(service.Port(), Capture(Public("/block.html"), "&quality=95"));
  ASSERT_EQ(jpeg.status, 200) << jpeg.body;
  EXPECT_EQ(jpeg.Header("content-type"), "image/jpeg");
  const test::JpegFile image = Jpeg(jpeg);
  ASSERT_TRUE(image.ok) << image.error;
  EXPECT_EQ(image.width, 1330);
  EXPECT_EQ(image.height, 850);
  EXPECT_EQ(jpeg.Header("brisvane-width"), "1330");
  EXPECT_TRUE(Near(image, 100, 50, test::kRed));
  EXPECT_TRUE(Near(image, 195, 95, test::kRed));
  EXPECT_TRUE(Near(image, 205, 50, test::kWhite));
  EXPECT_TRUE(Near(image, 100, 105, test::kWhite));

  // The same by POST, as a PNG at another width.
  const HttpAnswer png = test::PostJson(service.Port(), "/capture",
                                        "{\"url\":\"" + Public("/block.html") + "\",\"width\":400,\"format\":\"png\"}");
  ASSERT_EQ(png.status, 200) << png.body;
  EXPECT_EQ(png.Header("content-type"), "image/png");
  test::WriteWholeFile(dir_ / "got.png", png.body);
  std::vector<std::string> rows;
  const test::ImageRows read = test::ReadImageRows(dir_ / "got.png", [&](int y, const unsigned char* rgb) {
    if (y == 50) rows.emplace_back(reinterpret_cast<const char*>(rgb), 450 * 3);
  });
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.format, "PNG");
  EXPECT_EQ(read.width, 450);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(static_cast<unsigned char>(rows[0][100 * 3]), 255);
  EXPECT_EQ(static_cast<unsigned char>(rows[0][100 * 3 + 1]), 0);
  EXPECT_EQ(static_cast<unsigned char>(rows[0][300 * 3 + 1]), 255);

  const HttpAnswer metrics = Get(service.Port(), "/metrics");
  ASSERT_EQ(metrics.status, 200);
  EXPECT_NE(metrics.body.find("\nbrisvane_pages_saved_total 2\n"), std::string::npos) << metrics.body;
  EXPECT_NE(metrics.body.find("\nbrisvane_workers 1\n"), std::string::npos);
  EXPECT_NE(metrics.body.find("\nbrisvane_page_seconds_count 2\n"), std::string::npos);
  EXPECT_NE(metrics.body.find("# TYPE brisvane_page_seconds histogram"), std::string::npos);
  const HttpAnswer health = Get(service.Port(), "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(Field(health.body, "status"), "ready");
}

// Every error a request meets, from one service.
struct StatusCase {
  const char* name;
  std::string target;  // after the port; PUBLIC and CLOSED stand for the test's addresses
  int status;
  const char* kind;
  std::string method = "GET";
  std::string body = "";
  std::string type = "application/json";
};

class Statuses : public ::testing::TestWithParam<StatusCase> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir("serve-statuses");
    test::WriteWholeFile(*dir_ / "hosts", "127.0.0.1 public.test\n");
    server_ = new LoopbackServer();
    server_->Add("/block.html", kBlock);
    LoopbackServer::Page missing{"<p>gone</p>"};
    missing.status = 404;
    server_->Add("/missing.html", missing);
    LoopbackServer::Page silent{""};
    silent.never = true;
    server_->Add("/silent.html", silent);
    service_ = new Service({"--jobs", "2", "--timeout", "20", "--max-width", "1600"},
                           {"BRISVANE_SERVE_TEST_HOSTS=" + (*dir_ / "hosts")});
  }
  static void TearDownTestSuite() {
    delete service_;
    delete server_;
    delete dir_;
  }
  static test::TempDir* dir_;
  static LoopbackServer* server_;
  static Service* service_;
};
test::TempDir* Statuses::dir_ = nullptr;
LoopbackServer* Statuses::server_ = nullptr;
Service* Statuses::service_ = nullptr;

std::string Replaced(std::string text, const std::string& mark, const std::string& by) {
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size()))
    text.replace(at, mark.size(), by);
  return text;
}

TEST_P(Statuses, AreAnsweredWithTheirKind) {
  ASSERT_TRUE(service_->Serving()) << service_->Err();
  const StatusCase& c = GetParam();
  const std::string site = "http://public.test:" + std::to_string(server_->Port());
  std::string target = Replaced(c.target, "PUBLIC", Escaped(site));
  target = Replaced(target, "CLOSED", Escaped("http://public.test:" + std::to_string(test::ClosedPort()) + "/"));
  const std::string body = Replaced(c.body, "PUBLIC", site);
  std::string raw = c.method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!body.empty()) raw += "Content-Type: " + c.type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  const HttpAnswer answer = test::Ask(service_->Port(), raw + "\r\n" + body);
  EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
  EXPECT_EQ(answer.Header("content-type"), "application/json") << c.name;
  EXPECT_EQ(Field(answer.body, "kind"), c.kind) << c.name << ": " << answer.body;
  EXPECT_EQ(Field(answer.body, "status"), std::to_string(c.status)) << c.name;
  EXPECT_FALSE(Field(answer.body, "reason").empty()) << c.name;
  if (c.status == 405) {
    EXPECT_FALSE(answer.Header("allow").empty()) << c.name;
  }
}

const StatusCase kStatuses[] = {
    {"no url", "/capture?quality=90", 400, "request"},
    {"an unknown parameter", "/capture?url=PUBLIC%2Fblock.html&qualty=9", 400, "request"},
    {"a file", "/capture?url=file%3A%2F%2F%2Fetc%2Fpasswd", 400, "request"},
    {"the run's scale", "/capture?url=PUBLIC%2Fblock.html&scale=2", 400, "request"},
    {"more time than the service's", "/capture?url=PUBLIC%2Fblock.html&timeout=21", 400, "request"},
    {"wider than the service's", "/capture?url=PUBLIC%2Fblock.html&width=1700", 400, "request"},
    {"bad JSON", "/capture", 400, "request", "POST", "{\"url\":"},
    {"a body of another kind", "/capture", 415, "request", "POST", "url=x", "text/plain"},
    {"a page the server refused", "/capture?url=PUBLIC%2Fmissing.html&fail-on-http-error", 422, "http"},
    {"a server nobody answers at", "/capture?url=CLOSED", 422, "unreachable"},
    {"a page that never comes", "/capture?url=PUBLIC%2Fsilent.html&timeout=2", 504, "timeout"},
    {"nothing there", "/nothing", 404, "request"},
    {"a method not taken", "/capture?url=PUBLIC%2Fblock.html", 405, "request", "DELETE"},
};

INSTANTIATE_TEST_SUITE_P(Serve, Statuses, ::testing::ValuesIn(kStatuses),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST_F(ServeTest, APageTooTallForOneJpegIsRefusedOrAnsweredAsAPng) {
  server_.Add("/tall.html", test::SizedPage(100, 66000));
  Service service({"--jobs", "1"}, Env());
  ASSERT_TRUE(service.Serving()) << service.Err();
  const HttpAnswer refused = Get(service.Port(), Capture(Public("/tall.html")));
  EXPECT_EQ(refused.status, 422) << refused.body;
  EXPECT_EQ(Field(refused.body, "kind"), "size");
  EXPECT_NE(refused.body.find("tall=png"), std::string::npos) << refused.body;
  EXPECT_EQ(refused.body.find("--split"), std::string::npos) << "a request has no --split: " << refused.body;

  const HttpAnswer png = Get(service.Port(), Capture(Public("/tall.html"), "&tall=png"));
  ASSERT_EQ(png.status, 200) << png.body;
  EXPECT_EQ(png.Header("content-type"), "image/png");
  EXPECT_EQ(png.Header("brisvane-height"), "66050");
}

TEST_F(ServeTest, AFullQueueAnswers503WithRetryAfter) {
  LoopbackServer::Page slow{kBlock};
  slow.delayMs = 3000;
  server_.Add("/slow.html", slow);
  Service service({"--jobs", "1", "--queue", "1"}, Env());
  ASSERT_TRUE(service.Serving()) << service.Err();

  // One at work, one waiting: the third is one too many.
  auto first = test::AskLater(service.Port(), test::GetRequest(Capture(Public("/slow.html"))));
  ASSERT_TRUE(test::RunUntil([&] { return server_.Hits("/slow.html") == 1; }, 20000));
  auto second = test::AskLater(service.Port(), test::GetRequest(Capture(Public("/block.html"))));
  ASSERT_TRUE(test::RunUntil([&] {
    return Get(service.Port(), "/metrics").body.find("\nbrisvane_queue_length 1\n") != std::string::npos;
  }, 20000));
  const HttpAnswer full = Get(service.Port(), Capture(Public("/block.html")));
  EXPECT_EQ(full.status, 503) << full.body;
  EXPECT_EQ(Field(full.body, "kind"), "full");
  ASSERT_FALSE(full.Header("retry-after").empty());
  EXPECT_GE(std::stoi(full.Header("retry-after")), 1);
  // Those taken are answered.
  EXPECT_EQ(test::Await(first).status, 200);
  EXPECT_EQ(test::Await(second).status, 200);
}

TEST_F(ServeTest, AClientThatHangsUpFreesItsWorker) {
  LoopbackServer::Page silent{""};
  silent.never = true;
  server_.Add("/silent.html", silent);
  Service service({"--jobs", "1", "--timeout", "60"}, Env());
  ASSERT_TRUE(service.Serving()) << service.Err();

  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(service.Port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request = test::GetRequest(Capture(Public("/silent.html")));
  ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  ASSERT_TRUE(test::RunUntil([&] { return server_.Hits("/silent.html") == 1; }, 20000));
  close(fd);

  // The one worker is free for the next page long before the first's 60 s.
  const gint64 asked = g_get_monotonic_time();
  const HttpAnswer next = Get(service.Port(), Capture(Public("/block.html")), "", 30000);
  EXPECT_EQ(next.status, 200) << next.body;
  EXPECT_LT(g_get_monotonic_time() - asked, 30 * G_USEC_PER_SEC);
  const std::string metrics = Get(service.Port(), "/metrics").body;
  EXPECT_NE(metrics.find("brisvane_pages_failed_total{kind=\"cancelled\"} 1"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("\nbrisvane_worker_restarts_total 1\n"), std::string::npos) << metrics;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = readdir(dir))
    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
  closedir(dir);
  return names;
}

TEST_F(ServeTest, SigtermFinishesThePagesUnderWayThenEndsLeavingNothing) {
  LoopbackServer::Page slow{kBlock};
  slow.delayMs = 1500;
  server_.Add("/slow.html", slow);
  test::TempDir home("serve-home"), tmp("serve-tmp");
  std::vector<std::string> env = Env();
  env.push_back("HOME=" + home.Path());
  env.push_back("TMPDIR=" + tmp.Path());
  Service service({"--jobs", "2"}, env);
  ASSERT_TRUE(service.Serving()) << service.Err();

  auto running = test::AskLater(service.Port(), test::GetRequest(Capture(Public("/slow.html"))));
  ASSERT_TRUE(test::RunUntil([&] { return server_.Hits("/slow.html") == 1; }, 20000));
  EXPECT_FALSE(Names(tmp.Path()).empty()) << "the service's folder";
  ASSERT_EQ(kill(service.Pid(), SIGTERM), 0);
  ASSERT_TRUE(test::RunUntil([&] { return service.Err().find("ending:") != std::string::npos; }, 10000));
  // No new request is taken...
  EXPECT_EQ(Get(service.Port(), "/healthz", "", 5000).status, 0);
  // ...and the one under way is answered whole.
  const HttpAnswer answer = test::Await(running);
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_TRUE(Near(Jpeg(answer), 100, 50, test::kRed));
  EXPECT_EQ(service.WaitExit(30000), 0) << service.Err();
  EXPECT_EQ(Names(tmp.Path()), std::vector<std::string>{}) << "left in TMPDIR";
  EXPECT_EQ(Names(home.Path()), std::vector<std::string>{}) << "left in HOME";
}

// A thread of `pid` other than its main one; 0 when it has none.
pid_t AnotherThread(pid_t pid) {
  for (const std::string& task : Names("/proc/" + std::to_string(pid) + "/task"))
    if (std::atoi(task.c_str()) != pid) return std::atoi(task.c_str());
  return 0;
}

struct SignalCase {
  const char* label;
  std::vector<int> signals;  // sent in turn, a moment apart
  bool underWay;             // a page held back by the server meanwhile
  bool otherThread;          // to a thread other than the main one
  int status;                // its exit status, or
  int bySignal;              // the signal that ends it
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.label; }

const SignalCase kSignals[] = {
    {"SigintWhileIdle", {SIGINT}, false, false, -1, SIGINT},
    {"SigintWithAPageUnderWayToAnotherThread", {SIGINT}, true, true, -1, SIGINT},
    {"SigquitWithAPageUnderWay", {SIGQUIT}, true, false, -1, SIGQUIT},
    {"SigtermTwiceWithAPageUnderWay", {SIGTERM, SIGTERM}, true, false, 143, 0},
    {"SigtermTwiceWithAPageUnderWayToAnotherThread", {SIGTERM, SIGTERM}, true, true, 143, 0},
    {"SighupThenSigtermWhileIdleToAnotherThread", {SIGHUP, SIGTERM}, false, true, 0, 0},
};

class ServeSignal : public ServeTest, public ::testing::WithParamInterface<SignalCase> {};

// However the service is ended, on whichever thread, nothing of it stays:
// its folder and its X server's key in TMPDIR, the engine's folders in
// the runtime folder.
TEST_P(ServeSignal, LeavesNothing) {
  const SignalCase& c = GetParam();
  LoopbackServer::Page held{kBlock};
  held.delayMs = 60000;
  server_.Add("/held.html", held);
  test::TempDir home("serve-home"), tmp("serve-tmp"), runtime("serve-runtime");
  ASSERT_EQ(mkdir((runtime / ".flatpak").c_str(), 0700), 0);
  test::WriteWholeFile(runtime / ".flatpak/another-program", "kept");
  std::vector<std::string> env = Env();
  // Without a display: its own X server, whose key is in TMPDIR.
  env.insert(env.end(), {"HOME=" + home.Path(), "TMPDIR=" + tmp.Path(), "XDG_RUNTIME_DIR=" + runtime.Path(),
                         "DISPLAY", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"});
  Service service({"--jobs", "1", "--timeout", "30"}, env);
  ASSERT_TRUE(service.Serving()) << service.Err();
  std::future<HttpAnswer> running;
  if (c.underWay) {
    running = test::AskLater(service.Port(), test::GetRequest(Capture(Public("/held.html"))));
    ASSERT_TRUE(test::RunUntil([&] { return server_.Hits("/held.html") == 1; }, 20000));
  }
  for (std::size_t i = 0; i < c.signals.size(); ++i) {
    if (c.otherThread) {
      const pid_t thread = AnotherThread(service.Pid());
      ASSERT_NE(thread, 0);
      ASSERT_EQ(syscall(SYS_tgkill, service.Pid(), thread, c.signals[i]), 0);
    } else {
      ASSERT_EQ(kill(service.Pid(), c.signals[i]), 0);
    }
    // Each one heard before the next.
    const std::string heard = c.signals[i] == SIGHUP ? "settings read again" : "ending:";
    if (i + 1 < c.signals.size()) {
      ASSERT_TRUE(test::RunUntil([&] { return service.Err().find(heard) != std::string::npos; }, 10000))
          << service.Err();
    }
  }
  int signal = 0;
  const int status = service.WaitExit(30000, &signal);
  if (c.bySignal) {
    EXPECT_EQ(signal, c.bySignal) << "exit status " << status << "\n" << service.Err();
  } else {
    EXPECT_EQ(status, c.status) << "signal " << signal << "\n" << service.Err();
  }
  if (c.underWay) test::Await(running);
  // The engine's processes may outlive it by a moment.
  test::RunUntil([&] { return Names(tmp.Path()).empty() && Names(runtime.Path()).size() == 1; }, 3000);
  EXPECT_EQ(Names(tmp.Path()), std::vector<std::string>{}) << "left in TMPDIR";
  EXPECT_EQ(Names(home.Path()), std::vector<std::string>{}) << "left in HOME";
  EXPECT_EQ(Names(runtime.Path()), std::vector<std::string>{".flatpak"}) << "left in the runtime folder";
  EXPECT_EQ(Names(runtime / ".flatpak"), std::vector<std::string>{"another-program"}) << "left in the runtime folder";
}

INSTANTIATE_TEST_SUITE_P(Serve, ServeSignal, ::testing::ValuesIn(kSignals),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ServeTest, APageReachesThePublicInternetOnly) {
  const std::string port = std::to_string(server_.Port());
  // Sub-resources: the page's own host, then this machine by address and
  // by name, a private network and a cloud's metadata service.
  server_.Add("/page.html",
              "<!DOCTYPE html><body style='margin:0'>"
              "<div style='width:200px;height:100px;background:#f00'></div>"
              "<img src='/own.png'><img src='http://127.0.0.1:" + port + "/loopback.png'>"
              "<img src='http://localhost:" + port + "/named.png'><img src='http://10.1.2.3:" + port + "/ten.png'>"
              "<script>fetch('http://169.254.169.254:" + port + "/latest/meta-data/').catch(() => {});</script>"
              "</body>");
  LoopbackServer::Page moved{""};
  moved.status = 302;
  moved.headers = {{"Location", "http://127.0.0.1:" + port + "/secret.html"}};
  server_.Add("/moved.html", moved);
  server_.Add("/secret.html", kBlock);
  Service service({"--jobs", "1"}, Env());
  ASSERT_TRUE(service.Serving()) << service.Err();

  const HttpAnswer page = Get(service.Port(), Capture(Public("/page.html")));
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_TRUE(Near(Jpeg(page), 100, 50, test::kRed));
  EXPECT_EQ(server_.Hits("/own.png"), 1);
  EXPECT_EQ(server_.Hits("/loopback.png"), 0);
  EXPECT_EQ(server_.Hits("/named.png"), 0);
  EXPECT_GE(std::stoi(page.Header("brisvane-refused")), 3);

  // A redirect is checked as the page was; so is a page named by address.
  for (const std::string& url : std::vector<std::string>{Public("/moved.html"), "http://127.0.0.1:" + port + "/secret.html",
                                 "http://169.254.169.254/latest/meta-data/", "http://10.0.0.1/"}) {
    const HttpAnswer refused = Get(service.Port(), Capture(url));
    EXPECT_EQ(refused.status, 403) << url << ": " << refused.body;
    EXPECT_EQ(Field(refused.body, "kind"), "forbidden") << url;
  }
  EXPECT_EQ(server_.Hits("/secret.html"), 0);
  const std::string metrics = Get(service.Port(), "/metrics").body;
  EXPECT_NE(metrics.find("brisvane_addresses_refused_total{range=\"metadata\"}"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("brisvane_addresses_refused_total{range=\"private\"}"), std::string::npos);

  // --allow-private lifts it, for an intranet.
  Service intranet({"--jobs", "1", "--allow-private"});
  ASSERT_TRUE(intranet.Serving()) << intranet.Err();
  const HttpAnswer inside = Get(intranet.Port(), Capture(server_.Url("/moved.html")));
  EXPECT_EQ(inside.status, 200) << inside.body;
  EXPECT_EQ(server_.Hits("/secret.html"), 1);
}

TEST_F(ServeTest, TheTokenIsAskedForBeyondLoopbackAndReadAgainOnSighup) {
  // Beyond loopback without a token, nothing listens.
  Service open({"--serve", "0.0.0.0:0", "--jobs", "1"}, Env(), false);
  EXPECT_EQ(open.WaitExit(30000), 1);
  EXPECT_FALSE(open.Serving());
  EXPECT_NE(open.Err().find("--token-file"), std::string::npos) << open.Err();

  const std::string tokenFile = dir_ / "token";
  test::WriteWholeFile(tokenFile, "first-token-0123456789\n");
  chmod(tokenFile.c_str(), 0644);
  Service readable({"--serve", "0.0.0.0:0", "--token-file", tokenFile}, Env(), false);
  EXPECT_EQ(readable.WaitExit(30000), 1);
  EXPECT_NE(readable.Err().find("chmod 600"), std::string::npos) << readable.Err();

  chmod(tokenFile.c_str(), 0600);
  Service service({"--jobs", "1", "--token-file", tokenFile}, Env());
  ASSERT_TRUE(service.Serving()) << service.Err();
  const std::string page = Capture(Public("/block.html"));
  const HttpAnswer none = Get(service.Port(), page);
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.Header("www-authenticate").compare(0, 6, "Bearer"), 0);
  EXPECT_EQ(Get(service.Port(), page, "Authorization: Bearer first-token-012345678\r\n").status, 401);
  EXPECT_EQ(Get(service.Port(), "/metrics").status, 401);
  EXPECT_EQ(Get(service.Port(), page, "Authorization: Bearer first-token-0123456789\r\n").status, 200);
  // The probe of a balancer needs none.
  EXPECT_EQ(Get(service.Port(), "/healthz").status, 200);

  test::WriteWholeFile(tokenFile, "second-token-0123456789\n");
  ASSERT_EQ(kill(service.Pid(), SIGHUP), 0);
  ASSERT_TRUE(test::RunUntil([&] { return service.Err().find("settings read again") != std::string::npos; }, 10000));
  EXPECT_EQ(Get(service.Port(), page, "Authorization: Bearer first-token-0123456789\r\n").status, 401);
  EXPECT_EQ(Get(service.Port(), page, "Authorization: Bearer second-token-0123456789\r\n").status, 200);
}

}  // namespace
}  // namespace brisvane
