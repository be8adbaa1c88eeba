#include "tls/klient.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "lib/identita.hpp"
#include "lib/utf8.hpp"
#include "platform/proxy.hpp"
#include "platform/system.hpp"
#include "tls/dovera.hpp"
#include "tls/znaky.hpp"

namespace tls {

namespace {

constexpr long kLimitMs = 20000;
constexpr long kMaxPresmerovani = 10;

void curl_raz() {
  static std::once_flag raz;
  std::call_once(raz, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// ---- TLS policy ----

// Per connection: what the verify callback needs to know.
struct Spojenie {
  std::shared_ptr<const Dovera> dovera;
  std::string host;  // the host connected to, lower case, without brackets
  bool ip = false;
  // Set when a certificate was refused: inside a proxy's tunnel libcurl reports that as a
  // plain handshake failure.
  std::shared_ptr<std::atomic<bool>> odmietnuty;
};

void uvolni_spojenie(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<Spojenie*>(ptr);
}

int index_spojenia() {
  static const int idx = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, uvolni_spojenie);
  return idx;
}

bool je_ip(const std::string& host) {
  unsigned char addr[16];
  return inet_pton(AF_INET, host.c_str(), addr) == 1 ||
         inet_pton(AF_INET6, host.c_str(), addr) == 1;
}

// One part of a URL as libcurl reads it; empty when it does not parse.
std::string cast_url(const char* url, CURLUPart cast) {
  std::string out;
  if (!url) return out;
  CURLU* u = curl_url();
  if (curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK) {
    char* h = nullptr;
    if (curl_url_get(u, cast, &h, 0) == CURLUE_OK && h) {
      out = h;
      curl_free(h);
    }
  }
  curl_url_cleanup(u);
  return out;
}

// Host of the URL libcurl is about to connect to (after redirects, the current hop).
std::string host_z_url(const char* url) {
  std::string host = cast_url(url, CURLUPART_HOST);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  std::ranges::transform(host, host.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  while (!host.empty() && host.back() == '.') host.pop_back();
  return host;
}

bool pod_priponou(const Spojenie& s, const std::string& pripona) {
  if (s.ip || s.host.size() <= pripona.size()) return false;
  return s.host.compare(s.host.size() - pripona.size(), pripona.size(), pripona) == 0;
}

// Applies the limits of the chain's root once the whole chain has verified.
int over_limity(int ok, X509_STORE_CTX* ctx, const Spojenie* s) {
  if (!ok || X509_STORE_CTX_get_error_depth(ctx) != 0) return ok;
  if (!s || !s->dovera) return 0;
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx);
  int n = chain ? sk_X509_num(chain) : 0;
  if (n == 0) return 0;
  X509* koren = sk_X509_value(chain, n - 1);
  X509* list = sk_X509_value(chain, 0);
  for (const auto& l : s->dovera->limity) {
    if (X509_cmp(l.koren, koren) != 0) continue;
    if (l.obmedzenie.len_loopback && s->host != "127.0.0.1" && s->host != "::1" &&
        s->host != "localhost") {
      X509_STORE_CTX_set_error(ctx, X509_V_ERR_PERMITTED_VIOLATION);
      return 0;
    }
    if (!l.obmedzenie.pripona.empty() && !pod_priponou(*s, l.obmedzenie.pripona)) {
      X509_STORE_CTX_set_error(ctx, X509_V_ERR_PERMITTED_VIOLATION);
      return 0;
    }
    // -2: a notBefore that does not parse counts as issued too late.
    const int porovnanie = l.obmedzenie.neverit_po == 0
                               ? -1
                               : ASN1_TIME_cmp_time_t(X509_get0_notBefore(list),
                                                      static_cast<time_t>(l.obmedzenie.neverit_po));
    if (porovnanie > 0 || porovnanie == -2) {
      X509_STORE_CTX_set_error(ctx, X509_V_ERR_CERT_UNTRUSTED);
      return 0;
    }
  }
  return 1;
}

int over(int ok, X509_STORE_CTX* ctx) {
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (!ssl) return 0;
  auto* s =
      static_cast<const Spojenie*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), index_spojenia()));
  const int vysledok = over_limity(ok, ctx, s);
  if (!vysledok && s && s->odmietnuty) *s->odmietnuty = true;
  return vysledok;
}

