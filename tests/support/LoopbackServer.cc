#include "tests/support/LoopbackServer.h"

#include <libsoup/soup.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "tests/support/TempDir.h"

namespace brisvane::test {

namespace {

// A key and a self-signed certificate for 127.0.0.1, made now: nothing of
// the kind is kept in the sources.
GTlsCertificate* MakeCertificate() {
  TempDir dir;
  const std::string key = dir / "key.pem", cert = dir / "cert.pem";
  const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 -keyout '" +
                              key + "' -out '" + cert + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("loopback server: openssl could not make a certificate");
  GError* error = nullptr;
  GTlsCertificate* made = g_tls_certificate_new_from_files(cert.c_str(), key.c_str(), &error);
  if (!made) {
    std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error("loopback server: " + text);
  }
  return made;
}

SoupServer* MakeServer(LoopbackServer::Scheme scheme) {
  if (scheme == LoopbackServer::Scheme::Http) return soup_server_new(nullptr, nullptr);
  GTlsCertificate* certificate = MakeCertificate();
  auto* server = static_cast<SoupServer*>(
      g_object_new(SOUP_TYPE_SERVER, "tls-certificate", certificate, nullptr));
  g_object_unref(certificate);
  return server;
}

}  // namespace

LoopbackServer::LoopbackServer(Scheme scheme) : server_(MakeServer(scheme)), scheme_(scheme) {
  GError* error = nullptr;
  const auto options = static_cast<SoupServerListenOptions>(
      SOUP_SERVER_LISTEN_IPV4_ONLY | (scheme == Scheme::Https ? SOUP_SERVER_LISTEN_HTTPS : 0));
  if (!soup_server_listen_local(server_, 0, options, &error)) {
    std::string text = error->message;
    g_error_free(error);
    g_object_unref(server_);
    throw std::runtime_error("loopback server: " + text);
  }
  GSList* uris = soup_server_get_uris(server_);
  port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  soup_server_add_handler(server_, nullptr,
                          reinterpret_cast<SoupServerCallback>(&LoopbackServer::OnRequest),
                          this, nullptr);
}

LoopbackServer::~LoopbackServer() {
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

void LoopbackServer::Add(const std::string& path, Page page) { pages_[path] = std::move(page); }

std::string LoopbackServer::Url(const std::string& path) const {
  return (scheme_ == Scheme::Https ? "https" : "http") + std::string("://127.0.0.1:") +
         std::to_string(port_) + path;
}

int LoopbackServer::Hits(const std::string& path) const {
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

int LoopbackServer::ClientPort(const std::string& path) const {
  auto it = clientPorts_.find(path);
  return it == clientPorts_.end() ? 0 : it->second;
}

std::string LoopbackServer::RequestHeader(const std::string& path, const std::string& name) const {
  const auto request = lastHeaders_.find(path);
  if (request == lastHeaders_.end()) return "";
  std::unique_ptr<gchar, decltype(&g_free)> lower(g_ascii_strdown(name.c_str(), -1), &g_free);
  const auto header = request->second.find(lower.get());
  return header == request->second.end() ? "" : header->second;
}

void LoopbackServer::OnRequest(SoupServer*, SoupServerMessage* msg, const char* path,
                               void*, void* self) {
  auto* server = static_cast<LoopbackServer*>(self);
  ++server->hits_[path];
  if (GSocketAddress* client = soup_server_message_get_remote_address(msg);
      client && G_IS_INET_SOCKET_ADDRESS(client))
    server->clientPorts_[path] = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(client));
  server->events_.push_back(std::string("asked ") + path);
  std::map<std::string, std::string>& seen = server->lastHeaders_[path];
  seen.clear();
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(msg));
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    std::unique_ptr<gchar, decltype(&g_free)> lower(g_ascii_strdown(name, -1), &g_free);
    std::string& kept = seen[lower.get()];
    kept += (kept.empty() ? "" : ", ") + std::string(value);
  }
  auto it = server->pages_.find(path);
  if (it == server->pages_.end()) {
    static const char kMissing[] = "<html><body>not found</body></html>";
    soup_server_message_set_status(msg, 404, nullptr);
    soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_STATIC, kMissing,
                                     sizeof kMissing - 1);
    server->events_.push_back(std::string("answered ") + path);
    return;
  }
  Page& page = it->second;
  if (page.resets > 0 || page.drops > 0) {
    const bool reset = page.resets > 0;
    --(reset ? page.resets : page.drops);
    // Closed at once with nothing sent, as a server that crashes or drops
    // the client does: with a reset, or a plain close.
    GIOStream* stream = soup_server_message_steal_connection(msg);
    // libsoup hands its own stream over the connection's.
    GIOStream* base = nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(stream), "base-iostream"))
      g_object_get(stream, "base-iostream", &base, nullptr);
    GIOStream* connection = base ? base : stream;
    if (reset && G_IS_SOCKET_CONNECTION(connection)) {
      GSocket* socket = g_socket_connection_get_socket(G_SOCKET_CONNECTION(connection));
      const struct linger now {1, 0};
      setsockopt(g_socket_get_fd(socket), SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    if (base) g_object_unref(base);
    g_io_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
    server->events_.push_back(std::string(reset ? "reset " : "dropped ") + path);
    return;
  }
  if (!page.login.empty()) {
    std::unique_ptr<gchar, decltype(&g_free)> encoded(
        g_base64_encode(reinterpret_cast<const guchar*>(page.login.data()), page.login.size()), &g_free);
    const char* given = soup_message_headers_get_one(soup_server_message_get_request_headers(msg),
                                                     "Authorization");
    if (!given || std::string(given) != "Basic " + std::string(encoded.get())) {
      static const char kRefused[] = "<html><body style='margin:0'>login needed</body></html>";
      soup_server_message_set_status(msg, 401, nullptr);
      soup_message_headers_replace(soup_server_message_get_response_headers(msg), "WWW-Authenticate",
                                   "Basic realm=\"test\"");
      soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_STATIC, kRefused,
                                       sizeof kRefused - 1);
      return;
    }
  }
  if (page.never) {
    // Taken, and held until the server goes.
    soup_server_message_pause(msg);
    return;
  }
  soup_server_message_set_status(msg, page.status, nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  for (const auto& [name, value] : page.headers)
    soup_message_headers_replace(headers, name.c_str(), value.c_str());
  soup_server_message_set_response(msg, page.contentType.c_str(), SOUP_MEMORY_COPY,
                                   page.body.data(), page.body.size());
  if (page.delayMs == 0) {
    server->events_.push_back(std::string("answered ") + path);
    return;
  }

  // Hold the answer back without blocking the loop the engine also needs.
  struct Held {
    SoupServerMessage* msg;
    std::weak_ptr<LoopbackServer*> server;
    std::string path;
  };
  soup_server_message_pause(msg);
  g_object_ref(msg);
  g_timeout_add(page.delayMs, [](gpointer data) -> gboolean {
    std::unique_ptr<Held> held(static_cast<Held*>(data));
    if (const auto server = held->server.lock()) {
      (*server)->events_.push_back("answered " + held->path);
      soup_server_message_unpause(held->msg);
    }
    g_object_unref(held->msg);
    return G_SOURCE_REMOVE;
  }, new Held{msg, server->self_, path});
}

int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace brisvane::test
