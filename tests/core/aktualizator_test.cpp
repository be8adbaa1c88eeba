// The updater component against the stand-in update server over real TLS on 127.0.0.1, with real
// minisign signatures and packages made at test time: the feed client's trust, protocol, limits
// and user agent; the download with its hash and progress; the whole check, download, verify and
// install of a bundle on disk; and when the running copy may update itself at all.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "aktualizacie.hpp"
#include "aktualizacie/aktualizacie.hpp"
#include "aktualizacie/aktualizator.hpp"
#include "aktualizacie/feed.hpp"
#include "aktualizacie/instalacia.hpp"
#include "lib/identita.hpp"
#include "platform/system.hpp"
#include "support/archiv.hpp"
#include "support/klient_seam.hpp"
#include "support/minisign.hpp"
#include "support/test_app.hpp"
#include "support/tls_servers.hpp"

namespace {

namespace fs = std::filesystem;
using aktualizacie::Konfiguracia;
using aktualizacie::Ponuka;
using kalvano_dev::UpdateOptions;
using kalvano_dev::UpdateServer;
using kalvano_dev::Vydanie;
using testing_support::MinisignKluc;
using testing_support::Pki;
using testing_support::Polozka;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

const std::string kUa = std::string("Velmor-aktualizacie/") + vz::kVerzia;

std::string manifest(const std::string& verzia) {
  return R"({"id_aplikacie":")" + std::string(vz::kAppId) + R"(","verzia":")" + verzia +
         R"(","platforma":")" + platform::kUpdatePlatform + R"("})";
}

std::vector<Polozka> bundle(const std::string& verzia, std::size_t vyplne = 0) {
  return {
      {"velmor-zuvevor/bin/velmor-zuvevor", 'f', "#!/bin/sh\necho " + verzia + "\n", 0755},
      {"velmor-zuvevor/manifest.json", 'f', manifest(verzia)},
      // Random bytes do not compress: the package is about as large as asked.
      {"velmor-zuvevor/share/data", 'f', [&] {
         std::string s(vyplne, '\0');
         randombytes_buf(s.data(), s.size());
         return s;
       }()},
  };
}

std::string chyba_alebo(const aktualizacie::VysledokKontroly& r) {
  if (!r) return "chyba: " + r.error();
  return *r ? "ponuka " + (*r)->verzia : "žiadna novšia";
}

class Aktualizator : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (sodium_init() < 0) std::abort();
    d_ = new Data;
    d_->pki.koren("iny-koren");
    d_->pki.list("server", "iny-koren");
    d_->pki.sam_podpisany("sam");
    const fs::path dir = d_->pki.dir.path() / "balicky";
    fs::create_directories(dir);
    write_file(dir / "v023.tar.gz", testing_support::tar_gz(bundle("0.2.3", 300000)));
    d_->kluc = std::make_unique<MinisignKluc>(d_->pki.dir.path());
    d_->kluc->podpis_suboru(dir / "v023.tar.gz");
    d_->balik = read_file(dir / "v023.tar.gz");
    d_->volby.balicky = dir;
    d_->volby.platforma = platform::kUpdatePlatform;
    d_->volby.stabilny = Vydanie{"0.2.3", "v023.tar.gz", "Opravy chýb", "2026-12-01T10:00:00Z",
                                 true};
    d_->volby.test = Vydanie{"0.2.2", "v023.tar.gz", "", "", nullptr};
  }
  static void TearDownTestSuite() {
    delete d_;
    d_ = nullptr;
  }
  void SetUp() override {
    server_ = std::make_unique<UpdateServer>(d_->volby);
    server_->start();
  }

  Konfiguracia konfiguracia() const {
    Konfiguracia k;
    k.verejny_kluc = d_->kluc->verejny();
    k.aktualna = vz::kVerzia;
    k.platforma = platform::kUpdatePlatform;
    k.id_aplikacie = vz::kAppId;
    const std::string pem = server_->root_pem();
    k.klient = [pem] { return tls::KlientTestSeam::s_korenmi({{pem}}); };
    k.stranka_stiahnutia = "velmor.example/stiahnut";
    return k;
  }
  std::string zdroj() const { return server_->base_url(); }

  struct Data {
    Pki pki;
    std::unique_ptr<MinisignKluc> kluc;
    std::string balik;
    UpdateOptions volby;
  };
  static inline Data* d_ = nullptr;
  std::unique_ptr<UpdateServer> server_;
};

