#include "aktualizacie.hpp"

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sodium.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kalvano_dev {

namespace {

// Packages larger than 1 GiB (2^30 bytes) are refused by citaj, and balik answers those with 404.
constexpr std::uint64_t kMaxBalik = 1ull << 30;
// Upper bound on a stalled body, so a client that never gives up still frees its worker thread.
constexpr auto kMaxZaseknutie = std::chrono::minutes(5);

// Returns the bytes only for a regular file no larger than `max`. A failing file_size sets `ec`,
// which also yields nothing, as does a failed read.
std::optional<std::string> citaj(const std::filesystem::path& p, std::uint64_t max) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec) || std::filesystem::file_size(p, ec) > max || ec)
    return std::nullopt;
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  if (!f) return std::nullopt;
  return s.str();
}

// Standard base64 with padding. The encoded length counts a trailing NUL, which pop_back drops: 3
// bytes give a length of 5 and 4 characters.
std::string base64(const std::string& s) {
  std::string out(sodium_base64_encoded_len(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()),
                    s.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// ---- a root and a server certificate for 127.0.0.1, made at start ----

struct Certifikaty {
  // Owns the two keys and two certificates. The destructor frees each one; the OpenSSL free
  // functions accept null, so a half-built set is released too.
  EVP_PKEY* koren_kluc = nullptr;
  X509* koren = nullptr;
  EVP_PKEY* kluc = nullptr;
  X509* list = nullptr;
  ~Certifikaty() {
    X509_free(list);
    EVP_PKEY_free(kluc);
    X509_free(koren);
    EVP_PKEY_free(koren_kluc);
  }
};

// Builds an extension from its config text in a context naming issuer and subject; "hash" for the
// key identifier needs that context. It is appended at the end (-1), and the local copy is freed
// because X509_add_ext stores its own duplicate.
void pridaj(X509* cert, X509* vydavatel, int nid, const char* hodnota) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, vydavatel, cert, nullptr, nullptr, 0);
  X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, hodnota);
  if (!e) throw std::runtime_error("certificate extension");
  X509_add_ext(cert, e, -1);
  X509_EXTENSION_free(e);
}

// X.509 v3 (version field 2) with a random 128-bit serial. Validity runs from one hour in the past
// to seven days ahead. With no issuer, the certificate names itself as issuer and is self-signed.
// A CA gets certificate signing; a leaf gets serverAuth and the loopback names. Signing uses
// SHA-256 with the issuer's key.
X509* certifikat(const char* meno, EVP_PKEY* kluc, X509* vydavatel, EVP_PKEY* kluc_vydavatela,
                 bool ca) {
  X509* c = X509_new();
  X509_set_version(c, 2);
  unsigned char seriove[16];
  randombytes_buf(seriove, sizeof seriove);
  // Clearing the top bit keeps the serial, read as a big-endian number, positive, so it fits the
  // 16 bytes as a DER integer.
  seriove[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(seriove, sizeof seriove, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 7L * 24 * 3600);
  X509_set_pubkey(c, kluc);
  X509_NAME* n = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(meno),
                             -1, -1, 0);
  X509_set_issuer_name(c, vydavatel ? X509_get_subject_name(vydavatel) : n);
  X509* v = vydavatel ? vydavatel : c;
  if (ca) {
    pridaj(c, v, NID_basic_constraints, "critical,CA:TRUE");
    pridaj(c, v, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    pridaj(c, v, NID_basic_constraints, "critical,CA:FALSE");
    pridaj(c, v, NID_ext_key_usage, "serverAuth");
    pridaj(c, v, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
  }
  pridaj(c, v, NID_subject_key_identifier, "hash");
  if (X509_sign(c, kluc_vydavatela, EVP_sha256()) == 0) throw std::runtime_error("X509_sign");
  return c;
}

void vyrob(Certifikaty& c) {
  c.koren_kluc = EVP_EC_gen("P-256");
  c.kluc = EVP_EC_gen("P-256");
  if (!c.koren_kluc || !c.kluc) throw std::runtime_error("EVP_EC_gen");
  c.koren = certifikat("kalvano-dev aktualizacie (test)", c.koren_kluc, nullptr, c.koren_kluc, true);
  c.list = certifikat("127.0.0.1", c.kluc, c.koren, c.koren_kluc, false);
}

// The BIO's buffer is copied into the string before BIO_free, since `data` points into it.
std::string pem(X509* c) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, c);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return out;
}

}  // namespace

