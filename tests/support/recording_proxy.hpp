// A forward proxy on 127.0.0.1 that records the request line of everything it is asked for.
// Plain requests (absolute-form) it answers itself with a small page, as if it were the server;
// CONNECT it refuses, or tunnels to one port on 127.0.0.1 whatever host was named. With a
// certificate it speaks TLS itself, as an https proxy. Stops when it goes out of scope.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct RecordingProxyOptions {
  bool refuse_connect = false;  // CONNECT answered 403
  int tunnel_port = 0;          // CONNECT goes to 127.0.0.1:tunnel_port
  std::string cert, key;        // PEM files: the proxy speaks TLS
};

class RecordingProxy {
 public:
  using Options = RecordingProxyOptions;

  // The body of the proxy's own answer to a plain request.
  static constexpr const char* kPage = "<!doctype html><title>cez proxy</title><p>cez proxy";

  explicit RecordingProxy(Options o = {}) : o_(std::move(o)) {
    if (!o_.cert.empty()) {
      ctx_ = SSL_CTX_new(TLS_server_method());
      if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, o_.cert.c_str()) != 1 ||
          SSL_CTX_use_PrivateKey_file(ctx_, o_.key.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("proxy certificate");
    }
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 16) != 0)
      throw std::runtime_error("proxy cannot listen");
    socklen_t n = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~RecordingProxy() {
    stop_ = true;
    acceptor_.join();
    for (auto& t : workers_) t.join();
    close(listen_);
    if (ctx_) SSL_CTX_free(ctx_);
  }
  RecordingProxy(const RecordingProxy&) = delete;
  RecordingProxy& operator=(const RecordingProxy&) = delete;

  int port() const { return port_; }
  std::string url() const {
    return std::string(ctx_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  }
  // Request lines in arrival order, e.g. "GET http://a.test/x HTTP/1.1", "CONNECT a.test:443 HTTP/1.1".
  std::vector<std::string> requests() {
    std::lock_guard l(m_);
    return requests_;
  }

 private:
  // One side of a connection: plain or TLS.
  struct Side {
    int fd = -1;
    SSL* ssl = nullptr;
    long read(char* buf, int n) {
      return ssl ? SSL_read(ssl, buf, n) : ::read(fd, buf, static_cast<size_t>(n));
    }
    bool write_all(const char* p, std::size_t n) {
      while (n > 0) {
        long w = ssl ? SSL_write(ssl, p, static_cast<int>(n)) : ::write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
      }
      return true;
    }
    bool pending() const { return ssl && SSL_pending(ssl) > 0; }
    void close_all() {
      if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
      }
      if (fd >= 0) ::close(fd);
    }
  };

  void accept_loop() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept(listen_, nullptr, nullptr);
      if (fd < 0) continue;
      // A peer that stops talking cannot hold the proxy past its end.
      timeval limit{5, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      std::lock_guard l(m_);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  bool wait_readable(Side& s) {
    while (!stop_) {
      if (s.pending()) return true;
      pollfd p{s.fd, POLLIN, 0};
      int r = poll(&p, 1, 50);
      if (r > 0) return true;
      if (r < 0) return false;
    }
    return false;
  }

  void serve(int fd) {
    Side client{fd, nullptr};
    if (ctx_) {
      client.ssl = SSL_new(ctx_);
      SSL_set_fd(client.ssl, fd);
      if (SSL_accept(client.ssl) != 1) {
        client.close_all();
        return;
      }
    }
    std::string head;
    char buf[16384];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      if (!wait_readable(client)) break;
      long n = client.read(buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    const auto end = head.find("\r\n");
    if (end == std::string::npos) {
      client.close_all();
      return;
    }
    const std::string line = head.substr(0, end);
    {
      std::lock_guard l(m_);
      requests_.push_back(line);
    }
    if (!line.starts_with("CONNECT ")) {
      const std::string body = kPage;
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      client.write_all(answer.data(), answer.size());
      client.close_all();
      return;
    }
    int upstream = -1;
    if (!o_.refuse_connect && o_.tunnel_port != 0) {
      upstream = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(o_.tunnel_port));
      if (connect(upstream, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(upstream);
        upstream = -1;
      }
    }
    if (upstream < 0) {
      const std::string no = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      client.write_all(no.data(), no.size());
      client.close_all();
      return;
    }
    const std::string yes = "HTTP/1.1 200 Connection established\r\n\r\n";
    client.write_all(yes.data(), yes.size());
    Side server{upstream, nullptr};
    // Bytes after the request head belong to the tunnel already.
    const std::string rest = head.substr(head.find("\r\n\r\n") + 4);
    if (!rest.empty()) server.write_all(rest.data(), rest.size());
    relay(client, server);
    client.close_all();
    server.close_all();
  }

  void relay(Side& a, Side& b) {
    char buf[16384];
    while (!stop_) {
      Side* ready = nullptr;
      if (a.pending()) {
        ready = &a;
      } else {
        pollfd p[2] = {{a.fd, POLLIN, 0}, {b.fd, POLLIN, 0}};
        int r = poll(p, 2, 50);
        if (r < 0) return;
        if (r == 0) continue;
        ready = (p[0].revents & (POLLIN | POLLHUP | POLLERR)) ? &a : &b;
      }
      Side* other = ready == &a ? &b : &a;
      long n = ready->read(buf, sizeof buf);
      if (n <= 0 || !other->write_all(buf, static_cast<std::size_t>(n))) return;
    }
  }

  Options o_;
  SSL_CTX* ctx_ = nullptr;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex m_;
  std::vector<std::thread> workers_;
  std::vector<std::string> requests_;
};

}  // namespace testing_support
