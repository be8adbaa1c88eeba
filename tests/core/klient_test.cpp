// The HTTP client against real servers on 127.0.0.1: requests, redirects, decoding, TLS trust.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "support/answer_server.hpp"
#include "support/klient_seam.hpp"
#include "support/recording_proxy.hpp"
#include "support/test_app.hpp"
#include "support/tls_servers.hpp"
#include "tls/klient.hpp"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// The system's proxy settings come from the environment here: GIO's resolver that reads it,
// chosen before the first request, and no proxy of the machine running the tests.
const bool kProxyZProstredia = [] {
  setenv("GIO_USE_PROXY_RESOLVER", "libproxy", 1);
  unsetenv("XDG_CURRENT_DESKTOP");
  for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                        "ALL_PROXY", "no_proxy", "NO_PROXY"})
    unsetenv(v);
  return true;
}();

// Names a proxy in the standard environment variables for the life of the object.
class ProxyVProstredi {
 public:
  ProxyVProstredi(const std::string& http, const std::string& https) {
    if (!http.empty()) setenv("http_proxy", http.c_str(), 1);
    if (!https.empty()) setenv("https_proxy", https.c_str(), 1);
  }
  ~ProxyVProstredi() {
    unsetenv("http_proxy");
    unsetenv("https_proxy");
  }
};

// ---- servers ----

// A cpp-httplib server on 127.0.0.1 (plain or TLS), stopped when it goes out of scope.
using Server = testing_support::TestServer;
using testing_support::openssl;
using testing_support::OpensslServer;

struct Pki : testing_support::Pki {
  // The certificate's notBefore, in Unix seconds.
  std::int64_t vydany(const std::string& n) const {
    const std::string text = pem(n);
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    X509* c = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!c) throw std::runtime_error(n + " is not a PEM certificate");
    std::tm t{};
    const int ok = ASN1_TIME_to_tm(X509_get0_notBefore(c), &t);
    X509_free(c);
    if (ok != 1) throw std::runtime_error(n + ": unreadable notBefore");
    return timegm(&t);
  }
};

std::string chyba_alebo_telo(const std::expected<tls::Odpoved, tls::Zlyhanie>& r) {
  return r ? "status " + std::to_string(r->status) + ": " + r->telo : "chyba: " + r.error().popis;
}

// ---- plain http ----

struct Zaznam {
  std::string metoda, ua, accept, autorizacia, typ, dlzka, telo;
  bool ma_autorizaciu = false, ma_typ = false;
};

TEST(Klient, PoziadavkyNesuHlavickyATeloAVraciaStatus) {
  auto srv = Server::http();
  std::mutex m;
  Zaznam z;
  auto h = [&](const httplib::Request& q, httplib::Response& r) {
    std::lock_guard l(m);
    z = {q.method,
         q.get_header_value("User-Agent"),
         q.get_header_value("Accept"),
         q.get_header_value("Authorization"),
         q.get_header_value("Content-Type"),
         q.get_header_value("Content-Length"),
         q.body,
         q.has_header("Authorization"),
         q.has_header("Content-Type")};
    r.status = std::atoi(q.matches[1].str().c_str());
    r.set_content("odpoveď", "text/plain");
  };
  (*srv)->Get("/s/(\\d+)", h);
  (*srv)->Post("/s/(\\d+)", h);
  (*srv)->Delete("/s/(\\d+)", h);

  struct Pripad {
    tls::Poziadavka p;
    int status;
    const char* typ;  // nullptr: no content type expected
    const char* dlzka;
  };
  const Pripad pripady[] = {
      {{"GET", "", std::nullopt, std::nullopt}, 200, nullptr, ""},
      {{"GET", "", "tok-1", std::nullopt}, 401, nullptr, ""},
      {{"POST", "", "tok-2", R"({"id":"123"})"}, 201, "application/json", "12"},
      {{"POST", "", "tok-3", std::nullopt}, 204, nullptr, "0"},
      {{"DELETE", "", "", std::nullopt}, 404, nullptr, ""},
  };
  for (const auto& c : pripady) {
    SCOPED_TRACE(c.p.metoda + " " + std::to_string(c.status));
    tls::Poziadavka p = c.p;
    p.url = srv->url("127.0.0.1", "/s/" + std::to_string(c.status));
    auto r = tls::klient().posli(p);
    ASSERT_TRUE(r) << r.error().popis;
    EXPECT_EQ(r->status, c.status);
    if (c.status != 204) {
      EXPECT_EQ(r->telo, "odpoveď");
    }
    std::lock_guard l(m);
    EXPECT_EQ(z.metoda, c.p.metoda);
    EXPECT_EQ(z.ua, "Ornivo-Zuvevor/0.2.2 (linux)");
    EXPECT_EQ(z.accept, "*/*");
    EXPECT_EQ(z.ma_autorizaciu, c.p.token.has_value());
    if (c.p.token) {
      // Trailing blanks are not part of a header value on the wire.
      std::string ocakavana = "Bearer " + *c.p.token;
      while (ocakavana.ends_with(' ')) ocakavana.pop_back();
      EXPECT_EQ(z.autorizacia, ocakavana);
    }
    EXPECT_EQ(z.ma_typ, c.typ != nullptr);
    if (c.typ) {
      EXPECT_EQ(z.typ, c.typ);
    }
    EXPECT_EQ(z.dlzka, c.dlzka);
    EXPECT_EQ(z.telo, c.p.json.value_or(""));
  }
  EXPECT_EQ(tls::user_agent(), "Ornivo-Zuvevor/0.2.2 (linux)");
}

