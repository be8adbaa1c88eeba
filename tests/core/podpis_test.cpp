// Package signatures against real minisign output: good ones verify, every tampering is refused
// with its own text.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <string>
#include <vector>

#include "aktualizacie/podpis.hpp"
#include "support/minisign.hpp"
#include "support/test_app.hpp"

namespace {

using aktualizacie::Blake2b;
using aktualizacie::over_podpis;
using testing_support::base64;
using testing_support::MinisignKluc;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

std::string dekoduj(const std::string& b64) {
  std::string out(b64.size(), '\0');
  std::size_t n = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(),
                    b64.size(), nullptr, &n, nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(n);
  return out;
}

std::vector<std::string> riadky(const std::string& s) {
  std::vector<std::string> out;
  std::size_t z = 0;
  while (z < s.size()) {
    auto n = s.find('\n', z);
    out.push_back(s.substr(z, n - z));
    if (n == std::string::npos) break;
    z = n + 1;
  }
  return out;
}

std::string spoj(const std::vector<std::string>& r) {
  std::string s;
  for (const auto& x : r) s += x + "\n";
  return s;
}

// Changes the decoded bytes of one base64 line of a signature file.
std::string uprav_riadok(const std::string& subor, std::size_t riadok,
                         void (*uprava)(std::string&)) {
  auto r = riadky(subor);
  std::string b = dekoduj(r.at(riadok));
  uprava(b);
  r[riadok] = base64(b);
  return spoj(r);
}

aktualizacie::Blake2b512 hash(const std::string& s) {
  Blake2b h;
  // In two pieces, as a download would feed it.
  h.pridaj(std::string_view(s).substr(0, s.size() / 2));
  h.pridaj(std::string_view(s).substr(s.size() / 2));
  return h.vysledok();
}

class Podpis : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    d_ = new Data;
    write_file(d_->dir.path() / "balik.tar.gz", std::string("balík \x00\x01\x02 obsah", 16) +
                                                    std::string(70000, 'x'));
    d_->balik = read_file(d_->dir.path() / "balik.tar.gz");
    d_->a = std::make_unique<MinisignKluc>(d_->dir.path(), "a");
    d_->b = std::make_unique<MinisignKluc>(d_->dir.path(), "b");
    d_->sig = d_->a->podpis_suboru(d_->dir.path() / "balik.tar.gz", false, "verzia 0.2.3");
    d_->sig_l = d_->a->podpis_suboru(d_->dir.path() / "balik.tar.gz", true);
    d_->sig_b = d_->b->podpis_suboru(d_->dir.path() / "balik.tar.gz");
  }
  static void TearDownTestSuite() {
    delete d_;
    d_ = nullptr;
  }
  struct Data {
    TempDir dir;
    std::string balik;
    std::unique_ptr<MinisignKluc> a, b;
    std::string sig, sig_l, sig_b;
  };
  static inline Data* d_ = nullptr;
};

