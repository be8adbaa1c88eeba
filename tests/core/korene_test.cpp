// The compiled-in trust anchors.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <string>

#include "tls/korene.hpp"

namespace {

TEST(Korene, SadaZodpovedaVygenerovanymDatam) {
  const auto zoznam = tls::zoznam_korenov();
  ASSERT_EQ(tls::pocet_korenov(), 140u);
  ASSERT_EQ(zoznam.size(), tls::pocet_korenov());
  EXPECT_EQ(zoznam.front().nazov, "GlobalSign Root CA");
  for (const char* nazov :
       {"ISRG Root X1", "GTS Root R1", "Amazon Root CA 1", "DigiCert TLS ECC P384 Root G5"}) {
    EXPECT_TRUE(std::ranges::any_of(zoznam, [&](const tls::Koren& k) { return k.nazov == nazov; }))
        << nazov;
  }
}

TEST(Korene, ObmedzeniaKorenov) {
  for (const auto& k : tls::zoznam_korenov()) {
    SCOPED_TRACE(std::string(k.nazov));
    EXPECT_EQ(k.pripona, k.nazov == "TUBITAK Kamu SM SSL Kok Sertifikasi - Surum 1" ? ".tr" : "");
    // The root program set distrust dates only for the TrustCor roots in this data.
    EXPECT_EQ(k.neverit_po != 0, k.nazov.starts_with("TrustCor")) << k.neverit_po;
  }
  EXPECT_TRUE(std::ranges::any_of(tls::zoznam_korenov(),
                                  [](const tls::Koren& k) { return !k.pripona.empty(); }));
}

TEST(Korene, UloziskoDrziVsetkySamopodpisaneKorene) {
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
