#include "tls/klient.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "lib/identita.hpp"
#include "lib/utf8.hpp"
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
int over(int ok, X509_STORE_CTX* ctx) {
  if (!ok || X509_STORE_CTX_get_error_depth(ctx) != 0) return ok;
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (!ssl) return 0;
  auto* s =
      static_cast<const Spojenie*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), index_spojenia()));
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

CURLcode nastav_ssl(CURL* curl, void* ssl_ctx, void* parm) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  const auto& dovera = *static_cast<const std::shared_ptr<const Dovera>*>(parm);
  // The context takes a reference of its own; the store itself is parsed once per process.
  if (X509_STORE_up_ref(dovera->store) != 1) return CURLE_SSL_CERTPROBLEM;
  SSL_CTX_set_cert_store(ctx, dovera->store);
  auto* s = new Spojenie{dovera, {}, false};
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

std::expected<Odpoved, std::string> Klient::posli(const Poziadavka& p) const {
  curl_raz();
  // A line break in the token would smuggle extra header lines into the request.
  if (p.token && p.token->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    return std::unexpected(std::string("invalid Authorization header value"));
  std::shared_ptr<const Dovera> dovera = dovera_ ? dovera_ : vstavana_dovera();

  Curl c;
  if (!c.h) return std::unexpected(std::string("curl_easy_init zlyhalo"));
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
  // The proxy comes from the environment as libcurl reads it, never for loopback hosts, on
  // every hop of a redirect.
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
  curl_easy_setopt(c.h, CURLOPT_SSL_CTX_DATA, &dovera);
  dovera->relacie.pouzi(c.h);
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
    if (!prijem.prerusene.empty()) return std::unexpected(prijem.prerusene);
    if (rc == CURLE_FILESIZE_EXCEEDED)
      return std::unexpected("Odpoveď servera je väčšia ako " + velkost_text(p.max_telo));
    // Only a redirect can bring another scheme once the request started on https.
    if (rc == CURLE_UNSUPPORTED_PROTOCOL && zacina_https)
      return std::unexpected(std::string("Presmerovanie z https na nezabezpečenú adresu odmietnuté"));
    std::string text = chyba[0] ? std::string(chyba) : std::string(curl_easy_strerror(rc));
    return std::unexpected(vz::na_utf8(text));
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