TEST(Klient, TokenSoZlomomRiadkuSaNeposle) {
  auto srv = Server::http();
  std::atomic<int> poziadavky = 0;
  (*srv)->Get("/", [&](const httplib::Request&, httplib::Response&) { ++poziadavky; });
  for (const char* token : {"a\r\nX-Vlozena: 1", "a\nb", "a\rb"}) {
    auto r = tls::klient().posli({"GET", srv->url("127.0.0.1", "/"), token});
    EXPECT_FALSE(r) << chyba_alebo_telo(r);
  }
  EXPECT_EQ(poziadavky, 0);
}

TEST(Klient, PresmerovaniaNajviacDesat) {
  auto srv = Server::http();
  (*srv)->Get("/r/(\\d+)", [](const httplib::Request& q, httplib::Response& r) {
    int n = std::atoi(q.matches[1].str().c_str());
    if (n == 0) {
      r.set_content("cieľ", "text/plain; charset=utf-8");
    } else {
      r.set_redirect("/r/" + std::to_string(n - 1), 302);
    }
  });
  auto desat = tls::klient().posli({"GET", srv->url("127.0.0.1", "/r/10")});
  ASSERT_TRUE(desat) << desat.error().popis;
  EXPECT_EQ(desat->telo, "cieľ");
  auto jedenast = tls::klient().posli({"GET", srv->url("127.0.0.1", "/r/11")});
  ASSERT_FALSE(jedenast) << chyba_alebo_telo(jedenast);
  EXPECT_NE(jedenast.error().popis.find("redirect"), std::string::npos) << jedenast.error().popis;
}

TEST(Klient, TeloSaDekodujePodlaZnakovejSady) {
  struct Pripad {
    std::string typ, surove, ocakavane;
  };
  const std::vector<Pripad> pripady = {
      {"text/plain; charset=ISO-8859-2",
       "\xAE"
       "lt\xFD k\xF4\xF2 \xE8\xED\xBE"
       "e",
       "Žltý kôň číže"},
      {"text/html; Charset=\"windows-1250\"",
       "\x9A"
       "a\x9D",
       "šať"},
      {"application/json",
       "a\xFF"
       "b\xC3",
       "a\uFFFD"
       "b\uFFFD"},
      {"application/json; charset=utf-8", "\xE2\x82\xAC \xED\xA0\x80!", "€ \uFFFD\uFFFD\uFFFD!"},
      {"application/json", "\xF0\x9F\x98 \xE2\x82", "\uFFFD \uFFFD"},
      {"text/plain; charset=x-neznama", "ok \xC5\xA1", "ok š"},
      {"text/plain; charset=ISO-8859-2", "", ""},
  };
  auto srv = Server::http();
  std::mutex m;
  Pripad aktualny;
  (*srv)->Get("/", [&](const httplib::Request&, httplib::Response& r) {
    std::lock_guard l(m);
    r.set_content(aktualny.surove, aktualny.typ.c_str());
  });
  for (const auto& c : pripady) {
    SCOPED_TRACE(c.typ);
    {
      std::lock_guard l(m);
      aktualny = c;
    }
    auto r = tls::klient().posli({"GET", srv->url("127.0.0.1", "/")});
    ASSERT_TRUE(r) << r.error().popis;
    EXPECT_EQ(r->telo, c.ocakavane);
  }
}

