// The stand-in Kalvano instance as an HTTP server on 127.0.0.1, with hooks for tests: recorded
// requests, answers overridden per endpoint, and control of the client's side of a session.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kalvano_dev {

struct RecordedRequest {
  std::string method;
  std::string path;                                          // without the query
  std::string query;                                         // raw, without "?"
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  // The value of the first header with this name (any case), or "".
  std::string header(std::string_view name) const;
  nlohmann::ordered_json to_json() const;
};

struct Options {
  bool auto_confirm = true;  // the demo client allows each session about 3 s after it starts
  bool log = false;          // one line per request on stderr: method, path, status
  // A running session ends once its page has asked for its state and then stayed silent this long.
  std::chrono::milliseconds page_gone_after = std::chrono::seconds(10);
};

class Server {
 public:
  explicit Server(Options options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on 127.0.0.1:port (0: any free port) and answers the bound port. Throws
  // std::runtime_error when the port cannot be bound or the server already runs.
  int start(int port = 0);
  // Stops listening and waits for the server thread; requests held by a hook delay end at once.
  void stop();
  int port() const;
  // "http://127.0.0.1:<port>"
  std::string base_url() const;

  // Requests to the instance's own endpoints (the test and demo controls are not recorded).
  std::vector<RecordedRequest> requests() const;
  void clear_requests();
  // Clears hooks, recorded requests, tokens, codes and session changes; seeds the demo lists.
  void reset();
  // Registers a bearer token of the demo user (a fresh one when empty) and answers it.
  std::string add_token(std::string token = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kalvano_dev
