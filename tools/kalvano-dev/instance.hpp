// The state and rules of the stand-in instance, without HTTP: sign-in with PKCE, bearer tokens,
// support sessions and devices with permanent access. Thread-safe; every call takes one lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kalvano_dev {

using Json = nlohmann::ordered_json;

// An answer of a JSON endpoint. A 204 is sent without a body.
struct Answer {
  int status = 200;
  Json body = Json::object();
};

inline constexpr const char* kRedirectUri = "kalvanotechnik://auth";
inline constexpr const char* kInstanceName = "Kalvano (lokálna inštancia)";

struct User {
  std::string email;
  std::string meno;
};

// What the consent page shows for a pending authorization request.
struct Consent {
  std::string ziadost;  // key of the pending request, carried by the form
  std::string zariadenie;
  std::string platforma;
  User user;
};

// What the session page shows.
struct PageInfo {
  std::string podpora_id;
  std::string zariadenie;
  std::string technik;
};

// "YYYY-MM-DD HH:MM:SS" in UTC.
std::string format_time(std::time_t t);
// Base64url without padding of `bytes` fresh random bytes.
std::string random_token(std::size_t bytes);
// Base64url without padding of the SHA-256 digest of the verifier's text.
std::string pkce_challenge(std::string_view verifier);
// application/x-www-form-urlencoded form of one value.
std::string form_encode(std::string_view value);
bool all_digits(std::string_view s, std::size_t count);

class Instance {
 public:
  // A session whose page has asked for its state and then stays silent for page_gone_after has
  // lost its page (the technician closed the window): it ends, as a real server notices a page
  // that went away.
  explicit Instance(bool auto_confirm = true,
                    std::chrono::seconds confirm_after = std::chrono::seconds(3),
                    std::chrono::milliseconds page_gone_after = std::chrono::seconds(10));

  // Forgets every token, code and change; seeds the demo sessions and devices again.
  void reset();
  // Base address for the session page links, e.g. "http://127.0.0.1:8787".
  void set_base(std::string base);
  void set_auto_confirm(bool on);
  // Registers a bearer token of the demo user; an empty argument makes a fresh one.
  std::string add_token(std::string token = {});

  // Sign-in.
  std::expected<Consent, std::string> authorize(
      const std::string& redirect_uri, const std::string& state, const std::string& challenge,
      const std::string& method, const std::string& zariadenie, const std::string& platforma);
  // Answers the redirect address for the technician's decision, or an error text.
  std::expected<std::string, std::string> decide(const std::string& ziadost, bool allow);
  Answer exchange(const Json& body);
  std::optional<User> user_for(const std::string& token) const;
  bool revoke(const std::string& token);

  // Technician's support endpoints (the caller checked the token).
  Answer open_by_code(const Json& body);
  Answer sessions();
  Answer end_by_technician(const std::string& id);
  Answer reopen(const std::string& id);
  Answer devices();
  Answer connect_device(std::uint64_t tid);
  Answer revoke_device(std::uint64_t tid);

  // The session page and its polling.
  std::optional<PageInfo> page(const std::string& key, const std::string& t);
  Answer page_status(const std::string& key, const std::string& t);
  Answer page_end(const std::string& key, const std::string& t);

  // What the client's side does.
  Answer client_end(const std::string& id, const std::string& dovod);
  Answer client_confirm(const std::string& id);

 private:
  struct Session {
    std::int64_t id = 0;
    std::string podpora_id;
    std::optional<std::string> zariadenie;
    std::optional<std::string> technik;
    std::optional<std::string> kto;
    std::time_t zaciatok = 0;
    std::optional<std::time_t> koniec;
    std::optional<std::time_t> potvrdene;
    std::optional<std::string> dovod;
    bool vlastna = true;
    std::string key;    // path of the session page
    std::string token;  // page token in the link
    std::time_t plati = 0;
    // When the session page last asked for its state; none before its first question.
    std::optional<std::chrono::steady_clock::time_point> page_seen;
    bool running() const { return !koniec; }
  };
  struct Device {
    std::uint64_t id = 0;
    std::string podpora_id;
    std::optional<std::string> zariadenie;
    bool online = false;
    std::string rozsah;
    std::optional<std::string> firma;
    bool vlastny = false;
    std::optional<std::string> technik;
    std::optional<std::time_t> posledne;
    bool smie_pripojit = false;
  };
  struct PendingRequest {
    std::string state, challenge, zariadenie, platforma;
    std::time_t expires = 0;
  };
  struct Code {
    std::string challenge, redirect_uri;
    bool used = false;
    std::time_t expires = 0;
  };

  void seed_locked();
  void refresh_locked();
  Session& start_session_locked(const std::string& podpora_id, const std::string& zariadenie,
                                bool confirmed);
  Json open_response_locked(const Session& s) const;
  Session* running_locked(const std::string& podpora_id);
  Session* by_page_locked(const std::string& key, const std::string& t);

  mutable std::mutex lock_;
  bool auto_confirm_;
  std::chrono::seconds confirm_after_;
  std::chrono::milliseconds page_gone_after_;
  std::string base_ = "http://127.0.0.1";
  User user_{"jana@kalvano.example", "Jana Nováková"};
  std::map<std::string, User> tokens_;
  std::map<std::string, PendingRequest> pending_;
  std::map<std::string, Code> codes_;
  std::vector<Session> sessions_;
  std::vector<Device> devices_;
  std::int64_t next_session_id_ = 1;
};

}  // namespace kalvano_dev
