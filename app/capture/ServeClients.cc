// The service's clients: their connections taken, their requests read and
// told apart, their answers sent, and their times kept.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "app/capture/JsonReport.h"
#include "app/capture/ServeService.h"

namespace brisvane::capture::serving {

std::string ErrorBody(int status, const std::string& kind, const std::string& reason,
                      const std::vector<Refusal>& refused) {
  std::string body = "{\"status\":" + std::to_string(status) + ",\"kind\":" + JsonQuoted(kind) +
                     ",\"reason\":" + JsonQuoted(OneLine(reason));
  if (!refused.empty()) {
    body += ",\"refused\":[";
    for (std::size_t i = 0; i < refused.size(); ++i)
      body += (i ? "," : "") + JsonQuoted(refused[i].host + " (" + refused[i].address + ", " +
                                          refused[i].range + ")");
    body += "]";
  }
  return body + "}\n";
}

void Service::Accept() {
  while (clients_.size() < kMaxClients) {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // none more now (or a client gone before it was taken)
    // Answers go as soon as they are written.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto client = std::make_unique<Client>();
    client->fd = fd;
    client->heard = g_get_monotonic_time();
    clients_.push_back(std::move(client));
  }
}

void Service::ReadFrom(Client& client) {
  char buffer[kChunk];
  while (!client.readEnded) {
    if (client.reader.Pending() >= kMaxHeadBytes + kMaxBodyBytes) {
      // More than a request holds, sent before its answer came.
      client.gone = true;
      return;
    }
    const ssize_t n = recv(client.fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      client.reader.Feed(buffer, static_cast<std::size_t>(n));
      client.heard = g_get_monotonic_time();
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0 && errno == EINTR) continue;
    // The client has ended its side, or its connection broke: a page under
    // way for it is given up, for nobody waits for it.
    client.readEnded = true;
    if (client.capture) {
      GiveUp(*client.capture);
      client.gone = true;
      return;
    }
    if (!client.Sending()) client.gone = true;
    break;
  }
}

// The requests that have come whole, one at a time: the next is read once
// this one is answered.
void Service::ParsePending(Client& client) {
  while (!client.gone && !client.capture && !client.Sending()) {
    HttpRequest request;
    int status = 0;
    std::string error;
    const RequestReader::State state = client.reader.Next(request, status, error);
    if (state == RequestReader::State::Incomplete) {
      if (client.reader.TakeContinue()) {
        client.out = "HTTP/1.1 100 Continue\r\n\r\n";
        client.outAt = 0;
        Send(client);
      }
      if (client.reader.Pending() == 0)
        client.partialSince = 0;
      else if (!client.partialSince)
        client.partialSince = g_get_monotonic_time();
      if (client.readEnded && !client.Sending()) client.gone = true;
      return;
    }
    client.partialSince = 0;
    if (state == RequestReader::State::Bad) {
      AnswerError(client, status, "request", error, false);
      return;
    }
    Handle(client, request);
  }
}

void Service::Handle(Client& client, HttpRequest& request) {
  const bool keepAlive = request.keepAlive && !draining_ && !client.readEnded;
  const bool authorized = settings_.token.empty() || Authorized(request.Header("authorization"), settings_.token);
  const Fields challenge = {{"WWW-Authenticate", "Bearer realm=\"brisvane-capture\""}};
  auto methodIs = [&](std::initializer_list<const char*> allowed, const char* allow) {
    for (const char* method : allowed)
      if (request.method == method) return true;
    AnswerError(client, 405, "request", request.method + " is not taken at " + request.path, keepAlive,
                {{"Allow", allow}});
    return false;
  };

  if (request.path == "/healthz") {
    if (!methodIs({"GET", "HEAD"}, "GET, HEAD")) return;
    const ServiceGauges gauges = Gauges();
    const bool ready = gauges.ready > 0 && !draining_;
    const std::string body = std::string("{\"status\":") + (ready ? "\"ready\"" : draining_ ? "\"ending\"" : "\"starting\"") +
                             ",\"workers\":" + std::to_string(gauges.ready) + ",\"busy\":" +
                             std::to_string(gauges.busy) + ",\"queued\":" + std::to_string(gauges.queued) + "}\n";
    Answer(client, ready ? 200 : 503, {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}},
           request.method == "HEAD" ? "" : body, keepAlive);
    return;
  }
  if (request.path == "/metrics") {
    if (!methodIs({"GET"}, "GET")) return;
    if (!authorized) {
      AnswerError(client, 401, "token", "the service asks for its token: Authorization: Bearer TOKEN", keepAlive, challenge);
      return;
    }
    Answer(client, 200, {{"Content-Type", "text/plain; version=0.0.4; charset=utf-8"}, {"Cache-Control", "no-store"}},
           metrics_.Text(Gauges()), keepAlive);
    return;
  }
  if (request.path != "/capture") {
    AnswerError(client, 404, "request", "nothing is at " + request.path + ": ask /capture, /healthz or /metrics",
                keepAlive);
    return;
  }
  if (!methodIs({"GET", "POST"}, "GET, POST")) return;
  if (!authorized) {
    AnswerError(client, 401, "token", "the service asks for its token: Authorization: Bearer TOKEN", keepAlive, challenge);
    return;
  }
  if (draining_) {
    AnswerError(client, 503, "ending", "the service is ending: it takes no new pages", false);
    return;
  }
  Fields parameters;
  std::string error;
  bool read = true;
  if (request.method == "GET") {
    read = ParseQuery(request.query, parameters, error);
  } else {
    const std::string type = request.Header("content-type");
    if (type.find("application/x-www-form-urlencoded") != std::string::npos) {
      read = ParseQuery(request.body, parameters, error);
    } else if (type.empty() || type.find("json") != std::string::npos) {
      read = JsonParameters(request.body, parameters, error);
    } else {
      AnswerError(client, 415, "request", "a POST's body is JSON (application/json), not " + type, keepAlive);
      return;
    }
  }
  if (!read) {
    AnswerError(client, 400, "request", error, keepAlive);
    return;
  }
  StartCapture(client, request, parameters);
}

