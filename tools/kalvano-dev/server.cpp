#include "server.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "instance.hpp"
#include "pages.hpp"

namespace kalvano_dev {

namespace {

using httplib::Request;
using httplib::Response;
using Handler = httplib::Server::Handler;

// Once the queue passes this many entries, the oldest recorded request is dropped, so a long run
// keeps memory bounded.
constexpr std::size_t kMaxRecorded = 5000;
// Upper bound for a hook's delay_ms, which is two minutes.
constexpr int kMaxDelayMs = 120000;
constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kHtmlType = "text/html; charset=utf-8";

// Serializes compactly and replaces invalid UTF-8 instead of throwing, so a reply with bad bytes
// in a string still goes out.
std::string dump(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Lower-cases byte by byte; the cast to unsigned char keeps tolower defined for bytes above 127.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A 204 answer sets only the status, with no body or content type.
void send(Response& res, const Answer& a) {
  res.status = a.status;
  if (a.status == 204) return;
  res.set_content(dump(a.body), kJsonType);
}

void send_error(Response& res, int status, const std::string& text) {
  send(res, Answer{status, Json{{"statusMessage", text}}});
}

void send_page(Response& res, int status, std::string html) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(std::move(html), kHtmlType);
}

// Parses without throwing: a malformed body gives a discarded value, which is not an object, so
// the is_object() and text() checks downstream reject it.
Json body_json(const Request& req) {
  return Json::parse(req.body, nullptr, false);
}

// The "Bearer " prefix is matched case-sensitively; any other scheme or a missing header gives an
// empty token, which signed_in rejects.
std::string bearer(const Request& req) {
  const std::string h = req.get_header_value("Authorization");
  constexpr std::string_view kScheme = "Bearer ";
  return h.starts_with(kScheme) ? h.substr(kScheme.size()) : std::string();
}

// Accepts only a whole string of decimal digits that fits in uint64; "", "12a" or an overflowing
// value give nullopt.
std::optional<std::uint64_t> parse_u64(const std::string& s) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Gives a value only when body is an object holding a string under key; a non-object body, a
// missing key or another type all give nullopt.
std::optional<std::string> text(const Json& body, const char* key) {
  if (!body.is_object() || !body.contains(key) || !body[key].is_string()) return std::nullopt;
  return body[key].get<std::string>();
}

// An overridden answer of one endpoint, set by a test.
struct Hook {
  std::string method;  // upper case, or "*" for any
  std::string path;    // exact, or a prefix when it ends with "*"
  int status = 0;      // 0: answer normally, after the delay
  std::string body;
  std::string content_type;
  // How long to wait before answering or before falling through to the normal handler, from 0 to
  // kMaxDelayMs.
  int delay_ms = 0;
  int times = 0;  // 0: until cleared
  bool matches(const Request& req) const {
    if (method != "*" && method != req.method) return false;
    if (path.ends_with('*'))
      return req.path.starts_with(std::string_view(path).substr(0, path.size() - 1));
    return path == req.path;
  }
};

// Fields left out keep their defaults: any method, status 0, no delay, no body and times 0. The
// first invalid field stops parsing with a Slovak message.
std::expected<Hook, std::string> parse_hook(const Json& j) {
  if (!j.is_object()) return std::unexpected("Čaká sa objekt JSON");
  Hook h;
  auto path = text(j, "path");
  if (!path || !path->starts_with('/')) return std::unexpected("path musí byť text začínajúci /");
  h.path = *path;
  h.method = "*";
  if (j.contains("method")) {
    auto m = text(j, "method");
    if (!m || m->empty()) return std::unexpected("method musí byť text");
    h.method = *m;
    // The method is upper-cased so that "get" matches httplib's "GET".
    for (char& c : h.method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // A missing key leaves out unchanged and counts as success. The value is read as long long so
  // that a large number is range-checked before it is narrowed to int.
  auto integer = [&](const char* key, int lo, int hi, int& out) -> bool {
    if (!j.contains(key)) return true;
    if (!j[key].is_number_integer()) return false;
    const auto v = j[key].get<long long>();
    if (v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
  };
  // 0 is accepted and means a normal answer; 1 to 99 are rejected.
  if (!integer("status", 0, 599, h.status) || (h.status != 0 && h.status < 100)) {
    return std::unexpected("status musí byť 100 až 599 (0: bežná odpoveď)");
  }
  if (!integer("delay_ms", 0, kMaxDelayMs, h.delay_ms)) {
    return std::unexpected("delay_ms musí byť 0 až 120000");
  }
  if (!integer("times", 0, 1000000, h.times)) return std::unexpected("times musí byť 0 alebo viac");
  if (j.contains("body")) {
    const Json& b = j["body"];
    // A string body is sent as it is, and any other JSON value is serialized. For example, {"a":1}
    // and the string "[1]" get the JSON type, while the string "hi" does not parse, so it gets
    // text/plain.
    h.body = b.is_string() ? b.get<std::string>() : dump(b);
    const bool is_json = !b.is_string() || !Json::parse(h.body, nullptr, false).is_discarded();
    h.content_type = is_json ? kJsonType : "text/plain; charset=utf-8";
  }
  // An explicit content_type overrides the guessed type and is kept even when there is no body.
  if (j.contains("content_type")) {
    auto ct = text(j, "content_type");
    if (!ct) return std::unexpected("content_type musí byť text");
    h.content_type = *ct;
  }
  return h;
}

}  // namespace

// The name is lower-cased because record() stores lower-cased keys. The first match wins, and a
// missing header returns the same empty string as an empty one.
std::string RecordedRequest::header(std::string_view name) const {
  const std::string key = lower(name);
  for (const auto& [k, v] : headers) {
    if (k == key) return v;
  }
  return {};
}

// A repeated header keeps only its first value.
nlohmann::ordered_json RecordedRequest::to_json() const {
  Json h = Json::object();
  for (const auto& [k, v] : headers) {
    if (!h.contains(k)) h[k] = v;
  }
  return Json{{"method", method}, {"path", path}, {"query", query}, {"headers", h}, {"body", body}};
}

struct Server::Impl {
  // Routes are registered here so they exist before start() binds. The Instance gets auto_confirm,
  // a fixed three-second duration and page_gone_after.
  explicit Impl(Options o) : options(o), instance(o.auto_confirm, std::chrono::seconds(3), o.page_gone_after) { routes(); }

  Options options;
  Instance instance;
  httplib::Server http;
  std::thread thread;
  int port = 0;

  // This is mutable so that the const Server::requests() can lock it.
  mutable std::mutex record_lock;
  std::deque<RecordedRequest> recorded;

  std::mutex hook_lock;
  std::vector<Hook> hooks;

  std::mutex stop_lock;
  std::condition_variable stop_cv;
  // Guarded by stop_lock. stop() sets it so that delayed hooks stop waiting early.
  bool stopping = false;

  // Runs on httplib worker threads. The query is the raw target after its first '?', and only the
  // push and trim happen under record_lock.
  void record(const Request& req) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    if (auto q = req.target.find('?'); q != std::string::npos) r.query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) {
      // httplib adds the socket addresses as pseudo headers.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") {
        continue;
      }
      r.headers.emplace_back(lower(k), v);
    }
    r.body = req.body;
    std::lock_guard l(record_lock);
    recorded.push_back(std::move(r));
    // The buffer grows by at most one per push, so one pop keeps it at kMaxRecorded.
    if (recorded.size() > kMaxRecorded) recorded.pop_front();
  }