// ---- limits of an answer ----

// A body past the cap stops the transfer while it arrives: the server is left with the rest.
TEST(Klient, TeloNadLimitSaZastaviPocasPrenosu) {
  constexpr std::size_t kKiB = 1024, kMiB = 1024 * 1024;
  constexpr std::size_t kVelke = 256 * kMiB;  // never sent whole to a client that keeps its cap
  struct Pripad {
    const char* nazov;
    std::string cesta;
    std::size_t max_telo;  // 0: the default
    std::size_t dlzka;     // of the body the client keeps when it succeeds; 0: it fails
    std::string chyba;
  };
  const Pripad pripady[] = {
      {"announced at the cap", "/dlzka/65536", 64 * kKiB, 64 * kKiB, ""},
      {"announced one byte over", "/dlzka/65537", 64 * kKiB, 0,
       "Odpoveď servera je väčšia ako 64 KiB"},
      {"announced huge", "/dlzka/" + std::to_string(kVelke), 64 * kKiB, 0,
       "Odpoveď servera je väčšia ako 64 KiB"},
      {"streamed without a length", "/prud", 64 * kKiB, 0, "Odpoveď servera je väčšia ako 64 KiB"},
      {"streamed, the default cap", "/prud", 0, 0, "Odpoveď servera je väčšia ako 8 MiB"},
      {"an odd cap", "/prud", 1000, 0, "Odpoveď servera je väčšia ako 1000 B"},
  };
  for (const auto& c : pripady) {
    SCOPED_TRACE(c.nazov);
    std::atomic<std::size_t> poslane = 0;
    const std::string kus(64 * kKiB, 'x');
    {
      auto srv = Server::http();
      (*srv)->Get("/dlzka/(\\d+)", [&](const httplib::Request& q, httplib::Response& r) {
        const std::size_t n = std::stoull(q.matches[1].str());
        r.set_content_provider(n, "text/plain", [&](size_t od, size_t dlzka, httplib::DataSink& sink) {
          (void)od;
          const std::size_t k = std::min(dlzka, kus.size());
          if (!sink.write(kus.data(), k)) return false;
          poslane += k;
          return true;
        });
      });
      (*srv)->Get("/prud", [&](const httplib::Request&, httplib::Response& r) {
        r.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
          if (poslane >= kVelke) {
            sink.done();
            return true;
          }
          if (!sink.write(kus.data(), kus.size())) return false;
          poslane += kus.size();
          return true;
        });
      });
      tls::Poziadavka p{"GET", srv->url("127.0.0.1", c.cesta)};
      if (c.max_telo) p.max_telo = c.max_telo;
      auto r = tls::klient().posli(p);
      if (c.dlzka) {
        ASSERT_TRUE(r) << r.error().popis;
        EXPECT_EQ(r->telo.size(), c.dlzka);
      } else {
        ASSERT_FALSE(r) << chyba_alebo_telo(r);
        EXPECT_EQ(r.error().text, c.chyba);
      }
    }  // the server has finished every answer once it is gone
    // What socket buffers hold at most, far below the whole body.
    if (!c.dlzka) {
      EXPECT_LT(poslane.load(), 64 * kMiB);
    }
  }
}

TEST(Klient, HlavickyMajuLimit) {
  struct Pripad {
    const char* nazov;
    int pocet;
    std::size_t dlzka;  // of each header value
    std::string chyba;  // "" for success
  };
  const Pripad pripady[] = {
      {"usual", 30, 100, ""},
      {"too many", 300, 10, "Odpoveď servera má viac ako 200 hlavičiek"},
      {"too large together", 20, 4000, "Hlavičky odpovede servera sú väčšie ako 64 KiB"},
      {"one too large", 1, 70000, "Hlavičky odpovede servera sú väčšie ako 64 KiB"},
  };
  auto srv = Server::http();
  std::mutex m;
  Pripad aktualny;
  (*srv)->Get("/", [&](const httplib::Request&, httplib::Response& r) {
    std::lock_guard l(m);
    for (int i = 0; i < aktualny.pocet; ++i)
      r.set_header("X-H" + std::to_string(i), std::string(aktualny.dlzka, 'h'));
    r.set_content("ok", "text/plain");
  });
  for (const auto& c : pripady) {
    SCOPED_TRACE(c.nazov);
    {
      std::lock_guard l(m);
      aktualny = c;
    }
    auto r = tls::klient().posli({"GET", srv->url("127.0.0.1", "/")});
    if (c.chyba.empty()) {
      ASSERT_TRUE(r) << r.error().popis;
      EXPECT_EQ(r->telo, "ok");
    } else {
      ASSERT_FALSE(r) << chyba_alebo_telo(r);
      EXPECT_EQ(r.error().text, c.chyba);
    }
  }
}

