// The HTTP client of every server call: one identity, one time limit, one TLS policy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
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
};

struct Odpoved {
  std::uint16_t status = 0;
  std::string telo;  // decoded by the response's charset (UTF-8 when none); bad bytes replaced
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
  // One request; a transport failure (connect, TLS, time limit) is its description text.
  std::expected<Odpoved, std::string> posli(const Poziadavka& p) const;

 private:
  friend Klient klient();
  friend struct KlientTestSeam;
  Klient() = default;
  std::shared_ptr<const Dovera> dovera_;  // null: the built-in anchors
};

// A fresh client for one server call.
Klient klient();

}  // namespace tls