  // Applies the first matching hook; true when it answered the request.
  bool hooked(const Request& req, Response& res) {
    // The hook is copied out so hook_lock is not held during the delay.
    std::optional<Hook> hit;
    {
      std::lock_guard l(hook_lock);
      auto it = std::ranges::find_if(hooks, [&](const Hook& h) { return h.matches(req); });
      if (it == hooks.end()) return false;
      hit = *it;
      // A hook with times 2 answers twice: the count drops to 1 and then to 0, and the hook is
      // erased. A hook with times 0 is never counted down or erased.
      if (it->times > 0 && --it->times == 0) hooks.erase(it);
    }
    // The wait ends as soon as stopping is set, so stop() is not held up by requests delayed for
    // up to 120 s.
    if (hit->delay_ms > 0) {
      std::unique_lock l(stop_lock);
      stop_cv.wait_for(l, std::chrono::milliseconds(hit->delay_ms), [&] { return stopping; });
    }
    // A status-0 hook only adds a delay before the real handler answers, but it still uses up one
    // of its times.
    if (hit->status == 0) return false;
    res.status = hit->status;
    // 204 and 304 get no body. An empty body leaves the content unset.
    if (hit->status != 204 && hit->status != 304 && !hit->body.empty()) {
      res.set_content(hit->body, hit->content_type);
    }
    return true;
  }

