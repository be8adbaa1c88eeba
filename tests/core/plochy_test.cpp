// Remote-desktop windows with the recording shell: opening, the close hook, closing.
#include "lib/plochy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "build_config.hpp"
#include "lib/dennik.hpp"
#include "support/test_app.hpp"

namespace {

using json = nlohmann::ordered_json;  // key order is part of the answers
using testing_support::TestApp;

const std::string kId = "123456789";
const std::string kLabel = "plocha-123456789";
const std::string kSentinel = build::kSentinelHost;

std::string log_text() {
  return testing_support::read_file(vz::subor_dennika());
}

TEST(Plochy, InitScriptHooksCloseToTheSentinelHost) {
  EXPECT_TRUE(kSentinel.ends_with(".invalid"));
  EXPECT_EQ(vz::init_skript(),
            "(function(){try{window.__ornivoTechnik=true;window.close=function(){var d='';try{"
            "var e=document.getElementById('koniecDovod');d=e&&!document.getElementById("
            "'koniecOkno').hidden?e.textContent:''}catch(x){}location.href='https://" +
                kSentinel + "/zavri?dovod='+encodeURIComponent(d||'')};}catch(e){}})();");
}

TEST(Plochy, OpensWindowFromSessionResponse) {
  struct Case {
    const char* name;
    std::string odpoved;
    std::string title;
    json pripojenie;
    std::string log;
  } cases[] = {
      {"no device",
       R"({"url":"https://relacia.example/s/1"})",
       "Vzdialená plocha — klient · ID 123 456 789",
       {{"zariadenie", nullptr}, {"plati", nullptr}, {"signal", false}, {"okno", kLabel}},
       "relácia: otvorené okno pre ID 123456789 ()"},
      {"empty device",
       R"({"url":"https://relacia.example/s/1","zariadenie":""})",
       "Vzdialená plocha —  · ID 123 456 789",
       {{"zariadenie", ""}, {"plati", nullptr}, {"signal", false}, {"okno", kLabel}},
       "relácia: otvorené okno pre ID 123456789 ()"},
      {"all members",
       R"({"url":"https://relacia.example/s/1","zariadenie":"Jana PC","plati":"2026-12-15 22:00:00","signal":true,"ine":1})",
       "Vzdialená plocha — Jana PC · ID 123 456 789",
       {{"zariadenie", "Jana PC"},
        {"plati", "2026-12-15 22:00:00"},
        {"signal", true},
        {"okno", kLabel}},
       "relácia: otvorené okno pre ID 123456789 (Jana PC)"},
      {"mistyped members",
       R"({"url":"http://127.0.0.1:8080/s/1","zariadenie":7,"plati":1,"signal":"true"})",
       "Vzdialená plocha — klient · ID 123 456 789",
       {{"zariadenie", nullptr}, {"plati", nullptr}, {"signal", false}, {"okno", kLabel}},
       "relácia: otvorené okno pre ID 123456789 ()"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    json odpoved = json::parse(c.odpoved);
    auto r = vz::pripojenie_z(t.app, kId, odpoved);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, c.pripojenie);
    auto w = t.shell.window(kLabel);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->title, c.title);
    EXPECT_EQ(w->url, odpoved["url"].get<std::string>());
    EXPECT_EQ(w->width, 1280);
    EXPECT_EQ(w->height, 860);
    EXPECT_EQ(w->min_width, 720);
    EXPECT_EQ(w->min_height, 480);
    EXPECT_EQ(w->init_script, vz::init_skript());
    EXPECT_FALSE(w->file_drop);
    EXPECT_TRUE(w->page_gets_dropped_files);
    EXPECT_TRUE(w->on_navigate);
    EXPECT_NE(log_text().find(c.log + "\n"), std::string::npos) << log_text();
  }
}