TEST_F(Podpis, DobrePodpisyPrejduAKazdaUpravaMaVlastnuChybu) {
  const std::string& sig = d_->sig;
  const std::string balik = d_->balik;
  std::string iny_bajt = balik;
  iny_bajt[iny_bajt.size() / 3] ^= 0x01;

  // B's signature under A's key id: the id matches, the key does not.
  const std::string a_id = dekoduj(riadky(sig)[1]).substr(2, 8);
  auto r_b = riadky(d_->sig_b);
  std::string riadok_b = dekoduj(r_b[1]);
  riadok_b.replace(2, 8, a_id);
  r_b[1] = base64(riadok_b);
  const std::string b_pod_id_a = spoj(r_b);

  auto r = riadky(sig);
  auto komentar = r;
  komentar[2] = "trusted comment: verzia 9.9.9";
  auto bez_komentara = r;
  bez_komentara.erase(bez_komentara.begin() + 2);

  struct Pripad {
    const char* nazov;
    std::string kluc;        // base64 of the public-key file
    std::string podpis;      // base64 of the signature file
    std::string bajty;
    const char* chyba;       // nullptr: verifies
  };
  const std::string ka = d_->a->verejny();
  const std::string kb = d_->b->verejny();
  const Pripad pripady[] = {
      {"prehashed", ka, base64(sig), balik, nullptr},
      {"legacy", ka, base64(d_->sig_l), balik, nullptr},
      {"signature text with a line break at the end", ka, base64(sig) + "\n", balik, nullptr},
      {"one package byte changed", ka, base64(sig), iny_bajt, "podpis balíka nesedí"},
      {"one package byte changed, legacy", ka, base64(d_->sig_l), iny_bajt,
       "podpis balíka nesedí"},
      {"package cut short", ka, base64(sig), balik.substr(0, balik.size() - 1),
       "podpis balíka nesedí"},
      {"another key", kb, base64(sig), balik, "podpis balíka je od iného kľúča"},
      {"signed by another key", ka, base64(d_->sig_b), balik, "podpis balíka je od iného kľúča"},
      {"same key id, another key", ka, base64(b_pod_id_a), balik, "podpis balíka nesedí"},
      {"trusted comment changed", ka, base64(spoj(komentar)), balik,
       "globálny podpis balíka (dôveryhodný komentár) nesedí"},
      {"global signature changed", ka,
       base64(uprav_riadok(sig, 3, [](std::string& b) { b[10] ^= 0x20; })), balik,
       "globálny podpis balíka (dôveryhodný komentár) nesedí"},
      {"signature bytes changed", ka,
       base64(uprav_riadok(sig, 1, [](std::string& b) { b[40] ^= 0x01; })), balik,
       "podpis balíka nesedí"},
      {"unknown algorithm", ka,
       base64(uprav_riadok(sig, 1, [](std::string& b) { b[1] = 'X'; })), balik,
       "podpis balíka má neznámy algoritmus"},
      {"signature line too short", ka,
       base64(uprav_riadok(sig, 1, [](std::string& b) { b.pop_back(); })), balik,
       "riadok podpisu balíka nie je 74 bajtov v base64"},
      {"global signature too short", ka,
       base64(uprav_riadok(sig, 3, [](std::string& b) { b.pop_back(); })), balik,
       "globálny podpis balíka nie je 64 bajtov v base64"},
      {"three lines", ka, base64(spoj(bez_komentara)), balik,
       "podpis balíka nemá tvar súboru podpisu minisign (štyri riadky)"},
      {"truncated signature text", ka, base64(sig).substr(0, 121), balik,
       "podpis balíka nie je platný base64"},
      {"signature text cut at a base64 boundary", ka, base64(sig).substr(0, 120), balik,
       "podpis balíka nemá tvar súboru podpisu minisign (štyri riadky)"},
      {"truncated signature file", ka, base64(sig.substr(0, sig.size() - 20)), balik,
       "globálny podpis balíka nie je 64 bajtov v base64"},
      {"garbage", ka, "nie je to podpis!", balik, "podpis balíka nie je platný base64"},
      {"empty signature", ka, "", balik, "podpis balíka nie je platný base64"},
      {"signature file not in base64", ka, sig, balik, "podpis balíka nie je platný base64"},
      {"no key configured", "", base64(sig), balik, "verejný kľúč aktualizácií nie je nastavený"},
      {"key is a placeholder", "<verejny-kluc>", base64(sig), balik,
       "verejný kľúč aktualizácií nie je platný base64"},
      {"key file with one line", base64(riadky(read_file(d_->a->pub()))[1]), base64(sig), balik,
       "verejný kľúč aktualizácií nemá tvar súboru kľúča minisign (dva riadky)"},
      {"key line cut short", base64(read_file(d_->a->pub()).substr(0, 100)), base64(sig), balik,
       "riadok verejného kľúča aktualizácií nie je 42 bajtov v base64"},
  };
  for (const auto& c : pripady) {
    SCOPED_TRACE(c.nazov);
    auto r = over_podpis(c.kluc, c.podpis, c.bajty, hash(c.bajty));
    if (!c.chyba) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().starts_with(c.chyba)) << r.error();
    }
  }
}

TEST_F(Podpis, ZlyKlucNikdyNevypinaOverenie) {
  // Whatever the key text, a signature that is not from it never passes.
  for (const std::string& kluc : {std::string(), std::string(" "), std::string(152, 'A'),
                                 d_->b->verejny()}) {
    EXPECT_FALSE(over_podpis(kluc, base64(d_->sig), d_->balik, hash(d_->balik)));
  }
}

TEST_F(Podpis, HashPoKusochJeHashCelku) {
  aktualizacie::Blake2b512 cely{};
  crypto_generichash_blake2b(cely.data(), cely.size(),
                             reinterpret_cast<const unsigned char*>(d_->balik.data()),
                             d_->balik.size(), nullptr, 0);
  Blake2b h;
  for (std::size_t i = 0; i < d_->balik.size(); i += 1000)
    h.pridaj(std::string_view(d_->balik).substr(i, 1000));
  EXPECT_EQ(h.vysledok(), cely);
}

}  // namespace