  // An endpoint of the instance: recorded and open to hooks.
  Handler own(Handler h) {
    // Recording comes before hooks, so hooked requests still show up in /__test/requests.
    return [this, h = std::move(h)](const Request& req, Response& res) {
      record(req);
      if (hooked(req, res)) return;
      h(req, res);
    };
  }

  // An endpoint that needs a known bearer token.
  Handler signed_in(Handler h) {
    // Because this runs inside own(), a request with a bad token is still recorded, and hooks
    // still apply before the 401.
    return own([this, h = std::move(h)](const Request& req, Response& res) {
      const std::string token = bearer(req);
      if (token.empty() || !instance.user_for(token)) {
        send_error(res, 401, "Neplatné prihlásenie");
        return;
      }
      h(req, res);
    });
  }

  void routes();
  void control_routes();
};

void Server::Impl::routes() {
  // Sixteen worker threads serve requests, and each delayed hook keeps one of them blocked for its
  // delay.
  http.new_task_queue = [] { return new httplib::ThreadPool(16); };
  http.set_keep_alive_timeout(2);
  // httplib's default adds SO_REUSEPORT, with which a second instance would share a busy port.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // httplib refuses request bodies larger than 1 MiB.
  http.set_payload_max_length(1 << 20);
  // Any exception escaping a handler becomes a JSON 500 with a generic message.
  http.set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
    send_error(res, 500, "Chyba servera");
  });
  // A POST without a body may come without Content-Length, which httplib answers with 400 on
  // its own; such a request has an empty body.
  http.set_pre_routing_handler([](const Request& req, Response&) {
    if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
      // The const_cast is needed because the pre-routing hook receives the request as const.
      const_cast<Request&>(req).set_header("Content-Length", "0");
    }
    // Unhandled lets normal routing continue.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  if (options.log) {
    http.set_logger([](const Request& req, const Response& res) {
      // The path only: queries of the sign-in carry the state and the challenge.
      std::cerr << "kalvano-dev: " << req.method << ' ' << req.path << ' ' << res.status << '\n';
    });
  }

  http.Get("/", own([](const Request&, Response& res) { send_page(res, 200, home_page()); }));

  // Sign-in.
  http.Get("/mobil/prihlasenie", own([this](const Request& req, Response& res) {
             // A missing parameter reaches authorize as an empty string.
             auto p = [&](const char* k) { return req.get_param_value(k); };
             auto c =
                 instance.authorize(p("redirect_uri"), p("state"), p("code_challenge"),
                                    p("code_challenge_method"), p("zariadenie"), p("platforma"));
             if (!c) {
               send_page(res, 400, message_page("Prihlásenie sa nedá začať", c.error()));
               return;
             }
             send_page(res, 200, signin_page(*c));
           }));
  http.Post("/mobil/prihlasenie/povolit", own([this](const Request& req, Response& res) {
              // Any value other than "povolit", including a missing field, counts as a refusal.
              const bool allow = req.get_param_value("volba") == "povolit";
              auto to = instance.decide(req.get_param_value("ziadost"), allow);
              if (!to) {
                send_page(res, 400, message_page("Prihlásenie zlyhalo", to.error()));
                return;
              }
              res.set_redirect(*to, 302);
            }));
  http.Post("/api/mobil/token", own([this](const Request& req, Response& res) {
              send(res, instance.exchange(body_json(req)));
            }));
  http.Post("/api/hovory/odhlasit", signed_in([this](const Request& req, Response& res) {
              instance.revoke(bearer(req));
              send(res, Answer{});
            }));

  // Support sessions and permanent access.
  http.Get("/api/dalmero/podpora",
           signed_in([this](const Request&, Response& res) { send(res, instance.sessions()); }));
  http.Post("/api/dalmero/podpora", signed_in([this](const Request& req, Response& res) {
              send(res, instance.open_by_code(body_json(req)));
            }));
  http.Get("/api/dalmero/podpora/trvale",
           signed_in([this](const Request&, Response& res) { send(res, instance.devices()); }));
  // The (\d+) pattern lets only digits through, so a parse failure here means the number
  // overflowed uint64, and it is answered as a device that does not exist.
  auto by_tid = [this](auto fn) {
    return signed_in([this, fn](const Request& req, Response& res) {
      auto tid = parse_u64(req.matches[1]);
      if (!tid) {
        send_error(res, 404, "Zariadenie s trvalým prístupom neexistuje");
        return;
      }
      send(res, (instance.*fn)(*tid));
    });
  };
  http.Post(R"(/api/dalmero/podpora/trvale/(\d+)/pripoj)", by_tid(&Instance::connect_device));
  http.Post(R"(/api/dalmero/podpora/trvale/(\d+)/zrus)", by_tid(&Instance::revoke_device));
  http.Delete(R"(/api/dalmero/podpora/([^/]+))",
              signed_in([this](const Request& req, Response& res) {
                send(res, instance.end_by_technician(req.matches[1]));
              }));
  http.Post(R"(/api/dalmero/podpora/([^/]+)/znova)",
            signed_in([this](const Request& req, Response& res) {
              send(res, instance.reopen(req.matches[1]));
            }));

  // The session page.
  const std::string page = R"(/podpora/relacia/([A-Za-z0-9_-]+))";
  http.Get(page, own([this](const Request& req, Response& res) {
             auto info = instance.page(req.matches[1], req.get_param_value("t"));
             if (!info) {
               send_page(res, 404,
                         message_page("Relácia sa nenašla",
                                      "Odkaz na reláciu je neplatný alebo relácia neexistuje."));
               return;
             }
             send_page(res, 200, session_page(*info));
           }));
  http.Get(page + "/stav", own([this](const Request& req, Response& res) {
             // no-store keeps the polling page from ever seeing a cached status.
             res.set_header("Cache-Control", "no-store");
             send(res, instance.page_status(req.matches[1], req.get_param_value("t")));
           }));
  http.Post(page + "/ukoncit", own([this](const Request& req, Response& res) {
              send(res, instance.page_end(req.matches[1], req.get_param_value("t")));
            }));

  // This must run before the catch-all routes below; otherwise the ".*" patterns registered
  // earlier would take the /__test paths.
  control_routes();

  // Everything else.
  const Handler missing =
      own([](const Request&, Response& res) { send_error(res, 404, "Nenájdené"); });
  // Unknown paths are recorded and hookable like real endpoints, so a test can hook a path that
  // has no handler.
  http.Get(".*", missing);
  http.Post(".*", missing);
  http.Put(".*", missing);
  http.Patch(".*", missing);
  http.Delete(".*", missing);
}

