// The HTTP client of every server call: one identity, one time limit, one TLS policy.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tls {

// Far above any answer of the instance's API; a larger body ends the transfer.
inline constexpr std::size_t kMaxTeloApi = 8 * 1024 * 1024;

struct Poziadavka {
  std::string metoda = "GET";  // GET, POST, DELETE
  std::string url;
  std::optional<std::string> token;  // "Authorization: Bearer <token>" when set
  std::optional<std::string> json;   // body with content type application/json when set
  // The largest response body accepted, in bytes as received; past it the request fails.
  std::size_t max_telo = kMaxTeloApi;

  // Stricter settings for the update client; API calls leave them at their defaults.
  bool len_tls13 = false;              // TLS 1.3 as the only protocol version
  std::string user_agent;              // replaces the client's own when not empty
  std::chrono::milliseconds limit{0};  // whole-request time limit; 0: the client's 20 s
  // When set, receives the body of a 2xx answer chunk by chunk, undecoded, instead of
  // Odpoved::telo, with the total from Content-Length when the server gave one; returning false
  // ends the request with an error. max_telo still applies.
  std::function<bool(std::string_view kus, std::optional<std::uint64_t> celkom)> na_kus;
};

struct Odpoved {
  std::uint16_t status = 0;
  std::string telo;  // decoded by the response's charset (UTF-8 when none); bad bytes replaced
};

// Why a request got no answer.
enum class Druh {
  spojenie,    // the server does not accept the connection
  nazov,       // the server's name does not resolve
  cas,         // no whole answer within the time limit
  tls,         // the secure connection could not be set up
  certifikat,  // the server's (or the proxy's) certificate is not trusted
  proxy,       // the proxy cannot be reached or refused the way to the server
  ine,         // anything else
};

struct Zlyhanie {
  Druh druh = Druh::ine;
  std::string text;   // short, in Slovak, for the technician; names the host
  std::string popis;  // the HTTP library's own full text, for the activity log
};

// "Ornivo-Zuvevor/<version> (<os>)"
std::string user_agent();

// The hosts that never go through a proxy, in libcurl's no-proxy form: the loopback addresses
// (localhost, 127.0.0.0/8, ::1), whose plain-http requests carry the token of a local
// instance, followed by `dalsie`, the user's own list ("*" for no proxy at all stays "*").
std::string bez_proxy(std::string_view dalsie);

// The trust of a client: a root store and the per-root limits a certificate bundle cannot carry.
struct Dovera;

class Klient {
 public:
  // One request through the proxy the system names for its address (never for loopback
  // addresses); a transport failure (connect, TLS, time limit, proxy) is a Zlyhanie.
  std::expected<Odpoved, Zlyhanie> posli(const Poziadavka& p) const;

 private:
  friend Klient klient();
  friend std::expected<Klient, std::string> klient_pre_loopback(const std::string& pem);
  friend struct KlientTestSeam;
  Klient() = default;
  std::shared_ptr<const Dovera> dovera_;  // null: the built-in anchors
};

// A fresh client for one server call.
Klient klient();

// A client for the local update demo: it trusts this one PEM root and nothing else, and that
// root only for the loopback hosts 127.0.0.1, ::1 and localhost. The error says why the root
// cannot be used.
std::expected<Klient, std::string> klient_pre_loopback(const std::string& pem);

}  // namespace tls