// The file may hold at most 1 MiB. parse runs without exceptions, and a parse error gives a
// discarded value that fails is_object. "dolezita" is taken as any JSON type; when absent it stays
// null, which feed() leaves out.
std::optional<Vydanie> citaj_vydanie(const std::filesystem::path& subor) {
  auto text = citaj(subor, 1 << 20);
  if (!text) return std::nullopt;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object() || !j.contains("verzia") || !j["verzia"].is_string() ||
      !j.contains("subor") || !j["subor"].is_string())
    return std::nullopt;
  Vydanie v;
  v.verzia = j["verzia"];
  v.subor = j["subor"];
  if (j.contains("poznamky") && j["poznamky"].is_string()) v.poznamky = j["poznamky"];
  if (j.contains("pub_date") && j["pub_date"].is_string()) v.pub_date = j["pub_date"];
  if (j.contains("dolezita")) v.dolezita = j["dolezita"];
  return v;
}

struct UpdateServer::Impl {
  Certifikaty cert;
  std::unique_ptr<httplib::SSLServer> srv;
  std::thread vlakno;
  int port = 0;
  std::atomic<bool> konci{false};
  // Guards `o` and `poziadavky`; mutable so the const volby() can lock it.
  mutable std::mutex m;
  UpdateOptions o;
  std::vector<UpdateRequest> poziadavky;

  // Copy under the lock, so one request sees one consistent set of options.
  UpdateOptions volby() const {
    std::lock_guard l(m);
    return o;
  }

  std::string feed(const UpdateOptions& v, const Vydanie& vyd) const {
    nlohmann::ordered_json d;
    d["version"] = vyd.verzia;
    if (!vyd.poznamky.empty()) d["notes"] = vyd.poznamky;
    if (!vyd.pub_date.empty()) d["pub_date"] = vyd.pub_date;
    if (!vyd.dolezita.is_null()) d["dolezita"] = vyd.dolezita;
    auto sig = citaj(v.balicky / (vyd.subor + ".minisig"), 65536);
    d["platforms"][v.platforma] = {
        {"url", "https://127.0.0.1:" + std::to_string(port) + v.cesta + "/balicky/" + vyd.subor},
        {"signature", sig ? base64(*sig) : std::string()}};
    return d.dump(2);
  }

  void balik(const UpdateOptions& v, const std::string& meno, httplib::Response& res) {
    // Accepts only names that are a single entry of the folder and do not start with a dot, e.g.
    // "a/b" and ".." get 404.
    if (meno.find('/') != std::string::npos || meno.starts_with(".")) {
      res.status = 404;
      return;
    }
    auto data = citaj(v.balicky / meno, kMaxBalik);
    if (!data) {
      res.status = 404;
      return;
    }
    // Flips the lowest bit of that byte, but only when it lies inside the file; byte 10 of a
    // 5-byte file leaves it unchanged.
    if (v.pokazeny_bajt && *v.pokazeny_bajt < data->size()) (*data)[*v.pokazeny_bajt] ^= 0x01;
    // Shared ownership keeps the bytes alive in the content providers, which cpp-httplib calls
    // after balik has returned.
    auto obsah = std::make_shared<std::string>(std::move(*data));
    // At least 1, so a zero chunk size still makes progress.
    const std::size_t kus = std::max<std::size_t>(v.kus, 1);
    // Writes from `offset` on, chunk by chunk, with the pause or the stall the options ask for.
    auto posli = [this, obsah, kus, v](std::size_t offset, httplib::DataSink& sink) {
      // E.g. a 102400-byte file with kus 65536: offset 0 writes 65536 bytes, then offset 65536
      // writes the remaining 36864.
      const std::size_t n = std::min(kus, obsah->size() - offset);
      if (n > 0 && !sink.write(obsah->data() + offset, n)) return false;
      // Returning false after the wait aborts the response. The wait ends on stop(), on a client
      // that went away, or after kMaxZaseknutie.
      if (v.zasekni) {
        const auto do_ = std::chrono::steady_clock::now() + kMaxZaseknutie;
        while (!konci && sink.is_writable() && std::chrono::steady_clock::now() < do_)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return false;
      }
      if (v.pauza.count() > 0) std::this_thread::sleep_for(v.pauza);
      // While stop() runs, false ends the body early.
      return !konci.load();
    };
    // Without a length, the provider keeps its own count of bytes sent in `odoslane`, shared
    // across calls. sink.done() ends the chunked stream once everything has gone out.
    if (v.bez_dlzky) {
      auto odoslane = std::make_shared<std::size_t>(0);
      res.set_chunked_content_provider(
          "application/gzip", [obsah, posli, odoslane, kus](std::size_t, httplib::DataSink& sink) {
            if (*odoslane >= obsah->size()) {
              sink.done();
              return true;
            }
            if (!posli(*odoslane, sink)) return false;
            *odoslane += std::min(kus, obsah->size() - *odoslane);
            return true;
          });
    } else {
      // With a Content-Length, cpp-httplib passes the offset of the next byte. The requested
      // length is ignored, because posli writes at most `kus` per call.
      res.set_content_provider(obsah->size(), "application/gzip",
                               [posli](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 return posli(offset, sink);
                               });
    }
  }
};