// Test and demo controls: not recorded, not hooked.
void Server::Impl::control_routes() {
  auto ok = [](Response& res) { send(res, Answer{200, Json{{"ok", true}}}); };

  // New hooks are appended, and hooked() takes the first match, so an earlier hook wins over a
  // later one for the same request.
  http.Post("/__test/hook", [this, ok](const Request& req, Response& res) {
    auto h = parse_hook(body_json(req));
    if (!h) {
      send_error(res, 400, h.error());
      return;
    }
    std::lock_guard l(hook_lock);
    hooks.push_back(std::move(*h));
    ok(res);
  });
  http.Delete("/__test/hook", [this, ok](const Request&, Response& res) {
    std::lock_guard l(hook_lock);
    hooks.clear();
    ok(res);
  });
  // Hooks, the record and the instance are each cleared under their own lock, so the reset as a
  // whole is not atomic.
  http.Post("/__test/reset", [this, ok](const Request&, Response& res) {
    {
      std::lock_guard l(hook_lock);
      hooks.clear();
    }
    {
      std::lock_guard l(record_lock);
      recorded.clear();
    }
    instance.reset();
    ok(res);
  });
  http.Get("/__test/requests", [this](const Request&, Response& res) {
    Json list = Json::array();
    {
      std::lock_guard l(record_lock);
      // The response is built from a snapshot taken under the lock.
      for (const auto& r : recorded) list.push_back(r.to_json());
    }
    send(res, Answer{200, std::move(list)});
  });
  http.Delete("/__test/requests", [this, ok](const Request&, Response& res) {
    std::lock_guard l(record_lock);
    recorded.clear();
    ok(res);
  });
  http.Post("/__test/ukonci", [this](const Request& req, Response& res) {
    const Json body = body_json(req);
    auto id = text(body, "id");
    if (!id) {
      send_error(res, 400, "Chýba id");
      return;
    }
    // "dovod" is optional and defaults to a fixed Slovak reason.
    send(res, instance.client_end(*id, text(body, "dovod").value_or("Klient ukončil reláciu")));
  });
  http.Post("/__test/potvrd", [this](const Request& req, Response& res) {
    auto id = text(body_json(req), "id");
    if (!id) {
      send_error(res, 400, "Chýba id");
      return;
    }
    send(res, instance.client_confirm(*id));
  });
  http.Post("/__test/token", [this](const Request& req, Response& res) {
    const Json body = body_json(req);
    // A token that is not a string is rejected. A missing token reaches add_token as "".
    if (body.is_object() && body.contains("token") && !body["token"].is_string()) {
      send_error(res, 400, "token musí byť text");
      return;
    }
    send(res, Answer{200, Json{{"token", instance.add_token(text(body, "token").value_or(""))}}});
  });
  http.Post("/__test/nastavenia", [this, ok](const Request& req, Response& res) {
    const Json body = body_json(req);
    if (!body.is_object() || !body.contains("auto_potvrd") || !body["auto_potvrd"].is_boolean()) {
      send_error(res, 400, "Čaká sa {\"auto_potvrd\": true alebo false}");
      return;
    }
    instance.set_auto_confirm(body["auto_potvrd"].get<bool>());
    ok(res);
  });
  // Gives the same list as GET /api/dalmero/podpora, without a bearer token.
  http.Get("/__test/relacie",
           [this](const Request&, Response& res) { send(res, instance.sessions()); });
  http.Get("/__demo", [](const Request&, Response& res) { send_page(res, 200, demo_page()); });
}