// ---- proxy ----

// A proxy variable must never see a request to this machine: a local instance's token would
// pass through it.
TEST(Klient, LoopbackNikdyCezProxy) {
  testing_support::AnswerServer proxy(200, "z proxy", "text/plain");
  testing_support::AnswerServer ciel(200, "priamo", "text/plain");
  const std::string port = std::to_string(ciel.port());
  const std::string zavrety = std::to_string(testing_support::closed_port());
  for (const char* v : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
    setenv(v, proxy.url().c_str(), 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");

  struct Pripad {
    std::string url;
    const char* no_proxy;  // nullptr: unset
    const char* telo;      // the answer when it must arrive; nullptr: it need not
    bool cez_proxy;
  };
  const Pripad pripady[] = {
      {"http://localhost:" + port + "/", nullptr, "priamo", false},
      {"http://LocalHost:" + port + "/", nullptr, "priamo", false},
      {"http://127.0.0.1:" + port + "/", nullptr, "priamo", false},
      {"http://localhost.:" + zavrety + "/", nullptr, nullptr, false},
      {"http://127.0.0.2:" + zavrety + "/", nullptr, nullptr, false},
      {"http://127.255.255.254:" + zavrety + "/", nullptr, nullptr, false},
      {"http://[::1]:" + zavrety + "/", nullptr, nullptr, false},
      {"http://[0:0:0:0:0:0:0:1]:" + zavrety + "/", nullptr, nullptr, false},
      {"https://localhost:" + zavrety + "/", nullptr, nullptr, false},
      // The user's own list adds to the rule and does not replace it.
      {"http://127.0.0.1:" + port + "/", "iny.example", "priamo", false},
      {"http://iny.example/", "iny.example", nullptr, false},
      {"http://127.0.0.1:" + port + "/", "*", "priamo", false},
      // Anything else goes where the user's variables say.
      {"http://vzdialeny.example/", nullptr, "z proxy", true},
      {"http://vzdialeny.example/", "iny.example", "z proxy", true},
  };
  for (const auto& c : pripady) {
    SCOPED_TRACE(c.url + " no_proxy=" + (c.no_proxy ? c.no_proxy : "(unset)"));
    if (c.no_proxy)
      setenv("no_proxy", c.no_proxy, 1);
    else
      unsetenv("no_proxy");
    const std::size_t pred = proxy.requests().size();
    auto r = tls::klient().posli({"GET", c.url, "tajny-token"});
    if (c.telo) {
      ASSERT_TRUE(r) << r.error().popis;
      EXPECT_EQ(r->telo, c.telo);
    }
    EXPECT_EQ(proxy.requests().size(), pred + (c.cez_proxy ? 1 : 0));
  }
  for (const char* v :
       {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "no_proxy"})
    unsetenv(v);
}

TEST(Klient, BezProxyPridavaZoznamPouzivatela) {
  const struct {
    const char* dalsie;
    const char* vysledok;
  } pripady[] = {
      {"", "localhost,127.0.0.0/8,::1"},
      {" \t", "localhost,127.0.0.0/8,::1"},
      {"a.example,.b.example", "localhost,127.0.0.0/8,::1,a.example,.b.example"},
      {"*", "*"},
      {" * ", "*"},
  };
  for (const auto& c : pripady) EXPECT_EQ(tls::bez_proxy(c.dalsie), c.vysledok) << c.dalsie;
}

TEST(Klient, NedostupnyServerJeChybaSPopisom) {
  auto r = tls::klient().posli(
      {"GET", "http://127.0.0.1:" + std::to_string(testing_support::closed_port()) + "/"});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().popis.empty());
}

// ---- TLS ----

class KlientTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new Pki;
    pki_->koren("koren-a");
    pki_->koren("koren-b");
    pki_->list("server", "koren-a");
    pki_->sam_podpisany("sam");
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  static tls::Klient seam(const std::string& koren, std::string pripona = {},
                          std::int64_t neverit_po = 0, int port = 0) {
    std::vector<std::string> adresy;
    for (const char* h : {"kamu.test.tr", "kamu.test", "inde.test"})
      if (port != 0) adresy.push_back(std::string(h) + ":" + std::to_string(port) + ":127.0.0.1");
    return tls::KlientTestSeam::s_korenmi({{pki_->pem(koren), std::move(pripona), neverit_po}},
                                          adresy);
  }
  static std::unique_ptr<Server> https(const std::string& list) {
    auto srv = Server::https(pki_->p(list + ".pem"), pki_->p(list + ".key"));
    (*srv)->Get("/ok", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("dôverné", "text/plain");
    });
    return srv;
  }
  static inline Pki* pki_ = nullptr;
};