TEST_F(Aktualizator, ZoznamVerziiLenCezTls13SVlastnouDoverou) {
  auto srv = testing_support::TestServer::https(d_->pki.p("server.pem"), d_->pki.p("server.key"));
  auto sam = testing_support::TestServer::https(d_->pki.p("sam.pem"), d_->pki.p("sam.key"));
  auto http = testing_support::TestServer::http();
  const std::string feed = R"({"version":"9.0.0","platforms":{")" +
                           std::string(platform::kUpdatePlatform) +
                           R"(":{"url":"https://127.0.0.1/b.tar.gz","signature":"x"}}})";
  for (auto* s : {srv.get(), sam.get(), http.get()}) {
    (**s).Get("/latest.json", [&](const httplib::Request&, httplib::Response& r) {
      r.set_content(feed, "application/json");
    });
    (**s).Get("/velky.json", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(std::string((1 << 20) + 1, ' '), "application/json");
    });
  }
  const int http_port = http->port;
  (*srv)->Get("/na-http", [http_port](const httplib::Request&, httplib::Response& r) {
    r.set_redirect("http://127.0.0.1:" + std::to_string(http_port) + "/latest.json", 302);
  });
  (*srv)->Get("/chyba", [](const httplib::Request&, httplib::Response& r) { r.status = 503; });

  const std::string pem_servera = d_->pki.pem("iny-koren");
  auto s_korenom = [&](const std::string& pem) {
    auto k = konfiguracia();
    k.klient = [pem] { return tls::KlientTestSeam::s_korenmi({{pem}}); };
    return k;
  };
  auto vlastne_kotvy = konfiguracia();
  vlastne_kotvy.klient = nullptr;

  struct Pripad {
    const char* nazov;
    Konfiguracia k;
    std::string url;
    const char* vysledok;  // "ponuka 9.0.0", or the start of the error
  };
  const Pripad pripady[] = {
      {"trusted root", s_korenom(pem_servera), srv->url("127.0.0.1", "/latest.json", true),
       "ponuka 9.0.0"},
      {"self-signed server", s_korenom(pem_servera), sam->url("127.0.0.1", "/latest.json", true),
       "chyba: zoznam verzií sa nedá načítať"},
      {"the application's own anchors", vlastne_kotvy,
       srv->url("127.0.0.1", "/latest.json", true), "chyba: zoznam verzií sa nedá načítať"},
      {"plain http", s_korenom(pem_servera), http->url("127.0.0.1", "/latest.json"),
       "chyba: adresa http://"},
      {"redirect to http", s_korenom(pem_servera), srv->url("127.0.0.1", "/na-http", true),
       "chyba: zoznam verzií sa nedá načítať"},
      {"feed over 1 MiB", s_korenom(pem_servera), srv->url("127.0.0.1", "/velky.json", true),
       "chyba: zoznam verzií sa nedá načítať"},
      {"server error", s_korenom(pem_servera), srv->url("127.0.0.1", "/chyba", true),
       "chyba: server aktualizácií odpovedal stavom 503"},
      {"not a URL", s_korenom(pem_servera), "https://", "chyba: neplatná adresa"},
  };
  for (const auto& c : pripady) {
    SCOPED_TRACE(c.nazov);
    auto r = aktualizacie::vytvor_aktualizator(c.k)->skontroluj(c.url);
    EXPECT_TRUE(chyba_alebo(r).starts_with(c.vysledok)) << chyba_alebo(r);
  }
  // The feed that was too large says so.
  auto velky = aktualizacie::vytvor_aktualizator(s_korenom(pem_servera))
                   ->skontroluj(srv->url("127.0.0.1", "/velky.json", true));
  ASSERT_FALSE(velky);
  EXPECT_NE(velky.error().find("väčšia ako 1"), std::string::npos) << velky.error();
}