// What the TLS set-up of one request needs.
struct NastavenieTls {
  std::shared_ptr<const Dovera> dovera;
  bool https_proxy = false;
  std::shared_ptr<std::atomic<bool>> odmietnuty = std::make_shared<std::atomic<bool>>(false);
};

// A store of its own with the same anchors. Behind an https proxy libcurl adds the system's
// authorities to the store of the proxy's handshake, which comes through this callback like the
// instance's: that must never reach the shared store, nor the instance's handshake.
X509_STORE* kopia_korenov(X509_STORE* zdroj) {
  X509_STORE* kopia = X509_STORE_new();
  if (!kopia) return nullptr;
  STACK_OF(X509_OBJECT)* objekty = X509_STORE_get0_objects(zdroj);
  for (int i = 0; objekty && i < sk_X509_OBJECT_num(objekty); ++i) {
    X509* c = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objekty, i));
    if (c && X509_STORE_add_cert(kopia, c) != 1) {
      X509_STORE_free(kopia);
      return nullptr;
    }
  }
  return kopia;
}

CURLcode nastav_ssl(CURL* curl, void* ssl_ctx, void* parm) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  const auto& nastavenie = *static_cast<const NastavenieTls*>(parm);
  const auto& dovera = nastavenie.dovera;
  if (nastavenie.https_proxy) {
    X509_STORE* kopia = kopia_korenov(dovera->store);
    if (!kopia) return CURLE_SSL_CERTPROBLEM;
    SSL_CTX_set_cert_store(ctx, kopia);
  } else {
    // The context takes a reference of its own; the store itself is parsed once per process.
    if (X509_STORE_up_ref(dovera->store) != 1) return CURLE_SSL_CERTPROBLEM;
    SSL_CTX_set_cert_store(ctx, dovera->store);
  }
  auto* s = new Spojenie{dovera, {}, false, nastavenie.odmietnuty};
  char* url = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url);
  s->host = host_z_url(url);
  s->ip = je_ip(s->host);
  if (SSL_CTX_set_ex_data(ctx, index_spojenia(), s) != 1) {
    delete s;
    return CURLE_SSL_CERTPROBLEM;
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, over);
  return CURLE_OK;
}

// ---- proxy ----

// The system's authorities as OpenSSL finds them (SSL_CERT_FILE and SSL_CERT_DIR override).
std::string systemove_ca(const char* premenna, const char* predvolene) {
  const char* v = std::getenv(premenna);
  return v && *v ? std::string(v) : std::string(predvolene);
}

// host or host:port of an address, as its text names it; "" when it does not parse. Never the
// user name or password a proxy address may carry.
std::string kde(const std::string& url) {
  std::string out;
  CURLU* u = curl_url();
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* h = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) {
      out = h;
      curl_free(h);
      char* port = nullptr;
      if (curl_url_get(u, CURLUPART_PORT, &port, 0) == CURLUE_OK && port) {
        out += std::string(":") + port;
        curl_free(port);
      }
    }
  }
  curl_url_cleanup(u);
  return out;
}

// ---- transport failures ----

// "20 s", "1,5 s"
std::string sekundy(long ms) {
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms / 1000) + "," + std::to_string((ms % 1000) / 100) + " s";
}