TEST_F(KlientTls, DoveraLenVlastnymKorenomSJehoObmedzeniami) {
  auto srv = https("server");
  auto sam = https("sam");
  const int port = srv->port;
  (*srv)->Get("/na-ip", [port](const httplib::Request&, httplib::Response& r) {
    r.set_redirect("https://127.0.0.1:" + std::to_string(port) + "/ok", 302);
  });
  // Distrust dates around the second the leaf was issued: issued after the date is refused, at
  // or before it is accepted.
  const std::int64_t vydany = pki_->vydany("server");
  const tls::Klient produkcia = tls::klient();
  const tls::Klient a = seam("koren-a", {}, 0, port);
  const tls::Klient b = seam("koren-b", {}, 0, port);
  const tls::Klient a_tr = seam("koren-a", ".tr", 0, port);
  const tls::Klient a_neskoro = seam("koren-a", {}, vydany - 1, port);
  const tls::Klient a_v_den = seam("koren-a", {}, vydany, port);
  const tls::Klient a_vcas = seam("koren-a", {}, vydany + 1, port);
  const tls::Klient a_davno = seam("koren-a", {}, vydany - 400 * 86400, port);
  // The date binds only its own root.
  const tls::Klient a_a_b_neskoro = tls::KlientTestSeam::s_korenmi(
      {{pki_->pem("koren-a"), {}, 0}, {pki_->pem("koren-b"), {}, vydany - 1}});

  struct Pripad {
    const char* nazov;
    const tls::Klient* klient;
    const Server* server;
    const char* host;
    const char* cesta;
    bool ok;
  };
  const Pripad pripady[] = {
      {"built-in anchors refuse a test root", &produkcia, srv.get(), "127.0.0.1", "/ok", false},
      {"built-in anchors refuse a self-signed server", &produkcia, sam.get(), "127.0.0.1", "/ok",
       false},
      {"test root accepted on an address", &a, srv.get(), "127.0.0.1", "/ok", true},
      {"test root accepted on a name", &a, srv.get(), "localhost", "/ok", true},
      {"host name not in the certificate", &a, srv.get(), "inde.test", "/ok", false},
      {"another root refused", &b, srv.get(), "127.0.0.1", "/ok", false},
      {".tr root on a host under .tr", &a_tr, srv.get(), "kamu.test.tr", "/ok", true},
      {".tr root on a host elsewhere", &a_tr, srv.get(), "kamu.test", "/ok", false},
      {".tr root on localhost", &a_tr, srv.get(), "localhost", "/ok", false},
      {".tr root on an IP address", &a_tr, srv.get(), "127.0.0.1", "/ok", false},
      {".tr root after a redirect to an IP address", &a_tr, srv.get(), "kamu.test.tr", "/na-ip",
       false},
      {"leaf issued a second after the distrust date", &a_neskoro, srv.get(), "127.0.0.1", "/ok",
       false},
      {"leaf issued long after the distrust date", &a_davno, srv.get(), "localhost", "/ok", false},
      {"leaf issued at the distrust date", &a_v_den, srv.get(), "127.0.0.1", "/ok", true},
      {"leaf issued a second before the distrust date", &a_vcas, srv.get(), "127.0.0.1", "/ok",
       true},
      {"distrust date of another root", &a_a_b_neskoro, srv.get(), "127.0.0.1", "/ok", true},
  };
  for (const auto& c : pripady) {
    SCOPED_TRACE(c.nazov);
    auto r = c.klient->posli({"GET", c.server->url(c.host, c.cesta, true)});
    EXPECT_EQ(r.has_value(), c.ok) << chyba_alebo_telo(r);
    if (c.ok && r) {
      EXPECT_EQ(r->telo, "dôverné");
    }
  }
}