TEST_F(Aktualizator, Tls12SaOdmieta) {
  struct Pripad {
    const char* volba;
    const char* vysledok;
  };
  // s_server -www answers HTML: reaching the feed check means the connection was accepted.
  const Pripad pripady[] = {{"-tls1_2", "chyba: zoznam verzií sa nedá načítať"},
                            {"-tls1_3", "chyba: zoznam verzií nie je objekt JSON"}};
  auto k = konfiguracia();
  const std::string pem = d_->pki.pem("iny-koren");
  k.klient = [pem] { return tls::KlientTestSeam::s_korenmi({{pem}}); };
  for (const auto& c : pripady) {
    SCOPED_TRACE(c.volba);
    testing_support::OpensslServer srv(d_->pki.p("server.pem"), d_->pki.p("server.key"),
                                       {c.volba});
    ASSERT_NE(srv.port, 0) << srv.log;
    auto r = aktualizacie::vytvor_aktualizator(k)->skontroluj("https://127.0.0.1:" +
                                                               std::to_string(srv.port) + "/");
    EXPECT_TRUE(chyba_alebo(r).starts_with(c.vysledok)) << chyba_alebo(r);
  }
}

TEST_F(Aktualizator, KontrolaStiahnutieOverenieAInstalacia) {
  TempDir dir;
  const fs::path balik = dir.path() / "velmor-zuvevor";
  write_file(balik / "bin/velmor-zuvevor", "#!/bin/sh\necho 0.2.2\n");
  fs::permissions(balik / "bin/velmor-zuvevor", fs::perms(0755));
  write_file(balik / "manifest.json", manifest("0.2.2"));
  auto k = konfiguracia();
  k.spustitelny = balik / "bin/velmor-zuvevor";
  auto a = aktualizacie::vytvor_aktualizator(k);

  // The test channel offers the running version: nothing newer.
  auto test = a->skontroluj(zdroj() + "/test/latest.json");
  EXPECT_EQ(chyba_alebo(test), "žiadna novšia");

  auto r = a->skontroluj(zdroj() + "/latest.json");
  ASSERT_TRUE(r && *r) << chyba_alebo(r);
  const Ponuka p = **r;
  EXPECT_EQ(p.verzia, "0.2.3");
  EXPECT_EQ(p.poznamky, "Opravy chýb");
  EXPECT_EQ(p.url, zdroj() + "/balicky/v023.tar.gz");
  EXPECT_EQ(p.feed["dolezita"], true);
  EXPECT_EQ(p.feed["pub_date"], "2026-12-01T10:00:00Z");

  ASSERT_TRUE(a->da_sa_aktualizovat());
  std::uint64_t prijate = 0;
  std::optional<std::uint64_t> celkom;
  auto b = a->stiahni(p, [&](std::uint64_t kus, std::optional<std::uint64_t> c) {
    prijate += kus;
    celkom = c;
  });
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->bajty, d_->balik);
  EXPECT_EQ(prijate, d_->balik.size());
  EXPECT_EQ(celkom, d_->balik.size());
  std::array<unsigned char, 64> h{};
  crypto_generichash_blake2b(h.data(), h.size(),
                             reinterpret_cast<const unsigned char*>(d_->balik.data()),
                             d_->balik.size(), nullptr, 0);
  EXPECT_EQ(b->blake2b, h);
  ASSERT_TRUE(a->over(p, *b));

  // Bytes that do not match their signature are not installed, even when handed over directly.
  auto zle = *b;
  zle.bajty[1000] ^= 0x01;
  crypto_generichash_blake2b(zle.blake2b.data(), zle.blake2b.size(),
                             reinterpret_cast<const unsigned char*>(zle.bajty.data()),
                             zle.bajty.size(), nullptr, 0);
  EXPECT_FALSE(a->instaluj(p, zle));
  EXPECT_EQ(read_file(balik / "manifest.json"), manifest("0.2.2"));

  auto ok = a->instaluj(p, *b);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(read_file(balik / "manifest.json"), manifest("0.2.3"));
  EXPECT_EQ(read_file(balik / "bin/velmor-zuvevor"), "#!/bin/sh\necho 0.2.3\n");
  EXPECT_EQ(a->spustitelny(), balik / "bin/velmor-zuvevor");

  for (const auto& q : server_->requests()) {
    EXPECT_EQ(q.user_agent, kUa) << q.path;
  }
}