Zlyhanie zlyhanie(CURL* h, CURLcode rc, const std::string& popis, const std::string& url,
                  const std::string& proxy, bool odmietnuty_certifikat, long limit_ms) {
  char* efektivna = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &efektivna);
  std::string server = kde(efektivna ? efektivna : url);
  if (server.empty()) server = kde(url);
  const std::string cez = kde(proxy);
  long connect_kod = 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connect_kod);
  long proxy_overenie = 0;
  curl_easy_getinfo(h, CURLINFO_PROXY_SSL_VERIFYRESULT, &proxy_overenie);
  long overenie = 0;
  curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &overenie);
  // libcurl keeps 1 (unspecified) until a certificate was looked at; a real verdict is above.
  auto odmietnuty = [](long v) { return v > X509_V_ERR_UNSPECIFIED; };
  // A refused certificate inside a tunnel may surface as a plain handshake failure.
  const bool tls_chyba = rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_USE_SSL_FAILED ||
                         rc == CURLE_SSL_ENGINE_NOTFOUND || rc == CURLE_SSL_ENGINE_SETFAILED ||
                         rc == CURLE_SSL_CERTPROBLEM || rc == CURLE_SSL_CIPHER ||
                         rc == CURLE_SSL_ISSUER_ERROR || rc == CURLE_SSL_CRL_BADFILE ||
                         rc == CURLE_SSL_SHUTDOWN_FAILED;
  const bool certifikat = rc == CURLE_PEER_FAILED_VERIFICATION ||
                          rc == CURLE_SSL_PINNEDPUBKEYNOTMATCH ||
                          (tls_chyba && (odmietnuty_certifikat || odmietnuty(overenie) ||
                                        odmietnuty(proxy_overenie)));

  Zlyhanie z;
  z.popis = popis;
  auto je = [&](Druh d, std::string text) {
    z.druh = d;
    z.text = std::move(text);
  };
  if (!proxy.empty() && (rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_COULDNT_CONNECT)) {
    je(Druh::proxy, "proxy server " + cez + " je nedostupný");
  } else if (!proxy.empty() && (rc == CURLE_PROXY || (connect_kod != 0 && connect_kod / 100 != 2))) {
    je(Druh::proxy, "proxy server " + cez + " odmietol spojenie so serverom " + server);
  } else if (certifikat && !proxy.empty() && odmietnuty(proxy_overenie)) {
    je(Druh::certifikat, "certifikát proxy servera " + cez + " nie je dôveryhodný");
  } else if (certifikat) {
    je(Druh::certifikat, "certifikát servera " + server + " nie je dôveryhodný");
  } else if (rc == CURLE_COULDNT_CONNECT) {
    je(Druh::spojenie, "k serveru " + server + " sa nedá pripojiť");
  } else if (rc == CURLE_COULDNT_RESOLVE_HOST) {
    je(Druh::nazov, "server " + server + " sa nenašiel (zlá adresa alebo DNS)");
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    je(Druh::cas, "server " + server + " neodpovedal do " + sekundy(limit_ms));
  } else if (tls_chyba) {
    je(Druh::tls, "zabezpečené spojenie so serverom " + server + " zlyhalo");
  } else {
    je(Druh::ine, "spojenie so serverom " + server + " zlyhalo");
  }
  return z;
}

// ---- limits of an answer ----

constexpr std::size_t kMaxHlavicky = 64 * 1024;  // bytes of the header lines of one response
constexpr std::size_t kMaxPocetHlaviciek = 200;  // header lines of one response

// "8 MiB", "64 KiB", "1000 B"
std::string velkost_text(std::size_t bajty) {
  if (bajty != 0 && bajty % (1024 * 1024) == 0) return std::to_string(bajty >> 20) + " MiB";
  if (bajty != 0 && bajty % 1024 == 0) return std::to_string(bajty >> 10) + " KiB";
  return std::to_string(bajty) + " B";
}

// What the transfer received so far, and why it was cut, if it was.
struct Prijem {
  std::string telo;
  std::size_t max_telo = 0;
  std::uint64_t prijate = 0;  // body bytes of the final response, streamed or kept
  const Poziadavka* p = nullptr;
  CURL* h = nullptr;
  std::size_t hlavicky = 0;  // of the current response
  std::size_t pocet_hlaviciek = 0;
  std::string prerusene;  // the reason text once the transfer was stopped
};