// Once a request starts on https, its body and its answer never travel in clear.
TEST_F(KlientTls, ZHttpsLenNaHttps) {
  auto srv = https("server");
  auto ciste = Server::http();
  std::atomic<int> v_cistom = 0;
  std::atomic<int> v_tls = 0;
  auto h = [&](const httplib::Request& q, httplib::Response& r) {
    ++v_cistom;
    r.set_content("v čistom: " + q.body, "text/plain");
  };
  (*ciste)->Get("/ciel", h);
  (*ciste)->Post("/ciel", h);
  (*ciste)->Post("/na-https", [&](const httplib::Request&, httplib::Response& r) {
    r.set_redirect(srv->url("localhost", "/ciel", true), 307);
  });
  (*srv)->Post("/ciel", [&](const httplib::Request& q, httplib::Response& r) {
    ++v_tls;
    r.set_content("v tls: " + q.body, "text/plain");
  });
  for (const char* kod : {"301", "302", "303", "307", "308"})
    (*srv)->Post(std::string("/na-http-") + kod, [&, kod](const httplib::Request&, httplib::Response& r) {
      r.set_redirect(ciste->url("127.0.0.1", "/ciel"), std::atoi(kod));
    });
  (*srv)->Post("/na-https", [&](const httplib::Request&, httplib::Response& r) {
    r.set_redirect(srv->url("127.0.0.1", "/ciel", true), 307);
  });

  const tls::Klient a = seam("koren-a");
  for (const char* kod : {"301", "302", "303", "307", "308"}) {
    SCOPED_TRACE(kod);
    auto r = a.posli({"POST", srv->url("localhost", std::string("/na-http-") + kod, true),
                      "tajny-token", R"({"kod":"123456"})"});
    ASSERT_FALSE(r) << chyba_alebo_telo(r);
    EXPECT_EQ(r.error().text, "Presmerovanie z https na nezabezpečenú adresu odmietnuté");
  }
  EXPECT_EQ(v_cistom, 0);

  // https to https, and http up to https, go on.
  auto r = a.posli({"POST", srv->url("localhost", "/na-https", true), "t", R"({"a":1})"});
  ASSERT_TRUE(r) << r.error().popis;
  EXPECT_EQ(r->telo, R"(v tls: {"a":1})");
  r = a.posli({"POST", ciste->url("127.0.0.1", "/na-https"), "t", R"({"b":2})"});
  ASSERT_TRUE(r) << r.error().popis;
  EXPECT_EQ(r->telo, R"(v tls: {"b":2})");
  EXPECT_EQ(v_tls, 2);
}

TEST_F(KlientTls, SystemoveUloziskoNehraRolu) {
  auto srv = https("server");
  const fs::path dir = pki_->p("certs");
  fs::create_directories(dir);
  fs::copy_file(pki_->p("koren-a.pem"), dir / "koren.pem", fs::copy_options::overwrite_existing);
  openssl("rehash " + dir.string());
  const std::string subor = pki_->p("koren-a.pem").string();
  setenv("SSL_CERT_FILE", subor.c_str(), 1);
  setenv("SSL_CERT_DIR", dir.c_str(), 1);
  setenv("CURL_CA_BUNDLE", subor.c_str(), 1);
  auto r = tls::klient().posli({"GET", srv->url("127.0.0.1", "/ok", true)});
  unsetenv("SSL_CERT_FILE");
  unsetenv("SSL_CERT_DIR");
  unsetenv("CURL_CA_BUNDLE");
  EXPECT_FALSE(r) << chyba_alebo_telo(r);
}