void Service::Answer(Client& client, int status, Fields headers, const std::string& body, bool keepAlive,
                     int file, off_t fileSize) {
  metrics_.Answered(status);
  client.out = ResponseHead(status, headers, file >= 0 ? static_cast<std::size_t>(fileSize) : body.size(), keepAlive) + body;
  client.outAt = 0;
  client.file = file;
  client.fileAt = 0;
  client.fileSize = fileSize;
  client.closeAfter = !keepAlive;
  Send(client);
}

void Service::AnswerError(Client& client, int status, const std::string& kind, const std::string& reason,
                          bool keepAlive, Fields headers) {
  headers.emplace_back("Content-Type", "application/json");
  headers.emplace_back("Cache-Control", "no-store");
  if (options_.verbose) Say("answered " + std::to_string(status) + " " + kind + ": " + OneLine(reason));
  Answer(client, status, headers, ErrorBody(status, kind, reason), keepAlive);
}

// Sends what the socket takes now; the rest when it takes more.
void Service::Send(Client& client) {
  char buffer[kChunk];
  while (client.Sending()) {
    const char* data = nullptr;
    std::size_t size = 0;
    if (client.outAt < client.out.size()) {
      data = client.out.data() + client.outAt;
      size = client.out.size() - client.outAt;
    } else {
      const ssize_t n = pread(client.file, buffer, std::min<off_t>(sizeof buffer, client.fileSize - client.fileAt),
                              client.fileAt);
      if (n <= 0) {
        client.gone = true;  // the image cannot be read to its end: the answer cannot be whole
        return;
      }
      data = buffer;
      size = static_cast<std::size_t>(n);
    }
    const ssize_t sent = send(client.fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (sent <= 0) {
      client.gone = true;
      return;
    }
    client.heard = g_get_monotonic_time();
    if (client.outAt < client.out.size()) {
      client.outAt += static_cast<std::size_t>(sent);
    } else {
      client.fileAt += sent;
    }
    if (client.file >= 0 && client.outAt >= client.out.size() && client.fileAt >= client.fileSize) {
      close(client.file);
      client.file = -1;
    }
  }
  client.out.clear();
  client.outAt = 0;
  if (client.closeAfter || (client.readEnded && client.reader.Pending() == 0)) client.gone = true;
  // A request that came meanwhile (pipelined) is read on the loop's turn.
}

void Service::CheckTimes(gint64 now) {
  for (auto& client : clients_) {
    if (client->gone || client->capture) continue;
    if (client->Sending()) {
      if (now - client->heard > kSendLimitUs) client->gone = true;
    } else if (client->partialSince && now - client->partialSince > kRequestLimitUs) {
      AnswerError(*client, 408, "request", "the request did not come whole within " +
                                               std::to_string(kRequestLimitUs / G_USEC_PER_SEC) + " s",
                  false);
    } else if (!client->partialSince && now - client->heard > kIdleLimitUs) {
      client->gone = true;
    }
  }
}

void Service::CloseGone() {
  for (auto it = clients_.begin(); it != clients_.end();) {
    Client& client = **it;
    if (!client.gone) {
      ++it;
      continue;
    }
    if (client.capture) GiveUp(*client.capture);
    if (client.file >= 0) close(client.file);
    close(client.fd);
    it = clients_.erase(it);
  }
}

}  // namespace brisvane::capture::serving
