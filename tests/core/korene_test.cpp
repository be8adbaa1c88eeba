// The compiled-in trust anchors.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/test_app.hpp"
#include "tls/dovera.hpp"
#include "tls/korene.hpp"

namespace {

// Converts a calendar time read as UTC into seconds since the epoch. std::tm counts years from
// 1900 and months from zero, which is why both offsets are applied. timegm ignores the local time
// zone that mktime would apply.
std::int64_t utc(int rok, int mesiac, int den, int h, int m, int s) {
  std::tm t{};
  t.tm_year = rok - 1900;
  t.tm_mon = mesiac - 1;
  t.tm_mday = den;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  return timegm(&t);
}

// What the generator wrote next to the data when it wrote the data.
struct Manifest {
  std::size_t pocet = 0;
  std::string prvy, posledny;
  std::vector<std::pair<std::string, std::int64_t>> neverit_po;
};

// Parses the manifest as key/value lines split at the first space, skipping blank lines and '#'
// lines. An unknown key records a failure but parsing goes on. A neverit_po value holds a number,
// a space, then a name. It is stored as (name, number) so it matches the order of the pairs built
// from the root list.
Manifest manifest() {
  std::istringstream in(
      testing_support::read_file(VELMOR_SOURCE_DIR "/src/tls/korene_manifest.txt"));
  Manifest m;
  std::string riadok;
  while (std::getline(in, riadok)) {
    if (riadok.empty() || riadok.front() == '#') continue;
    const auto medzera = riadok.find(' ');
    const std::string kluc = riadok.substr(0, medzera);
    // A key with no space gets an empty value, and std::stoul on an empty value throws, which
    // fails the test.
    const std::string hodnota = medzera == std::string::npos ? "" : riadok.substr(medzera + 1);
    if (kluc == "pocet") {
      m.pocet = std::stoul(hodnota);
    } else if (kluc == "prvy") {
      m.prvy = hodnota;
    } else if (kluc == "posledny") {
      m.posledny = hodnota;
    } else if (kluc == "neverit_po") {
      const auto d = hodnota.find(' ');
      m.neverit_po.emplace_back(hodnota.substr(d + 1), std::stoll(hodnota.substr(0, d)));
    } else {
      ADD_FAILURE() << "unknown manifest line: " << riadok;
    }
  }
  return m;
}

// True when any compiled-in root carries exactly this name.
bool ma(std::string_view nazov) {
  return std::ranges::any_of(tls::zoznam_korenov(),
                             [&](const tls::Koren& k) { return k.nazov == nazov; });
}

// Both count accessors, the first and last names, and the ordered list of roots with a nonzero
// neverit_po must all agree with the manifest. Reordering, adding or dropping entries therefore
// shows up here.
TEST(Korene, SadaZodpovedaVystupuGenerator) {
  const Manifest m = manifest();
  const auto zoznam = tls::zoznam_korenov();
  ASSERT_EQ(tls::pocet_korenov(), m.pocet);
  ASSERT_EQ(zoznam.size(), m.pocet);
  EXPECT_EQ(zoznam.front().nazov, m.prvy);
  EXPECT_EQ(zoznam.back().nazov, m.posledny);
  std::vector<std::pair<std::string, std::int64_t>> datumy;
  for (const auto& k : zoznam)
    if (k.neverit_po != 0) datumy.emplace_back(k.nazov, k.neverit_po);
  EXPECT_EQ(datumy, m.neverit_po);
}

// Names expected present (true) or absent (false). Each mismatch is reported with its name.
TEST(Korene, ZmenyKorenovehoProgramu) {
  struct Pripad {
    const char* nazov;
    bool je;
  };
  const Pripad pripady[] = {
      {"E-Tugra Certification Authority", false},
      {"E-Tugra Global Root CA RSA v3", false},
      {"E-Tugra Global Root CA ECC v3", false},
      {"TrustCor RootCert CA-1", false},
      {"Sectigo Public Server Authentication Root R46", true},
      {"Sectigo Public Server Authentication Root E46", true},
      {"ISRG Root X1", true},
      {"GTS Root R1", true},
      {"Amazon Root CA 1", true},
      {"DigiCert TLS ECC P384 Root G5", true},
  };
  for (const auto& c : pripady) EXPECT_EQ(ma(c.nazov), c.je) << c.nazov;
}

// Every root must carry exactly the expected pripona and neverit_po. Only the one named root has
// ".tr", and only roots listed in the table have a date; all the others are zero.
TEST(Korene, ObmedzeniaKorenov) {
  const std::int64_t entrust = utc(2024, 11, 30, 23, 59, 59);
  const std::pair<std::string_view, std::int64_t> datumy[] = {
      {"Entrust Root Certification Authority", entrust},
      {"Entrust Root Certification Authority - G2", entrust},
      {"Entrust Root Certification Authority - EC1", entrust},
      {"AffirmTrust Commercial", entrust},
      {"AffirmTrust Networking", entrust},
      {"AffirmTrust Premium", entrust},
      {"AffirmTrust Premium ECC", entrust},
      {"GLOBALTRUST 2020", utc(2024, 6, 30, 0, 0, 0)},
  };
  std::size_t s_datumom = 0;
  for (const auto& k : tls::zoznam_korenov()) {
    SCOPED_TRACE(std::string(k.nazov));
    EXPECT_EQ(k.pripona, k.nazov == "TUBITAK Kamu SM SSL Kok Sertifikasi - Surum 1" ? ".tr" : "");
    const auto* d =
        std::ranges::find(datumy, k.nazov, &std::pair<std::string_view, std::int64_t>::first);
    EXPECT_EQ(k.neverit_po, d == std::end(datumy) ? 0 : d->second);
    if (k.neverit_po != 0) ++s_datumom;
  }
  // Counting nonzero dates catches a table name that matches no root, which the per-root check
  // alone would miss.
  EXPECT_EQ(s_datumom, std::size(datumy));
  EXPECT_TRUE(ma("TUBITAK Kamu SM SSL Kok Sertifikasi - Surum 1"));
}

// Every limit of the data reaches what the verify callback reads, bound to its own root.
TEST(Korene, OverovanieDostaneKazdeObmedzenie) {
  const auto dovera = tls::vstavana_dovera();
  std::size_t s_obmedzenim = 0;
  for (const auto& k : tls::zoznam_korenov()) {
    SCOPED_TRACE(std::string(k.nazov));
    const unsigned char* p = k.der.data();
    // d2i_X509 advances p past the parsed bytes. The certificate is freed right after matching, so
    // the later ASSERT cannot leak it by returning early.
    X509* c = d2i_X509(nullptr, &p, static_cast<long>(k.der.size()));
    ASSERT_NE(c, nullptr);
    std::vector<tls::Obmedzenie> jeho;
    for (const auto& l : dovera->limity)
      if (X509_cmp(l.koren, c) == 0) jeho.push_back(l.obmedzenie);
    X509_free(c);
    // A root with neither a suffix nor a date must have no limit. Any other root must have exactly
    // one limit, whose fields equal its own.
    if (k.pripona.empty() && k.neverit_po == 0) {
      EXPECT_TRUE(jeho.empty());
      continue;
    }
    ++s_obmedzenim;
    ASSERT_EQ(jeho.size(), 1u);
    EXPECT_EQ(jeho[0].pripona, k.pripona);
    EXPECT_EQ(jeho[0].neverit_po, k.neverit_po);
  }
  // Equal totals show that no limit exists outside the ones matched to listed roots.
  EXPECT_EQ(dovera->limity.size(), s_obmedzenim);
  // Keeps the test from passing vacuously if the data held no limits.
  EXPECT_GT(s_obmedzenim, 0u);
}

TEST(Korene, UloziskoDrziVsetkySamopodpisaneKorene) {
  // The store returned here is freed by this test. It must hold one object per root, and each
  // certificate must check as issued by itself.
  X509_STORE* store = tls::korene();
  ASSERT_NE(store, nullptr);
  STACK_OF(X509_OBJECT)* objekty = X509_STORE_get0_objects(store);
  EXPECT_EQ(static_cast<std::size_t>(sk_X509_OBJECT_num(objekty)), tls::pocet_korenov());
  for (int i = 0; i < sk_X509_OBJECT_num(objekty); ++i) {
    X509* c = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objekty, i));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(X509_check_issued(c, c), X509_V_OK);
  }
  X509_STORE_free(store);
}

}  // namespace
