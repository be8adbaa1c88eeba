// PKCE values and the authorization address of the login window.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "lib/prihlasenie.hpp"
#include "lib/url.hpp"
#include "support/test_app.hpp"

namespace {

bool base64url(const std::string& s) {
  return std::regex_match(s, std::regex("[A-Za-z0-9_-]*"));
}

TEST(Pkce, ChallengeOfTheKnownVerifier) {
  EXPECT_EQ(vz::vyzva("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, FreshValuesHaveTheirLengthsAndAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    vz::Pkce p = vz::pkce();
    std::string state = vz::novy_state();
    EXPECT_EQ(p.code_verifier.size(), 86u);
    EXPECT_EQ(p.code_challenge.size(), 43u);
    EXPECT_EQ(state.size(), 22u);
    EXPECT_TRUE(base64url(p.code_verifier) && base64url(p.code_challenge) && base64url(state))
        << p.code_verifier << " " << p.code_challenge << " " << state;
    EXPECT_EQ(p.code_challenge, vz::vyzva(p.code_verifier));
    seen.insert(p.code_verifier);
    seen.insert(state);
  }
  EXPECT_EQ(seen.size(), 40u);
}

TEST(Pkce, AuthorizationAddressCarriesTheChallengeOfThePendingVerifier) {
  testing_support::TestApp t;
  ASSERT_TRUE(vz::prihlas(t.app, "https://kalvano.example/"));
  auto okno = t.shell.window(vz::kOknoPrihlasenia);
  ASSERT_TRUE(okno);

  vz::CakajucePrihlasenie cakajuce;
  {
    std::lock_guard l(t.jadro.cakajuce_prihlasenie.zamok);
    ASSERT_TRUE(t.jadro.cakajuce_prihlasenie.hodnota);
    cakajuce = *t.jadro.cakajuce_prihlasenie.hodnota;
  }
  const std::string prefix = "https://kalvano.example/mobil/prihlasenie?";
  ASSERT_EQ(okno->url.substr(0, prefix.size()), prefix);
  EXPECT_EQ(okno->url.substr(prefix.size()),
            "redirect_uri=kalvanotechnik%3A%2F%2Fauth&state=" + cakajuce.state +
                "&code_challenge=" + vz::vyzva(cakajuce.code_verifier) +
                "&code_challenge_method=S256&zariadenie=Velmor+Zuvevor+%28Linux%29"
                "&platforma=linux");
  EXPECT_EQ(okno->url.find(cakajuce.code_verifier), std::string::npos);
}

}  // namespace
