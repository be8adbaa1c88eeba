// The stand-in update server on 127.0.0.1: the feed on both channels ("/latest.json",
// "/test/latest.json" below the base path) and package downloads from a folder, over TLS 1.3
// with a certificate made when it starts. Knobs for tests and the demo: no Content-Length
// (chunked), a slow or stalling body, one corrupted byte, "dolezita", "pub_date", notes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kalvano_dev {

// What one channel offers.
struct Vydanie {
  std::string verzia;
  std::string subor;     // package file in the folder; its signature is <subor>.minisig
  std::string poznamky;  // "" leaves "notes" out
  std::string pub_date;  // "" leaves "pub_date" out
  nlohmann::json dolezita;  // null leaves "dolezita" out
};

struct UpdateOptions {
  std::filesystem::path balicky;  // the folder of packages
  std::string cesta = "/aktualizacie/technik";
  std::string platforma;  // the key of the platform entry
  std::optional<Vydanie> stabilny, test;
  bool bez_dlzky = false;  // chunked, without Content-Length
  std::size_t kus = 64 * 1024;
  std::chrono::milliseconds pauza{0};  // after every chunk: a slow body
  bool zasekni = false;  // after the first chunk nothing more comes until the client gives up
  std::optional<std::uint64_t> pokazeny_bajt;  // this byte of every package is changed
  bool log = false;                            // one line per request on stderr
};

struct UpdateRequest {
  std::string path;
  std::string user_agent;
};

// Reads a channel's offer from a JSON object with "verzia", "subor" and optionally "poznamky",
// "pub_date" and "dolezita"; nothing when the file is missing or malformed.
std::optional<Vydanie> citaj_vydanie(const std::filesystem::path& subor);

class UpdateServer {
 public:
  explicit UpdateServer(UpdateOptions options);
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  // Listens on 127.0.0.1:port (0: any free port) and answers the bound port.
  int start(int port = 0);
  void stop();
  // "https://127.0.0.1:<port>" followed by the base path.
  std::string base_url() const;
  // The root certificate (PEM) that signed the server's certificate: the one a client trusts.
  std::string root_pem() const;

  void set_options(UpdateOptions options);
  std::vector<UpdateRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kalvano_dev