Server::Server(Options options) : impl_(std::make_unique<Impl>(options)) {}

Server::~Server() {
  // Joins the listen thread before Impl is destroyed.
  stop();
}

int Server::start(int port) {
  if (impl_->thread.joinable()) throw std::runtime_error("server už beží");
  // Only ever the loopback interface: the stand-in has no real accounts.
  if (port == 0) {
    // Port 0 asks the system for a free port, and the chosen port is returned.
    port = impl_->http.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("nedá sa počúvať na 127.0.0.1");
  } else if (!impl_->http.bind_to_port("127.0.0.1", port)) {
    throw std::runtime_error("port " + std::to_string(port) + " na 127.0.0.1 je obsadený");
  }
  impl_->port = port;
  // The base URL is set before the listen thread starts, so links built by the instance carry the
  // real port.
  impl_->instance.set_base(base_url());
  {
    std::lock_guard l(impl_->stop_lock);
    // Cleared so that after a stop(), a restart does not end hook delays at once.
    impl_->stopping = false;
  }
  impl_->thread = std::thread([this] { impl_->http.listen_after_bind(); });
  // stop() is a no-op until the loop runs; wait for it so start/stop never race.
  for (int i = 0; i < 5000 && !impl_->http.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return port;
}

void Server::stop() {
  // With no running thread this returns at once, so a second call, such as from the destructor
  // after stop(), does nothing.
  if (!impl_->thread.joinable()) return;
  {
    std::lock_guard l(impl_->stop_lock);
    impl_->stopping = true;
  }
  impl_->stop_cv.notify_all();
  impl_->http.stop();
  impl_->thread.join();
}

int Server::port() const {
  return impl_->port;
}

std::string Server::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<RecordedRequest> Server::requests() const {
  std::lock_guard l(impl_->record_lock);
  // Returns a copy, so callers can read it while new requests are still being recorded.
  return {impl_->recorded.begin(), impl_->recorded.end()};
}

void Server::clear_requests() {
  std::lock_guard l(impl_->record_lock);
  impl_->recorded.clear();
}

// Does the same as POST /__test/reset.
void Server::reset() {
  {
    std::lock_guard l(impl_->hook_lock);
    impl_->hooks.clear();
  }
  clear_requests();
  impl_->instance.reset();
}

std::string Server::add_token(std::string token) {
  return impl_->instance.add_token(std::move(token));
}

}  // namespace kalvano_dev