TEST_F(Aktualizator, StiahnutieSDlzkouAjBezNejSLimitmi) {
  struct Pripad {
    const char* nazov;
    bool bez_dlzky;
    std::optional<std::uint64_t> pokazeny;
    std::uint64_t max_balik;
    const char* chyba;  // nullptr: downloads and verifies
  };
  const std::uint64_t n = d_->balik.size();
  const Pripad pripady[] = {
      {"Content-Length", false, std::nullopt, n, nullptr},
      {"chunked", true, std::nullopt, n, nullptr},
      {"corrupted byte", false, 5000, n, "podpis balíka nesedí"},
      {"over the cap with Content-Length", false, std::nullopt, n - 1, "balík sa nedá stiahnuť"},
      {"over the cap, chunked", true, std::nullopt, n - 1, "balík sa nedá stiahnuť"},
  };
  for (const auto& c : pripady) {
    SCOPED_TRACE(c.nazov);
    auto v = d_->volby;
    v.bez_dlzky = c.bez_dlzky;
    v.pokazeny_bajt = c.pokazeny;
    server_->set_options(v);
    auto k = konfiguracia();
    k.max_balik = c.max_balik;
    auto a = aktualizacie::vytvor_aktualizator(k);
    auto p = a->skontroluj(zdroj() + "/latest.json");
    ASSERT_TRUE(p && *p) << chyba_alebo(p);
    std::vector<std::optional<std::uint64_t>> celkom;
    auto b = a->stiahni(**p, [&](std::uint64_t, std::optional<std::uint64_t> t) {
      celkom.push_back(t);
    });
    std::string chyba;
    if (!b) {
      chyba = b.error();
    } else {
      for (const auto& t : celkom)
        EXPECT_EQ(t, c.bez_dlzky ? std::nullopt : std::optional<std::uint64_t>(n));
      if (auto o = a->over(**p, *b); !o) chyba = o.error();
    }
    if (c.chyba) {
      EXPECT_TRUE(chyba.starts_with(c.chyba)) << chyba;
    } else {
      EXPECT_EQ(chyba, "");
    }
  }
}

TEST_F(Aktualizator, ZaseknuteTeloKonciPoLimite) {
  auto v = d_->volby;
  v.zasekni = true;
  server_->set_options(v);
  auto k = konfiguracia();
  k.limit = std::chrono::milliseconds(1500);
  auto a = aktualizacie::vytvor_aktualizator(k);
  auto p = a->skontroluj(zdroj() + "/latest.json");
  ASSERT_TRUE(p && *p) << chyba_alebo(p);
  auto b = a->stiahni(**p, {});
  ASSERT_FALSE(b);
  EXPECT_NE(b.error().find("neodpovedal do 1,5 s"), std::string::npos) << b.error();
}

