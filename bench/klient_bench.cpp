// Cost of one HTTPS request with a fresh client: the first call to an instance (a full handshake)
// and a later call to the same instance, against a bare TLS 1.3 handshake on loopback and against
// a client that parses the whole anchor bundle for every request.
//   build-*/bench/klient_bench --benchmark_repetitions=7 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include "support/klient_seam.hpp"
#include "support/test_app.hpp"
#include "tls/klient.hpp"
#include "tls/korene.hpp"

namespace {

namespace fs = std::filesystem;

void openssl(const std::string& args) {
  std::string cmd = "openssl " + args + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

std::string pem_z_der(std::span<const unsigned char> der) {
  const unsigned char* p = der.data();
  X509* c = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, c);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string s(data, static_cast<std::size_t>(n));
  BIO_free(b);
  X509_free(c);
  return s;
}

// Two TLS servers on 127.0.0.1 with a leaf of a test root, one of them issuing no session
// tickets (every call to it is a first call), plus the anchor bundle with that root added.
struct Prostredie {
  testing_support::TempDir dir;
  fs::path p(const char* n) const { return dir.path() / n; }
  struct Server {
    std::unique_ptr<httplib::SSLServer> srv;
    std::thread vlakno;
    int port = 0;
  };
  Server s_listkami, bez_listkov;
  std::string koren_pem, zvazok;  // the test root; all anchors plus the test root

  void spusti(Server& s, bool listky) {
    const std::string cert = p("leaf.pem").string(), kluc = p("leaf.key").string();
    s.srv = std::make_unique<httplib::SSLServer>([&](SSL_CTX& ctx) {
      SSL_CTX_use_certificate_chain_file(&ctx, cert.c_str());
      SSL_CTX_use_PrivateKey_file(&ctx, kluc.c_str(), SSL_FILETYPE_PEM);
      if (!listky) {
        SSL_CTX_set_options(&ctx, SSL_OP_NO_TICKET);
        SSL_CTX_set_num_tickets(&ctx, 0);
        SSL_CTX_set_session_cache_mode(&ctx, SSL_SESS_CACHE_OFF);
      }
      return true;
    });
    s.srv->Get("/", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("[]", "application/json");
    });
    s.srv->set_tcp_nodelay(true);
    s.port = s.srv->bind_to_any_port("127.0.0.1");
    s.vlakno = std::thread([&s] { s.srv->listen_after_bind(); });
    while (!s.srv->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  Prostredie() {
    const std::string d = dir.path().string();
    openssl(
        "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=bench-root "
        "-keyout " +
        d + "/ca.key -out " + d + "/ca.pem");
    testing_support::write_file(p("ext"),
                                "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\n");
    openssl("req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=bench -keyout " +
            d + "/leaf.key -out " + d + "/leaf.csr");
    openssl("x509 -req -days 2 -in " + d + "/leaf.csr -CA " + d + "/ca.pem -CAkey " + d +
            "/ca.key -CAcreateserial " + "-extfile " + d + "/ext -out " + d + "/leaf.pem");
    koren_pem = testing_support::read_file(p("ca.pem"));
    for (const auto& k : tls::zoznam_korenov()) zvazok += pem_z_der(k.der);
    zvazok += koren_pem;
    spusti(s_listkami, true);
    spusti(bez_listkov, false);
  }
  ~Prostredie() {
    for (Server* s : {&s_listkami, &bez_listkov}) {
      s->srv->stop();
      s->vlakno.join();
    }
  }
  static std::string url(const Server& s) {
    return "https://127.0.0.1:" + std::to_string(s.port) + "/";
  }
};

Prostredie& prostredie() {
  static Prostredie p;
  return p;
}

// Our client, made fresh for each request; it trusts every built-in anchor plus the test root.
tls::Klient vzor() {
  auto& env = prostredie();
  std::vector<tls::TestovaciKoren> korene;
  for (const auto& k : tls::zoznam_korenov()) korene.push_back({pem_z_der(k.der)});
  korene.push_back({env.koren_pem});
  return tls::KlientTestSeam::s_korenmi(korene);
}

void volania(benchmark::State& state, const std::string& url) {
  const tls::Klient v = vzor();
  if (auto r = v.posli({"GET", url}); !r || r->status != 200) state.SkipWithError("request failed");
  for (auto _ : state) {
    tls::Klient k = v;  // a copy shares the parsed store, as every klient() does
    auto r = k.posli({"GET", url});
    if (!r || r->status != 200) state.SkipWithError("request failed");
  }
}

// A first call: the server keeps no session, so every call is a full handshake.
void BM_PrvaPoziadavka(benchmark::State& state) {
  volania(state, Prostredie::url(prostredie().bez_listkov));
}
BENCHMARK(BM_PrvaPoziadavka)->Unit(benchmark::kMillisecond)->UseRealTime();

// Calls after the first one to the same instance.
void BM_DruhaPoziadavka(benchmark::State& state) {
  volania(state, Prostredie::url(prostredie().s_listkami));
}
BENCHMARK(BM_DruhaPoziadavka)->Unit(benchmark::kMillisecond)->UseRealTime();

// A fresh libcurl handle that hands the whole PEM bundle to libcurl, which parses it per request.
void BM_ZvazokParsovanyPriKazdejPoziadavke(benchmark::State& state) {
  auto& env = prostredie();
  const std::string url = Prostredie::url(env.bez_listkov);
  for (auto _ : state) {
    CURL* h = curl_easy_init();
    curl_blob blob{env.zvazok.data(), env.zvazok.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_SSLVERSION,
                     static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
                         static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
    curl_easy_setopt(
        h, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
    if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("request failed");
    curl_easy_cleanup(h);
  }
}
BENCHMARK(BM_ZvazokParsovanyPriKazdejPoziadavke)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: a TCP connection and a TLS 1.3 handshake, nothing else.
void BM_HolyHandshakeTls13(benchmark::State& state) {
  auto& env = prostredie();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_load_verify_locations(ctx, env.p("ca.pem").c_str(), nullptr);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(env.bez_listkov.port));
  for (auto _ : state) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      state.SkipWithError("connect failed");
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, s);
    if (SSL_connect(ssl) != 1) state.SkipWithError("handshake failed");
    SSL_shutdown(ssl);
    SSL_free(ssl);
    close(s);
  }
  SSL_CTX_free(ctx);
}
BENCHMARK(BM_HolyHandshakeTls13)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