TEST_F(KlientTls, LenTls12AVyssie) {
  struct Pripad {
    std::vector<std::string> volby;
    bool ok;
  };
  // TLS 1.1 needs security level 0 in this OpenSSL.
  const Pripad pripady[] = {
      {{"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, false},
      {{"-tls1_2"}, true},
      {{"-tls1_3"}, true},
  };
  const tls::Klient a = seam("koren-a");
  for (const auto& c : pripady) {
    SCOPED_TRACE(c.volby.front());
    OpensslServer srv(pki_->p("server.pem"), pki_->p("server.key"), c.volby);
    ASSERT_NE(srv.port, 0) << srv.log;
    auto r = a.posli({"GET", "https://127.0.0.1:" + std::to_string(srv.port) + "/"});
    EXPECT_EQ(r.has_value(), c.ok) << chyba_alebo_telo(r);
    if (r) {
      EXPECT_EQ(r->status, 200);
    }
  }
}

// ---- transport failures in words ----

TEST_F(KlientTls, ZlyhaniaPomenujuServerAZachovajuPopisKniznice) {
  auto sam = https("sam");
  auto plain = Server::http();
  testing_support::RecordingProxy odmieta({.refuse_connect = true});
  const int zavrety = testing_support::closed_port();
  const std::string z = std::to_string(zavrety);
  const std::string sam_port = std::to_string(sam->port);
  const std::string plain_port = std::to_string(plain->port);
  const std::string proxy_port = std::to_string(odmieta.port());
  struct Pripad {
    const char* nazov;
    std::string url;
    std::string http_proxy, https_proxy;
    tls::Druh druh;
    std::string text;
    const char* v_popise;  // part of libcurl's own text
  };
  const Pripad pripady[] = {
      {"nothing listens", "http://127.0.0.1:" + z + "/api", "", "", tls::Druh::spojenie,
       "k serveru 127.0.0.1:" + z + " sa nedá pripojiť", "Failed to connect"},
      {"name not found", "https://nenajdeny.invalid/api", "", "", tls::Druh::nazov,
       "server nenajdeny.invalid sa nenašiel (zlá adresa alebo DNS)", "resolve"},
      {"no TLS on the other side", "https://127.0.0.1:" + plain_port + "/", "", "",
       tls::Druh::tls, "zabezpečené spojenie so serverom 127.0.0.1:" + plain_port + " zlyhalo",
       "SSL"},
      {"certificate not trusted", "https://127.0.0.1:" + sam_port + "/ok", "", "",
       tls::Druh::certifikat, "certifikát servera 127.0.0.1:" + sam_port + " nie je dôveryhodný",
       "certificate"},
      {"proxy refuses the way", "https://instancia.test/api", "", odmieta.url(), tls::Druh::proxy,
       "proxy server 127.0.0.1:" + proxy_port + " odmietol spojenie so serverom instancia.test",
       "403"},
      {"proxy not there", "http://instancia.test/api", "http://127.0.0.1:" + z, "",
       tls::Druh::proxy, "proxy server 127.0.0.1:" + z + " je nedostupný", "127.0.0.1"},
  };
  for (const auto& c : pripady) {
    SCOPED_TRACE(c.nazov);
    ProxyVProstredi proxy(c.http_proxy, c.https_proxy);
    auto r = tls::klient().posli({"GET", c.url});
    ASSERT_FALSE(r) << chyba_alebo_telo(r);
    EXPECT_EQ(r.error().druh, c.druh) << r.error().text << " / " << r.error().popis;
    EXPECT_EQ(r.error().text, c.text);
    EXPECT_NE(r.error().popis.find(c.v_popise), std::string::npos) << r.error().popis;
  }
}

// ---- proxy ----

// The proxy named by the system carries every request to a remote host; loopback addresses
// never go through it, and without a proxy the request goes direct.
TEST(KlientProxy, CestaPodlaNastaveniaSystemu) {
  testing_support::RecordingProxy proxy;
  testing_support::AnswerServer lokalny(200, "{\"priamo\":true}");
  struct Pripad {
    const char* nazov;
    bool proxy;
    std::string url;
    std::optional<std::string> zaznam;  // the proxy's record of the request; none: not asked
    bool ok;
  };
  const Pripad pripady[] = {
      {"remote host through the proxy", true, "http://instancia.test/api/dalmero/podpora",
       "GET http://instancia.test/api/dalmero/podpora HTTP/1.1", true},
      {"loopback address direct", true, lokalny.url() + "/api", std::nullopt, true},
      {"localhost direct", true,
       "http://localhost:" + std::to_string(lokalny.port()) + "/api", std::nullopt, true},
      {"no proxy configured: direct", false, "http://instancia.test/api", std::nullopt, false},
  };
  for (const auto& c : pripady) {
    SCOPED_TRACE(c.nazov);
    const auto pred = proxy.requests().size();
    ProxyVProstredi env(c.proxy ? proxy.url() : "", c.proxy ? proxy.url() : "");
    auto r = tls::klient().posli({"GET", c.url});
    EXPECT_EQ(r.has_value(), c.ok) << chyba_alebo_telo(r);
    const auto po = proxy.requests();
    if (c.zaznam) {
      ASSERT_EQ(po.size(), pred + 1);
      EXPECT_EQ(po.back(), *c.zaznam);
      if (r) {
        EXPECT_EQ(r->telo, testing_support::RecordingProxy::kPage);
      }
    } else {
      EXPECT_EQ(po.size(), pred);
    }
  }
}

// An https proxy is the local network's device: its certificate is checked against the system's
// authorities. The instance behind it is still checked against the client's own anchors only,
// even when the system trusts the instance's authority.
TEST_F(KlientTls, HttpsProxyOverenySystemomInstanciaVlastnymiKorenmi) {
  pki_->list("proxy", "koren-b");
  auto srv = https("server");  // its authority: koren-a
  testing_support::RecordingProxy proxy({.tunnel_port = srv->port,
                                         .cert = pki_->p("proxy.pem").string(),
                                         .key = pki_->p("proxy.key").string()});
  write_file(pki_->p("oba.pem"), pki_->pem("koren-a") + pki_->pem("koren-b"));
  const fs::path prazdny = pki_->p("prazdny");
  fs::create_directories(prazdny);
  struct Pripad {
    const char* nazov;
    std::string system;  // the system's authorities (SSL_CERT_FILE)
    std::string koren;   // the client's own anchor
    bool ok;
    std::string text;
  };
  const std::string pp = std::to_string(proxy.port());
  const Pripad pripady[] = {
      {"proxy trusted by the system, instance by our anchor", "koren-b.pem", "koren-a", true, ""},
      {"instance trusted only by the system", "oba.pem", "koren-b", false,
       "certifikát servera kamu.test nie je dôveryhodný"},
      {"proxy not trusted by the system", "koren-a.pem", "koren-a", false,
       "certifikát proxy servera 127.0.0.1:" + pp + " nie je dôveryhodný"},
  };
  for (const auto& c : pripady) {
    SCOPED_TRACE(c.nazov);
    const std::string system = pki_->p(c.system).string();
    setenv("SSL_CERT_FILE", system.c_str(), 1);
    setenv("SSL_CERT_DIR", prazdny.c_str(), 1);
    const auto pred = proxy.requests().size();
    ProxyVProstredi env("", proxy.url());
    auto r = seam(c.koren).posli({"GET", "https://kamu.test/ok"});
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
    EXPECT_EQ(r.has_value(), c.ok) << chyba_alebo_telo(r);
    if (r) {
      EXPECT_EQ(r->telo, "dôverné");
    } else {
      EXPECT_EQ(r.error().text, c.text) << r.error().popis;
    }
    // The proxy saw the way to the instance, except where its own handshake failed.
    const auto po = proxy.requests();
    if (c.text.find("proxy") == std::string::npos) {
      ASSERT_EQ(po.size(), pred + 1);
      EXPECT_EQ(po.back(), "CONNECT kamu.test:443 HTTP/1.1");
    } else {
      EXPECT_EQ(po.size(), pred);
    }
  }
}

// Slow by design: waits out the client's whole 20-second limit once.
TEST(KlientCasovyLimit, PomalyServerKonciPoDvadsiatichSekundach) {
  auto srv = Server::http();
  (*srv)->Get("/pomaly", [](const httplib::Request&, httplib::Response& r) {
    r.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
      // One byte now and then, for longer than the limit; stops once the client has gone.
      for (int i = 0; i < 300 && sink.is_writable(); ++i) {
        if (!sink.write("x", 1)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      sink.done();
      return true;
    });
  });
  auto r = tls::klient().posli({"GET", srv->url("127.0.0.1", "/pomaly")});
  ASSERT_FALSE(r) << chyba_alebo_telo(r);
  EXPECT_EQ(r.error().druh, tls::Druh::cas);
  EXPECT_EQ(r.error().text, "server 127.0.0.1:" + std::to_string(srv->port) + " neodpovedal do 20 s");
  EXPECT_NE(r.error().popis.find("timed out"), std::string::npos) << r.error().popis;
}

}  // namespace
