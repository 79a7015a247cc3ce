#include "tests/capture/ServeRun.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <regex>
#include <sstream>

#include "tests/capture/CaptureRun.h"
#include "tests/support/LoopbackServer.h"

namespace brisvane::test {

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Blocking: on a thread of its own, while the main loop turns.
HttpAnswer Exchange(int port, std::string raw, unsigned limitMs) {
  HttpAnswer answer;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{static_cast<time_t>(limitMs / 1000), static_cast<suseconds_t>(limitMs % 1000 * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      send(fd, raw.data(), raw.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(raw.size())) {
    close(fd);
    return answer;
  }
  std::string got;
  std::size_t headEnd = std::string::npos, length = 0;
  char buffer[65536];
  for (;;) {
    if (headEnd != std::string::npos && got.size() >= headEnd + 4 + length) break;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
    if (headEnd == std::string::npos && (headEnd = got.find("\r\n\r\n")) != std::string::npos) {
      std::istringstream lines(got.substr(0, headEnd));
      std::string line;
      std::getline(lines, line);
      if (line.size() > 12) answer.status = std::atoi(line.c_str() + 9);
      while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        answer.headers[Lower(line.substr(0, colon))] = value;
      }
      length = std::strtoul(answer.headers["content-length"].c_str(), nullptr, 10);
    }
  }
  close(fd);
  if (headEnd == std::string::npos || got.size() < headEnd + 4 + length) {
    answer.status = 0;
    return answer;
  }
  answer.body = got.substr(headEnd + 4, length);
  return answer;
}

}  // namespace

std::future<HttpAnswer> AskLater(int port, const std::string& raw, unsigned limitMs) {
  return std::async(std::launch::async, Exchange, port, raw, limitMs);
}

HttpAnswer Await(std::future<HttpAnswer>& answer, unsigned limitMs) {
  // The answer's thread tells the main loop nothing: it turns at least
  // every 5 ms meanwhile.
  const guint tick = g_timeout_add(5, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr);
  RunUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, limitMs);
  g_source_remove(tick);
  return answer.get();
}

HttpAnswer Ask(int port, const std::string& raw, unsigned limitMs) {
  auto answer = AskLater(port, raw, limitMs);
  return Await(answer, limitMs + 5000);
}

std::string GetRequest(const std::string& target, const std::string& headers) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n";
}

HttpAnswer Get(int port, const std::string& target, const std::string& headers, unsigned limitMs) {
  return Ask(port, GetRequest(target, headers), limitMs);
}

HttpAnswer PostJson(int port, const std::string& target, const std::string& body, const std::string& headers) {
  return Ask(port, "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                   "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\n" + headers + "\r\n" + body);
}

std::string Escaped(const std::string& text) {
  gchar* escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
  std::string out = escaped;
  g_free(escaped);
  return out;
}

Service::Service(const std::vector<std::string>& args, const std::vector<std::string>& env, bool waitReady) {
  std::vector<std::string> all;
  bool addressGiven = false;
  for (const auto& arg : args) addressGiven |= arg == "--serve";
  if (!addressGiven) all = {"--serve", "127.0.0.1:0"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv = ExecArray(all, CAPTURE_EXE);
  gchar** environment = g_get_environ();
  for (const auto& setting : env) {
    const auto eq = setting.find('=');
    environment = eq == std::string::npos
                      ? g_environ_unsetenv(environment, setting.c_str())
                      : g_environ_setenv(environment, setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str(), TRUE);
  }
  int err = -1;
  GError* error = nullptr;
  const bool spawned = g_spawn_async_with_pipes(nullptr, argv.data(), environment, G_SPAWN_DO_NOT_REAP_CHILD,
                                                nullptr, nullptr, &pid_, nullptr, nullptr, &err, &error);
  g_strfreev(environment);
  if (!spawned) {
    ADD_FAILURE() << "cannot start " << CAPTURE_EXE << ": " << error->message;
    g_error_free(error);
    return;
  }
  g_child_watch_add(pid_, [](GPid, gint wait, gpointer self) {
    auto* service = static_cast<Service*>(self);
    service->exited_ = true;
    service->wait_ = wait;
  }, this);
  channel_ = g_io_channel_unix_new(err);
  g_io_channel_set_close_on_unref(channel_, TRUE);
  g_io_channel_set_encoding(channel_, nullptr, nullptr);
  watch_ = g_io_add_watch(channel_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &Service::OnErr, this);
  static const std::regex serving("serving on http://[^ ]*:([0-9]+)/");
  std::smatch match;
  RunUntil([&] { return exited_ || std::regex_search(err_, match, serving); }, 30000);
  if (std::regex_search(err_, match, serving)) port_ = std::stoi(match[1]);
  if (port_ > 0 && waitReady && !WaitReady()) ADD_FAILURE() << "the service's workers never got ready:\n" << err_;
}

Service::~Service() {
  // Ended as it should be, so that it takes its folder with it; killed
  // when it does not end.
  if (pid_ && !exited_) {
    kill(pid_, SIGTERM);
    if (!RunUntil([&] { return exited_; }, 20000)) {
      kill(pid_, SIGKILL);
      RunUntil([&] { return exited_; }, 10000);
    }
  }
  if (watch_) g_source_remove(watch_);
  if (channel_) g_io_channel_unref(channel_);
  if (pid_) g_spawn_close_pid(pid_);
}

gboolean Service::OnErr(GIOChannel* channel, GIOCondition, gpointer self) {
  auto* service = static_cast<Service*>(self);
  char buffer[4096];
  const ssize_t n = read(g_io_channel_unix_get_fd(channel), buffer, sizeof buffer);
  if (n <= 0) {
    service->watch_ = 0;
    return G_SOURCE_REMOVE;
  }
  service->err_.append(buffer, static_cast<std::size_t>(n));
  return G_SOURCE_CONTINUE;
}

int Service::WaitExit(unsigned limitMs, int* signal) {
  RunUntil([&] { return exited_; }, limitMs);
  // What it wrote last.
  RunUntil([&] { return watch_ == 0; }, 2000);
  if (signal) *signal = exited_ && WIFSIGNALED(wait_) ? WTERMSIG(wait_) : 0;
  return exited_ && WIFEXITED(wait_) ? WEXITSTATUS(wait_) : -1;
}

bool Service::WaitReady(unsigned limitMs) {
  const gint64 end = g_get_monotonic_time() + gint64{limitMs} * 1000;
  while (g_get_monotonic_time() < end && !exited_) {
    if (Get(port_, "/healthz", "", 5000).status == 200) return true;
    bool later = false;
    g_timeout_add(50, [](gpointer flag) {
      *static_cast<bool*>(flag) = true;
      return gboolean(G_SOURCE_REMOVE);
    }, &later);
    RunUntil([&] { return later; }, 1000);
  }
  return false;
}

}  // namespace brisvane::test