// A body past the cap stops the transfer at once: nothing beyond it is kept in memory.
std::size_t zapis(char* data, std::size_t size, std::size_t nmemb, void* user) {
  auto* p = static_cast<Prijem*>(user);
  const std::size_t n = size * nmemb;
  if (n > p->max_telo - p->prijate) {
    p->prerusene = "Odpoveď servera je väčšia ako " + velkost_text(p->max_telo);
    return 0;
  }
  p->prijate += n;
  long status = 0;
  curl_easy_getinfo(p->h, CURLINFO_RESPONSE_CODE, &status);
  if (p->p->na_kus && status >= 200 && status < 300) {
    curl_off_t celkom = -1;
    curl_easy_getinfo(p->h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &celkom);
    const auto c = celkom >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(celkom))
                               : std::nullopt;
    if (!p->p->na_kus(std::string_view(data, n), c)) {
      p->prerusene = "Príjem odpovede zrušený";
      return 0;
    }
    return n;
  }
  p->telo.append(data, n);
  return n;
}

std::size_t hlavicka(char* data, std::size_t size, std::size_t nmemb, void* user) {
  auto* p = static_cast<Prijem*>(user);
  const std::size_t n = size * nmemb;
  // Each response of a redirect chain starts with its status line.
  if (std::string_view(data, n).starts_with("HTTP/")) {
    p->hlavicky = 0;
    p->pocet_hlaviciek = 0;
  }
  p->hlavicky += n;
  if (p->hlavicky > kMaxHlavicky) {
    p->prerusene = "Hlavičky odpovede servera sú väčšie ako " + velkost_text(kMaxHlavicky);
    return 0;
  }
  if (++p->pocet_hlaviciek > kMaxPocetHlaviciek) {
    p->prerusene =
        "Odpoveď servera má viac ako " + std::to_string(kMaxPocetHlaviciek) + " hlavičiek";
    return 0;
  }
  return n;
}

struct Curl {
  CURL* h = curl_easy_init();
  curl_slist* hlavicky = nullptr;
  curl_slist* adresy = nullptr;
  ~Curl() {
    if (h) curl_easy_cleanup(h);
    curl_slist_free_all(hlavicky);
    curl_slist_free_all(adresy);
  }
  void pridaj(const std::string& riadok) { hlavicky = curl_slist_append(hlavicky, riadok.c_str()); }
};

}  // namespace

Dovera::~Dovera() {
  for (auto& l : limity) X509_free(l.koren);
  X509_STORE_free(store);
}

void Dovera::obmedz(X509* koren, Obmedzenie o) {
  X509_up_ref(koren);
  limity.push_back({koren, std::move(o)});
}

std::string bez_proxy(std::string_view dalsie) {
  const auto zac = dalsie.find_first_not_of(" \t");
  dalsie = zac == std::string_view::npos
               ? std::string_view{}
               : dalsie.substr(zac, dalsie.find_last_not_of(" \t") - zac + 1);
  if (dalsie == "*") return "*";
  std::string out = "localhost,127.0.0.0/8,::1";
  if (!dalsie.empty()) {
    out += ',';
    out += dalsie;
  }
  return out;
}

std::string user_agent() {
  return std::string("Ornivo-Zuvevor/") + vz::kVerzia + " (" + platform::kOsName + ")";
}

Klient klient() {
  return Klient();
}

std::expected<Klient, std::string> klient_pre_loopback(const std::string& pem) {
  if (pem.size() > 65536)
    return std::unexpected(std::string("koreňový certifikát je príliš veľký"));
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* c = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (!c) return std::unexpected(std::string("koreňový certifikát nie je certifikát PEM"));
  auto d = std::make_shared<Dovera>();
  d->store = X509_STORE_new();
  if (!d->store || X509_STORE_add_cert(d->store, c) != 1) {
    X509_free(c);
    return std::unexpected(std::string("koreňový certifikát sa nedá použiť"));
  }
  d->obmedz(c, {{}, 0, true});
  X509_free(c);
  Klient k;
  k.dovera_ = std::move(d);
  return k;
}