// Only stores the options; nothing listens until start().
UpdateServer::UpdateServer(UpdateOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->o = std::move(options);
}

UpdateServer::~UpdateServer() { stop(); }

// Throws when a server already exists. Certificates are made on every call.
int UpdateServer::start(int port) {
  if (impl_->srv) throw std::runtime_error("the update server already runs");
  if (sodium_init() < 0) throw std::runtime_error("sodium_init");
  vyrob(impl_->cert);
  impl_->srv = std::make_unique<httplib::SSLServer>(impl_->cert.list, impl_->cert.kluc);
  if (!impl_->srv->is_valid()) throw std::runtime_error("TLS server setup failed");
  // Clients offering at most TLS 1.2 fail the handshake.
  SSL_CTX_set_min_proto_version(impl_->srv->ssl_context(), TLS1_3_VERSION);
  // Handlers capture the Impl pointer, which lives as long as the UpdateServer; the destructor's
  // stop() joins the listen thread before Impl goes away.
  Impl* d = impl_.get();
  auto& s = *impl_->srv;
  // Runs after each request and appends path and User-Agent under `m`. It reads `o.log` under that
  // same lock.
  s.set_logger([d](const httplib::Request& q, const httplib::Response& r) {
    std::lock_guard l(d->m);
    d->poziadavky.push_back({q.path, q.get_header_value("User-Agent")});
    if (d->o.log) std::cerr << "kalvano-dev aktualizácie: GET " << q.path << ' ' << r.status << '\n';
  });
  // One catch-all handler. The feed paths are matched exactly, e.g. with the default base
  // "/aktualizacie/technik/test/latest.json" selects the test channel. Anything under
  // "<cesta>/balicky/" is a package, and every other path gets 404.
  s.Get(".*", [d](const httplib::Request& q, httplib::Response& r) {
    const UpdateOptions v = d->volby();
    const std::string& p = q.path;
    // Points into the local copy `v`, which outlives every use within this call.
    const std::optional<Vydanie>* kanal = nullptr;
    if (p == v.cesta + "/latest.json") kanal = &v.stabilny;
    if (p == v.cesta + "/test/latest.json") kanal = &v.test;
    if (kanal) {
      // A channel set to nothing answers 404.
      if (!*kanal) {
        r.status = 404;
        return;
      }
      // no-store makes clients fetch the feed afresh each time.
      r.set_header("Cache-Control", "no-store");
      r.set_content(d->feed(v, **kanal), "application/json");
      return;
    }
    const std::string predpona = v.cesta + "/balicky/";
    if (p.starts_with(predpona)) {
      d->balik(v, p.substr(predpona.size()), r);
      return;
    }
    r.status = 404;
  });
  // Port 0 takes any free port. Otherwise the exact port is used, or -1 when it cannot be bound;
  // bind_to_any_port also returns a negative value on failure.
  impl_->port = port == 0 ? s.bind_to_any_port("127.0.0.1") : (s.bind_to_port("127.0.0.1", port) ? port : -1);
  if (impl_->port <= 0) throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(port));
  // `s` stays valid for the thread's life because stop() joins before resetting `srv`.
  impl_->vlakno = std::thread([&s] { s.listen_after_bind(); });
  while (!s.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return impl_->port;
}

// Does nothing before start. `konci` is set first, so slow or stalled bodies return false and
// their threads finish. Then the listen loop stops, the thread is joined and the server is
// dropped.
void UpdateServer::stop() {
  if (!impl_->srv) return;
  impl_->konci = true;
  impl_->srv->stop();
  if (impl_->vlakno.joinable()) impl_->vlakno.join();
  impl_->srv.reset();
}

// Built from the port stored by start() and the current base path.
std::string UpdateServer::base_url() const {
  return "https://127.0.0.1:" + std::to_string(impl_->port) + impl_->volby().cesta;
}

// The certificates are made in start(), so this is the root of the most recent start.
std::string UpdateServer::root_pem() const { return pem(impl_->cert.koren); }

// Takes effect from the next request. A body already being sent keeps the options captured in its
// provider.
void UpdateServer::set_options(UpdateOptions options) {
  std::lock_guard l(impl_->m);
  impl_->o = std::move(options);
}

// A copy, in the order the logger ran.
std::vector<UpdateRequest> UpdateServer::requests() const {
  std::lock_guard l(impl_->m);
  return impl_->poziadavky;
}

}  // namespace kalvano_dev