TEST_F(Aktualizator, KedySaKopiaNemozeAktualizovat) {
  TempDir dir;
  const fs::path balik = dir.path() / "apps/velmor-zuvevor";
  write_file(balik / "bin/velmor-zuvevor", "x");
  write_file(balik / "manifest.json", manifest("0.2.2"));
  write_file(dir.path() / "build/velmor-zuvevor", "x");
  write_file(dir.path() / "bez-manifestu/bin/velmor-zuvevor", "x");
  struct Pripad {
    const char* nazov;
    fs::path spustitelny;
    const char* chyba;  // nullptr: updatable
  };
  const char* vyvoj = "Táto kópia aplikácie sa nedá aktualizovať sama: nebeží z nainštalovaného";
  const Pripad pripady[] = {
      {"installed bundle", balik / "bin/velmor-zuvevor", nullptr},
      {"development build", dir.path() / "build/velmor-zuvevor", vyvoj},
      {"bundle without a manifest", dir.path() / "bez-manifestu/bin/velmor-zuvevor", vyvoj},
      {"unknown executable", "", vyvoj},
  };
  for (const auto& c : pripady) {
    SCOPED_TRACE(c.nazov);
    auto k = konfiguracia();
    k.spustitelny = c.spustitelny;
    auto r = aktualizacie::vytvor_aktualizator(k)->da_sa_aktualizovat();
    if (!c.chyba) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().starts_with(c.chyba)) << r.error();
      EXPECT_TRUE(r.error().ends_with("Novú verziu stiahnite z velmor.example/stiahnut."))
          << r.error();
    }
  }

  // A system-wide install: another user runs a bundle in a folder it cannot write. Without
  // root, this user's own write permission is taken away instead.
  if (geteuid() != 0) {
    fs::permissions(balik.parent_path(), fs::perms(0555));
    auto k = konfiguracia();
    k.spustitelny = balik / "bin/velmor-zuvevor";
    auto r = aktualizacie::vytvor_aktualizator(k)->da_sa_aktualizovat();
    fs::permissions(balik.parent_path(), fs::perms(0755));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(" nemôže zapisovať"), std::string::npos) << r.error();
    return;
  }
  fs::permissions(dir.path(), fs::perms(0755));
  int rura[2];
  ASSERT_EQ(pipe(rura), 0);
  auto k = konfiguracia();
  k.spustitelny = balik / "bin/velmor-zuvevor";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(rura[0]);
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
    auto r = aktualizacie::vytvor_aktualizator(k)->da_sa_aktualizovat();
    const std::string s = r ? "ok" : r.error();
    (void)!write(rura[1], s.data(), s.size());
    _exit(0);
  }
  close(rura[1]);
  std::string vystup;
  char buf[512];
  for (ssize_t n; (n = read(rura[0], buf, sizeof buf)) > 0;) vystup.append(buf, n);
  close(rura[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(vystup.starts_with("Táto kópia aplikácie sa nedá aktualizovať sama: do priečinka " +
                                 balik.parent_path().string() + " nemôže zapisovať"))
      << vystup;
}

TEST(ZoznamVerzii, CitanieDokumentu) {
  const std::string plat = platform::kUpdatePlatform;
  auto doc = [&](const std::string& verzia, const std::string& zaznam,
                 const std::string& navyse = "") {
    return R"({"version":)" + verzia + navyse + R"(,"platforms":{")" + plat + R"(":)" + zaznam +
           "}}";
  };
  const std::string dobry = R"({"url":"https://cdn.example/b.tar.gz","signature":"c2ln"})";
  struct Pripad {
    const char* nazov;
    std::string telo;
    const char* vysledok;
    bool len_loopback = false;
  };
  const std::vector<Pripad> pripady = {
      {"newer", doc(R"("0.3.0")", dobry, R"(,"notes":"nové")"), "ponuka 0.3.0"},
      {"newer, notes null", doc(R"("0.2.3")", dobry, R"(,"notes":null)"), "ponuka 0.2.3"},
      {"pre-release of a newer version", doc(R"("0.3.0-rc.1")", dobry), "ponuka 0.3.0-rc.1"},
      {"same version", doc(R"("0.2.2")", dobry), "žiadna novšia"},
      {"older version", doc(R"("0.2.1")", dobry), "žiadna novšia"},
      {"pre-release of the running version", doc(R"("0.2.2-beta")", dobry), "žiadna novšia"},
      {"no entry for this platform",
       R"({"version":"0.3.0","platforms":{"darwin-aarch64":)" + dobry + "}}",
       "chyba: zoznam verzií nemá balík pre platformu"},
      {"no platforms", R"({"version":"0.3.0"})", "chyba: zoznam verzií nemá \"platforms\""},
      {"entry without signature", doc(R"("0.3.0")", R"({"url":"https://cdn.example/b"})"),
       "chyba: balík pre"},
      {"package over http", doc(R"("0.3.0")", R"({"url":"http://cdn.example/b","signature":"x"})"),
       "chyba: adresa http://cdn.example/b nie je https"},
      {"package elsewhere in the loopback demo", doc(R"("0.3.0")", dobry),
       "chyba: adresa https://cdn.example/b.tar.gz nie je na tomto počítači", true},
      {"version missing", R"({"platforms":{}})", "chyba: zoznam verzií nemá \"version\""},
      {"version a number", doc("3", dobry), "chyba: zoznam verzií nemá \"version\""},
      {"version not a version", doc(R"("latest")", dobry), "chyba: verzia \"latest\""},
      {"notes a number", doc(R"("0.3.0")", dobry, R"(,"notes":5)"), "chyba: \"notes\""},
      {"not JSON", "<html>", "chyba: zoznam verzií nie je objekt JSON"},
      {"an array", "[]", "chyba: zoznam verzií nie je objekt JSON"},
      {"nested too deep", std::string(100, '[') + std::string(100, ']'),
       "chyba: zoznam verzií nie je objekt JSON"},
  };
  for (const auto& c : pripady) {
    SCOPED_TRACE(c.nazov);
    auto r = aktualizacie::citaj_feed(c.telo, {plat, "0.2.2", c.len_loopback});
    EXPECT_TRUE(chyba_alebo(r).starts_with(c.vysledok)) << chyba_alebo(r);
  }
}

}  // namespace

namespace {

// The loopback demo settings from the environment: honoured for a loopback https feed only.
TEST_F(Aktualizator, NastaveniaZProstrediaLenPreLoopback) {
  TempDir dir;
  write_file(dir.path() / "koren.pem", server_->root_pem());
  const std::string loopback = zdroj();
  struct Pripad {
    const char* nazov;
    const char* zdroj;
    const char* kluc;
    std::string koren;
    bool z_prostredia;
    bool s_korenom;
    const char* hlasenie;  // part of the last log line; "" when none
  };
  const Pripad pripady[] = {
      {"nothing set", nullptr, nullptr, "", false, false, ""},
      {"loopback feed with key and root", loopback.c_str(), "KLUC", (dir.path() / "koren.pem").string(),
       true, true, "zdroj aktualizácií z prostredia: https://127.0.0.1:"},
      {"another host", "https://aktualizacie.example/aktualizacie/technik", "KLUC", "", false,
       false, "nie je https na 127.0.0.1, ::1 ani localhost — ignorované"},
      {"plain http on loopback", "http://127.0.0.1:8788/aktualizacie/technik", "KLUC", "", false,
       false, "ignorované"},
      {"key without a feed", nullptr, "KLUC", "", false, false, "platia len s"},
      {"unreadable root", loopback.c_str(), nullptr, (dir.path() / "chyba.pem").string(), true,
       false, "súbor sa nedá prečítať — ignorované"},
  };
  for (const auto& c : pripady) {
    SCOPED_TRACE(c.nazov);
    auto nastav = [](const char* meno, const char* hodnota) {
      if (hodnota) {
        setenv(meno, hodnota, 1);
      } else {
        unsetenv(meno);
      }
    };
    nastav("VELMOR_AKTUALIZACIE_ZDROJ", c.zdroj);
    nastav("VELMOR_AKTUALIZACIE_KLUC", c.kluc);
    nastav("VELMOR_AKTUALIZACIE_KOREN", c.koren.empty() ? nullptr : c.koren.c_str());
    const auto n = aktualizacie::nastavenie_aplikacie();
    EXPECT_EQ(n.zdroj, c.z_prostredia ? std::string(c.zdroj) : std::string(build::kUpdateBase));
    EXPECT_EQ(n.konfiguracia.len_loopback, c.z_prostredia);
    EXPECT_EQ(n.konfiguracia.verejny_kluc,
              c.z_prostredia && c.kluc ? std::string(c.kluc) : std::string(build::kUpdatePubkey));
    EXPECT_EQ(static_cast<bool>(n.konfiguracia.klient), c.s_korenom);
    EXPECT_EQ(n.konfiguracia.aktualna, vz::kVerzia);
    EXPECT_EQ(n.konfiguracia.platforma, platform::kUpdatePlatform);
    // The not-updatable text names the download page as the failed-install text does.
    EXPECT_EQ(n.konfiguracia.stranka_stiahnutia, aktualizacie::stranka_na_stiahnutie());
    if (*c.hlasenie) {
      bool najdene = false;
      for (const auto& h : n.hlasenia) najdene |= h.find(c.hlasenie) != std::string::npos;
      EXPECT_TRUE(najdene) << testing::PrintToString(n.hlasenia);
    } else {
      EXPECT_TRUE(n.hlasenia.empty()) << testing::PrintToString(n.hlasenia);
    }
    if (c.s_korenom) {
      // The demo's client trusts the stand-in through that root alone.
      auto k = konfiguracia();
      k.klient = n.konfiguracia.klient;
      k.len_loopback = true;
      auto r = aktualizacie::vytvor_aktualizator(k)->skontroluj(n.zdroj + "/latest.json");
      EXPECT_EQ(chyba_alebo(r), "ponuka 0.2.3");
    }
  }
  for (const char* meno :
       {"VELMOR_AKTUALIZACIE_ZDROJ", "VELMOR_AKTUALIZACIE_KLUC", "VELMOR_AKTUALIZACIE_KOREN"})
    unsetenv(meno);
}

}  // namespace