std::expected<Odpoved, Zlyhanie> Klient::posli(const Poziadavka& p) const {
  curl_raz();
  // A line break in the token would smuggle extra header lines into the request.
  if (p.token && p.token->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    return std::unexpected(Zlyhanie{Druh::ine, "prístupový údaj sa nedá poslať",
                                    "invalid Authorization header value"});
  NastavenieTls tls_nastavenie{dovera_ ? dovera_ : vstavana_dovera()};
  const auto& dovera = tls_nastavenie.dovera;

  Curl c;
  if (!c.h)
    return std::unexpected(
        Zlyhanie{Druh::ine, "požiadavka sa nedá pripraviť", "curl_easy_init zlyhalo"});
  char chyba[CURL_ERROR_SIZE] = {};
  Prijem prijem;
  prijem.max_telo = p.max_telo;
  prijem.p = &p;
  prijem.h = c.h;
  curl_easy_setopt(c.h, CURLOPT_ERRORBUFFER, chyba);
  curl_easy_setopt(c.h, CURLOPT_URL, p.url.c_str());
  curl_easy_setopt(c.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A request that starts on https never continues in clear: its body and the answer would.
  const bool zacina_https = cast_url(p.url.c_str(), CURLUPART_SCHEME) != "http";
  curl_easy_setopt(c.h, CURLOPT_REDIR_PROTOCOLS_STR, zacina_https ? "https" : "http,https");
  curl_easy_setopt(c.h, CURLOPT_TIMEOUT_MS,
                   p.limit.count() > 0 ? static_cast<long>(p.limit.count()) : kLimitMs);
  curl_easy_setopt(c.h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c.h, CURLOPT_MAXREDIRS, kMaxPresmerovani);
  const std::string ua = p.user_agent.empty() ? user_agent() : p.user_agent;
  curl_easy_setopt(c.h, CURLOPT_USERAGENT, ua.c_str());
  curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, zapis);
  curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &prijem);
  curl_easy_setopt(c.h, CURLOPT_HEADERFUNCTION, hlavicka);
  curl_easy_setopt(c.h, CURLOPT_HEADERDATA, &prijem);
  // A body announced larger than the cap is refused before any of it is read.
  curl_easy_setopt(c.h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(p.max_telo));
  // Loopback hosts never go through a proxy, on every hop of a redirect, whatever the system's
  // settings say below; the user's own no_proxy list adds to them.
  const char* vynimky_env = std::getenv("no_proxy");
  if (!vynimky_env || !*vynimky_env) vynimky_env = std::getenv("NO_PROXY");
  const std::string vynimky = bez_proxy(vynimky_env ? vynimky_env : "");
  curl_easy_setopt(c.h, CURLOPT_NOPROXY, vynimky.c_str());

  // TLS: versions 1.2 (or 1.3) to 1.3, only our anchors (never libcurl's built-in CA file or
  // path).
  curl_easy_setopt(c.h, CURLOPT_SSLVERSION,
                   static_cast<long>(p.len_tls13 ? CURL_SSLVERSION_TLSv1_3
                                                 : CURL_SSLVERSION_TLSv1_2) |
                       static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
  curl_easy_setopt(c.h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c.h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c.h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(c.h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(c.h, CURLOPT_SSL_CTX_FUNCTION, nastav_ssl);
  curl_easy_setopt(c.h, CURLOPT_SSL_CTX_DATA, &tls_nastavenie);

  // The proxy the system names for this address; "" says direct, overriding libcurl's own
  // reading of the environment. An https proxy is the local network's device: its certificate
  // is checked against the system's authorities (besides our anchors), while the instance
  // behind it still against our anchors only.
  const std::string proxy = platform::proxy_for(p.url);
  curl_easy_setopt(c.h, CURLOPT_PROXY, proxy.c_str());
  tls_nastavenie.https_proxy = proxy.starts_with("https://");
  const std::string proxy_ca = systemove_ca(X509_get_default_cert_file_env(),
                                            X509_get_default_cert_file());
  const std::string proxy_ca_dir = systemove_ca(X509_get_default_cert_dir_env(),
                                                X509_get_default_cert_dir());
  curl_easy_setopt(c.h, CURLOPT_PROXY_CAINFO,
                   tls_nastavenie.https_proxy ? proxy_ca.c_str() : nullptr);
  curl_easy_setopt(c.h, CURLOPT_PROXY_CAPATH,
                   tls_nastavenie.https_proxy ? proxy_ca_dir.c_str() : nullptr);
  curl_easy_setopt(c.h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c.h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(
      c.h, CURLOPT_PROXY_SSLVERSION,
      static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
  for (const auto& a : dovera->adresy) c.adresy = curl_slist_append(c.adresy, a.c_str());
  if (c.adresy) curl_easy_setopt(c.h, CURLOPT_RESOLVE, c.adresy);

  c.pridaj("accept: */*");
  // No "Expect: 100-continue" round trip for larger bodies.
  c.pridaj("Expect:");
  if (p.token) c.pridaj("Authorization: Bearer " + *p.token);
  if (p.metoda == "POST") {
    curl_easy_setopt(c.h, CURLOPT_POST, 1L);
    const std::string& b = p.json ? *p.json : std::string();
    curl_easy_setopt(c.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
    curl_easy_setopt(c.h, CURLOPT_COPYPOSTFIELDS, b.c_str());
  } else if (p.metoda != "GET") {
    curl_easy_setopt(c.h, CURLOPT_CUSTOMREQUEST, p.metoda.c_str());
    if (p.json) {
      curl_easy_setopt(c.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(p.json->size()));
      curl_easy_setopt(c.h, CURLOPT_COPYPOSTFIELDS, p.json->c_str());
    }
  }
  // libcurl would label every POST as a form otherwise.
  c.pridaj(p.json ? "content-type: application/json" : "Content-Type:");
  curl_easy_setopt(c.h, CURLOPT_HTTPHEADER, c.hlavicky);

  CURLcode rc = curl_easy_perform(c.h);
  if (rc != CURLE_OK) {
    const std::string text =
        vz::na_utf8(chyba[0] ? std::string(chyba) : std::string(curl_easy_strerror(rc)));
    // Our own limits say themselves what was refused.
    auto odmietnute = [&](std::string dovod) {
      return std::unexpected(Zlyhanie{Druh::ine, std::move(dovod), text});
    };
    if (!prijem.prerusene.empty()) return odmietnute(prijem.prerusene);
    if (rc == CURLE_FILESIZE_EXCEEDED)
      return odmietnute("Odpoveď servera je väčšia ako " + velkost_text(p.max_telo));
    // Only a redirect can bring another scheme once the request started on https.
    if (rc == CURLE_UNSUPPORTED_PROTOCOL && zacina_https)
      return odmietnute("Presmerovanie z https na nezabezpečenú adresu odmietnuté");
    return std::unexpected(zlyhanie(c.h, rc, text, p.url, proxy, *tls_nastavenie.odmietnuty,
                                    p.limit.count() > 0 ? static_cast<long>(p.limit.count())
                                                        : kLimitMs));
  }
  long status = 0;
  curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &status);
  const char* ct = nullptr;
  curl_easy_getinfo(c.h, CURLINFO_CONTENT_TYPE, &ct);
  Odpoved o;
  o.status = static_cast<std::uint16_t>(status);
  o.telo = p.na_kus && status >= 200 && status < 300 ? std::string()
                                                     : dekoduj_telo(prijem.telo, ct);
  return o;
}

}  // namespace tls
