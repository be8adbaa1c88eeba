// Servers on 127.0.0.1 for client tests: cpp-httplib (plain or TLS), `openssl s_server` for
// protocol versions cpp-httplib does not offer, and test certificates made with the openssl CLI.
#pragma once

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/test_app.hpp"

namespace testing_support {

// A cpp-httplib server on 127.0.0.1 (plain or TLS), stopped when it goes out of scope.
class TestServer {
 public:
  // Binds first, so `port` holds the real port (bind_to_any_port returns it) by the time the
  // constructor returns. The listen loop then runs on `vlakno_` until the destructor stops it.
  explicit TestServer(std::unique_ptr<httplib::Server> srv) : srv_(std::move(srv)) {
    port = srv_->bind_to_any_port("127.0.0.1");
    vlakno_ = std::thread([this] { srv_->listen_after_bind(); });
    // stop() before the loop runs would leave it waiting for ever.
    while (!srv_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Plain HTTP server. Handlers are added afterwards through operator-> or operator*, while the
  // server already listens.
  static std::unique_ptr<TestServer> http() {
    return std::make_unique<TestServer>(std::make_unique<httplib::Server>());
  }
  // SSLServer derives from httplib::Server, so the TLS variant is held and used through the same
  // pointer. The PEM paths are handed to cpp-httplib at construction.
  static std::unique_ptr<TestServer> https(const std::filesystem::path& cert,
                                           const std::filesystem::path& key) {
    return std::make_unique<TestServer>(
        std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()));
  }
  // stop() makes listen_after_bind return; only then can the thread be joined, so joining first
  // would block for ever.
  ~TestServer() {
    srv_->stop();
    vlakno_.join();
  }
  httplib::Server& operator*() { return *srv_; }
  httplib::Server* operator->() { return srv_.get(); }
  std::string url(const std::string& host, const std::string& cesta, bool tls = false) const {
    return std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(port) + cesta;
  }

  int port = 0;

 private:
  std::unique_ptr<httplib::Server> srv_;
  std::thread vlakno_;
};

// `openssl s_server -www` as a child process on 127.0.0.1 for one connection.
class OpensslServer {
 public:
  // `volby` is appended after the fixed arguments (e.g. protocol version switches). Because of
  // "-naccept 1", the child serves one connection and then exits. The constructor blocks until the
  // child prints its address or closes its output.
  OpensslServer(const std::filesystem::path& cert, const std::filesystem::path& key,
                std::vector<std::string> volby) {
    // The pipe carries both the child's stdout and stderr to the parent.
    int rura[2];
    if (pipe(rura) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> arg = {"openssl", "s_server",    "-accept", "127.0.0.1:0",
                                    "-cert",   cert.string(), "-key",    key.string(),
                                    "-www",    "-naccept",    "1"};
    arg.insert(arg.end(), volby.begin(), volby.end());
    pid_ = fork();
    if (pid_ == 0) {
      // In the child, stdout and stderr both go to the pipe's write end.
      dup2(rura[1], 1);
      dup2(rura[1], 2);
      close(rura[0]);
      std::vector<char*> argv;
      // argv points into the child's copy of `arg`, which stays alive until execvp replaces the
      // process.
      for (auto& a : arg) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("openssl", argv.data());
      // Reached only when execvp fails. _exit leaves the copied stdio buffers and exit handlers of
      // the parent untouched.
      _exit(127);
    }
    // The parent closes its write end, so fgets sees end of file once the child exits instead of
    // waiting for ever.
    close(rura[1]);
    vystup_ = fdopen(rura[0], "r");
    // s_server announces the bound address ("ACCEPT 127.0.0.1:<port>") once it listens.
    char riadok[512];
    // Every line read goes into `log`. If the child ends without an ACCEPT line, the loop stops at
    // end of file and `port` stays 0.
    while (std::fgets(riadok, sizeof riadok, vystup_)) {
      std::string r(riadok);
      log += r;
      if (r.starts_with("ACCEPT")) {
        port = std::atoi(r.substr(r.rfind(':') + 1).c_str());
        break;
      }
    }
  }
  // SIGTERM, then waitpid reaps the child, including when it has already exited after its one
  // connection.
  ~OpensslServer() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    if (vystup_) std::fclose(vystup_);
  }
  int port = 0;
  std::string log;

 private:
  pid_t pid_ = -1;
  FILE* vystup_ = nullptr;
};

// Runs the openssl CLI with its output discarded and throws with the full command on a non-zero
// exit.
inline void openssl(const std::string& args) {
  std::string cmd = "openssl " + args + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

// Test roots and leaves made with the openssl CLI in a temporary folder.
struct Pki {
  // The names every leaf is valid for: list() writes them into its extension file, and
  // sam_podpisany() passes them with -addext.
  static constexpr const char* kSan =
      "subjectAltName=DNS:localhost,DNS:kamu.test.tr,DNS:kamu.test,IP:127.0.0.1";
  TempDir dir;
  // Path of file `n` inside the temporary folder; every certificate uses `<n>.key`, `<n>.pem` and
  // friends there.
  std::filesystem::path p(const std::string& n) const { return dir.path() / n; }

  // Self-signed root valid for 30 days with an unencrypted P-256 key, written as `<n>.key` and
  // `<n>.pem`.
  void koren(const std::string& n) {
    openssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj '/CN=" +
            n + "' -keyout " + p(n + ".key").string() + " -out " + p(n + ".pem").string());
  }
  // Leaf signed by the root `koren`, whose .pem and .key must already exist from koren(). The
  // extension file marks it a non-CA server certificate with kSan. -CAcreateserial keeps a serial
  // file in the folder.
  void list(const std::string& n, const std::string& koren) {
    write_file(
        p(n + ".ext"),
        std::string("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n") + kSan + "\n");
    openssl("req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=" + n +
            " -keyout " + p(n + ".key").string() + " -out " + p(n + ".csr").string());
    openssl("x509 -req -days 7 -in " + p(n + ".csr").string() + " -CA " +
            p(koren + ".pem").string() + " -CAkey " + p(koren + ".key").string() +
            " -CAcreateserial -extfile " + p(n + ".ext").string() + " -out " +
            p(n + ".pem").string());
  }
  // Self-signed server leaf without a separate root, valid for 7 days, carrying kSan.
  void sam_podpisany(const std::string& n) {
    openssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 7 -subj /CN=" + n +
            " -addext '" + kSan + "' -keyout " + p(n + ".key").string() + " -out " +
            p(n + ".pem").string());
  }
  // The PEM text of certificate `n`, as written by the functions above.
  std::string pem(const std::string& n) const { return read_file(p(n + ".pem")); }
};

}  // namespace testing_support