TEST(Plochy, UnusableAddressLeavesOpenWindowAlone) {
  struct Case {
    std::string odpoved, error;
  } cases[] = {
      {R"({})", "Server nevrátil adresu relácie"},
      {R"({"url":5,"zariadenie":"PC"})", "Server nevrátil adresu relácie"},
      {R"([1])", "Server nevrátil adresu relácie"},
      {R"({"url":"/relacia/1"})", "Zlá adresa relácie"},
      {R"({"url":""})", "Zlá adresa relácie"},
      // Only https, or http on this machine, is loaded under the init script.
      {R"({"url":"http://relacia.example/s/1"})", "Zlá adresa relácie"},
      {R"({"url":"javascript:void%200"})", "Zlá adresa relácie"},
      {R"({"url":"file:///etc/passwd"})", "Zlá adresa relácie"},
      // Addresses that the webview and libcurl read as different hosts: the webview would load
      // a remote plain-http page under the init script.
      {R"({"url":"http://relacia.example\\@localhost/s/1"})", "Zlá adresa relácie"},
      {R"({"url":"http://localhost@relacia.example/s/1"})", "Zlá adresa relácie"},
      {R"({"url":"http://127.1/s/1"})", "Zlá adresa relácie"},
      {R"({"url":"http://localhost./s/1"})", "Zlá adresa relácie"},
      {R"({"url":"https://relacia.example/s/1 "})", "Zlá adresa relácie"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.odpoved);
    TestApp t;
    ASSERT_TRUE(vz::pripojenie_z(t.app, kId, json{{"url", "https://stara.example/"}}));
    auto r = vz::pripojenie_z(t.app, kId, json::parse(c.odpoved));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    ASSERT_EQ(t.shell.windows.size(), 1u);
    EXPECT_EQ(t.shell.windows[0].url, "https://stara.example/");
    EXPECT_TRUE(t.shell.destroyed.empty());
  }
}

TEST(Plochy, WindowGetsTheDecidedAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"HTTPS://Relacia.Example:443/S/1?t=A%2F#x", "https://relacia.example/S/1?t=A%2F#x"},
      {"http://LOCALHOST:8080/s", "http://localhost:8080/s"},
      {"https://[0:0::1]:8443", "https://[::1]:8443"},
  };
  for (const auto& [url, okno] : cases) {
    TestApp t;
    ASSERT_TRUE(vz::pripojenie_z(t.app, kId, json{{"url", url}})) << url;
    EXPECT_EQ(t.shell.window(kLabel)->url, okno);
  }
}

TEST(Plochy, NewSessionReplacesWindowWithoutEvent) {
  TestApp t;
  ASSERT_TRUE(t.shell.create_window({.label = "main"}));
  ASSERT_TRUE(vz::pripojenie_z(t.app, kId, json{{"url", "https://relacia.example/a"}}));
  auto r = vz::pripojenie_z(t.app, kId, json{{"url", "https://relacia.example/b"}});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(t.shell.destroyed, std::vector<std::string>{kLabel});
  EXPECT_EQ(t.shell.labels(), (std::vector<std::string>{"main", kLabel}));
  EXPECT_EQ(t.shell.window(kLabel)->url, "https://relacia.example/b");
  EXPECT_TRUE(t.shell.events_named("plocha_zavreta").empty());

  // A shell that cannot build the window: its text reaches the page, the old window is gone.
  t.shell.fail_create = "žiadny displej";
  r = vz::pripojenie_z(t.app, kId, json{{"url", "https://relacia.example/c"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Okno plochy sa neotvorilo: žiadny displej");
  EXPECT_FALSE(t.shell.has_window(kLabel));
}

TEST(Plochy, NavigationToSentinelHostClosesWithReason) {
  const std::string s = "https://" + kSentinel;
  struct Case {
    std::string adresa;
    std::optional<std::string> dovod;  // none: the navigation is allowed
  } cases[] = {
      {"https://relacia.example/zavri?dovod=x", std::nullopt},
      {"https://" + kSentinel + ".example/zavri?dovod=x", std::nullopt},
      {"https://x." + kSentinel + "/zavri?dovod=x", std::nullopt},
      {"nie je adresa", std::nullopt},
      {s + "/zavri?dovod=Klient+ukon%C4%8Dil+rel%C3%A1ciu", "Klient ukončil reláciu"},
      {s + "/zavri?dovod=a%2Bb%20c%26d", "a+b c&d"},
      {s + "/zavri?x=1&dovod=prvy&dovod=druhy", "prvy"},
      {s + "/zavri?dovod=", ""},
      // Bytes that are no UTF-8 text still close the window, as replacement characters.
      {s + "/zavri?dovod=a%FFb%C3", "a\uFFFDb\uFFFD"},
      {s + "/zavri?ine=1", ""},
      {s + "/ina/cesta", ""},
      {s, ""},
      {"http://" + kSentinel + ":8443/", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.adresa);
    TestApp t;
    ASSERT_TRUE(vz::pripojenie_z(t.app, kId, json{{"url", "https://relacia.example/s"}}));
    bool allowed = t.shell.window(kLabel)->on_navigate(c.adresa);
    auto events = t.shell.events_named("plocha_zavreta");
    if (!c.dovod) {
      EXPECT_TRUE(allowed);
      EXPECT_TRUE(events.empty());
      continue;
    }
    EXPECT_FALSE(allowed);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, json({{"dovod", *c.dovod}, {"id", kId}}).dump());
    EXPECT_TRUE(t.shell.pump_until([&] { return !t.shell.has_window(kLabel); }));
    EXPECT_NE(vz::dennik_posledne().find("zavreté"), std::string::npos) << "log stays readable";
  }
}

TEST(Plochy, CloseLogsEmitsAndDestroysLaterOnMainThread) {
  struct Case {
    std::string dovod, shown;
  } cases[] = {{"", "technik"}, {"Klient ukončil reláciu", "Klient ukončil reláciu"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.dovod);
    TestApp t;
    ASSERT_TRUE(t.shell.create_window({.label = kLabel}));
    vz::zavri_plochu(t.app, kLabel, kId, c.dovod);
    EXPECT_NE(log_text().find("relácia: okno plocha-123456789 zavreté (" + c.shown + ")\n"),
              std::string::npos)
        << log_text();
    auto events = t.shell.events_named("plocha_zavreta");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, R"({"dovod":")" + c.dovod + R"(","id":"123456789"})");
    // Not from the caller's thread: the window goes only when the main queue runs.
    EXPECT_TRUE(t.shell.has_window(kLabel));
    EXPECT_TRUE(t.shell.pump_until([&] { return !t.shell.has_window(kLabel); }));
    EXPECT_EQ(t.shell.destroyed, std::vector<std::string>{kLabel});
  }
}

TEST(Plochy, CloseEndedFindsWindowsByDigits) {
  TestApp t;
  for (auto label : {"main", "plocha-123456789", "plocha-987654321"})
    ASSERT_TRUE(t.shell.create_window({.label = label}));
  vz::zavri_skoncene(t.app, {{"123 456 789", "Technik ukončil"}, {"111 111 111", "nie je"}});
  auto events = t.shell.events_named("plocha_zavreta");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, R"({"dovod":"Technik ukončil","id":"123 456 789"})");
  EXPECT_TRUE(t.shell.pump_until([&] { return !t.shell.has_window(kLabel); }));
  EXPECT_TRUE(t.shell.has_window("plocha-987654321"));
}

TEST(Plochy, ListsOpenDesktopWindows) {
  struct Case {
    std::vector<std::string> labels;
    json ids;
  } cases[] = {
      {{"main"}, json::array()},
      {{"main", "prihlasenie"}, json::array()},
      {{"main", "plocha-987654321", "prihlasenie", "plocha-123456789"}, {"987654321", "123456789"}},
      {{"plocha-"}, {""}},
  };
  for (auto& c : cases) {
    TestApp t;
    for (auto& l : c.labels) ASSERT_TRUE(t.shell.create_window({.label = l}));
    EXPECT_EQ(vz::otvorene_plochy(t.app), c.ids);
    EXPECT_EQ(vz::plocha_otvorena(t.app), !c.ids.empty());
  }
}

}  // namespace
