// A recording updater component for the update logic's tests: each step answers what the test
// set, records the update state at the moment it is called, and the download can be held open
// until the test lets it finish.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "aktualizacie/aktualizacie.hpp"

namespace testing_support {

class FakeAktualizator : public aktualizacie::Aktualizator {
 public:
  using Stav = aktualizacie::Stav;

  // What the steps answer.
  aktualizacie::VysledokKontroly kontrola = std::optional<aktualizacie::Ponuka>{};
  std::expected<void, std::string> da_sa = {};
  std::vector<std::uint64_t> kusy = {4, 4};           // chunk lengths the download reports
  std::optional<std::uint64_t> celkom = 8;           // Content-Length, nullopt when none
  std::string chyba_stiahnutia, chyba_overenia, chyba_instalacie;  // "" succeeds
  std::filesystem::path exe = "/nikde/bin/velmor-zuvevor";
  bool podrz_stahovanie = false;  // the download waits for pusti()
  std::function<void()> pocas_stahovania;  // runs inside stiahni, before the chunks
  std::function<void()> pri_instalacii;    // runs inside instaluj, before it answers

  // What happened.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> kontroly;  // feed addresses
  std::vector<Stav> pri_kontrole, pri_stahovani, pri_instalovani;  // the state at each call
  std::vector<std::uint8_t> percenta;  // the state's percent after each chunk
  int stiahnutia = 0, overenia = 0, instalacie = 0;
  bool pustene = false;

  aktualizacie::VysledokKontroly skontroluj(const std::string& feed_url) override {
    auto s = aktualizacie::stav_kopia();
    std::lock_guard l(m);
    kontroly.push_back(feed_url);
    pri_kontrole.push_back(s);
    return kontrola;
  }
  std::expected<void, std::string> da_sa_aktualizovat() override { return da_sa; }

  std::expected<aktualizacie::Balik, std::string> stiahni(const aktualizacie::Ponuka&,
                                                          const aktualizacie::Priebeh& priebeh) override {
    auto s = aktualizacie::stav_kopia();
    {
      std::unique_lock l(m);
      ++stiahnutia;
      pri_stahovani.push_back(s);
      cv.notify_all();
      cv.wait(l, [&] { return !podrz_stahovanie || pustene; });
    }
    if (pocas_stahovania) pocas_stahovania();
    aktualizacie::Balik b;
    for (auto k : kusy) {
      b.bajty.append(k, 'x');
      priebeh(k, celkom);
      auto po = aktualizacie::stav_kopia().percent;
      std::lock_guard l(m);
      percenta.push_back(po);
    }
    if (!chyba_stiahnutia.empty()) return std::unexpected(chyba_stiahnutia);
    return b;
  }
  std::expected<void, std::string> over(const aktualizacie::Ponuka&, const aktualizacie::Balik&) override {
    std::lock_guard l(m);
    ++overenia;
    if (!chyba_overenia.empty()) return std::unexpected(chyba_overenia);
    return {};
  }
  std::expected<void, std::string> instaluj(const aktualizacie::Ponuka&, const aktualizacie::Balik&) override {
    auto s = aktualizacie::stav_kopia();
    if (pri_instalacii) pri_instalacii();
    std::lock_guard l(m);
    ++instalacie;
    pri_instalovani.push_back(s);
    if (!chyba_instalacie.empty()) return std::unexpected(chyba_instalacie);
    return {};
  }
  std::filesystem::path spustitelny() const override { return exe; }

  void pusti() {
    std::lock_guard l(m);
    pustene = true;
    cv.notify_all();
  }
  // Waits until n downloads have started; false after 30 s.
  bool cakaj_na_stahovanie(int n) {
    std::unique_lock l(m);
    return cv.wait_for(l, std::chrono::seconds(30), [&] { return stiahnutia >= n; });
  }
};

// An offer as the component would find it.
inline aktualizacie::Ponuka ponuka(const std::string& verzia, nlohmann::ordered_json feed = {},
                                   const std::string& poznamky = "") {
  aktualizacie::Ponuka p;
  p.verzia = verzia;
  p.poznamky = poznamky;
  if (feed.is_null()) feed = nlohmann::ordered_json::object();
  feed["version"] = verzia;
  p.feed = std::move(feed);
  p.url = "https://aktualizacie.test/balik-" + verzia + ".tar.gz";
  p.podpis = "podpis";
  return p;
}

}  // namespace testing_support
