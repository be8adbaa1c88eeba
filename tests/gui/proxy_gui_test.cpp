// The system's proxy settings under Xvfb: the login window (WebKit's own network process) and the
// core's API calls take the same way, through a recording proxy on 127.0.0.1, whether the proxy
// comes from the desktop's settings (GNOME's, in a private keyfile settings store that both
// processes read) or from the environment. Each way runs in a child process of its own, since a
// process picks its proxy resolver once.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "lib/aplikacia.hpp"
#include "lib/prihlasenie.hpp"
#include "lib/relacie.hpp"
#include "platform/runtime.hpp"
#include "platform/shell.hpp"
#include "support/child_process.hpp"
#include "support/gtk_test_util.hpp"
#include "support/memory_credentials.hpp"
#include "support/recording_proxy.hpp"
#include "support/test_app.hpp"

namespace {

using testing_support::pump_until;

TEST(ProxyChild, LoginWindowAndApiCallsTakeTheSameWay) {
  const char* rezim = std::getenv("VELMOR_PROXY_REZIM");
  if (!rezim) GTEST_SKIP() << "runs as a child of ProxyProcess";
  testing_support::DataDir data;
  testing_support::RecordingProxy proxy({.refuse_connect = true});
  const std::string kde = "127.0.0.1:" + std::to_string(proxy.port());

  // Configured before the first request and before WebKit's network process starts.
  if (std::string(rezim) == "gsettings") {
    GSettings* s = g_settings_new("org.gnome.system.proxy");
    GSettings* https = g_settings_get_child(s, "https");
    g_settings_set_string(https, "host", "127.0.0.1");
    g_settings_set_int(https, "port", proxy.port());
    g_settings_set_enum(s, "mode", 1);  // manual
    g_settings_sync();
    g_object_unref(https);
    g_object_unref(s);
  } else {
    setenv("https_proxy", proxy.url().c_str(), 1);
  }

  auto shell = platform::create_shell(testing_support::echo_shell_config("com.velmor.test.proxy"));
  ASSERT_TRUE(shell.has_value()) << shell.error();
  testing_support::MemoryCredentials trezor;
  vz::Jadro jadro;
  platform::Runtime runtime{2};
  vz::Aplikacia app{**shell, runtime, trezor, jadro};
  {
    std::lock_guard l(jadro.nastavenia.zamok);
    jadro.nastavenia.hodnota.token = std::string(40, 't');
  }

  const std::string way = "CONNECT instancia.test:443 HTTP/1.1";
  auto asked = [&] { return std::ranges::count(proxy.requests(), way); };

  // The login window.
  ASSERT_TRUE(vz::prihlas(app, "https://instancia.test"));
  EXPECT_TRUE(pump_until([&] { return asked() == 1; })) << "the login window went another way";

  // An API call of the core, off the main thread as the commands run.
  auto zoznam = std::async(std::launch::async, [&] { return vz::relacie(app); });
  ASSERT_TRUE(pump_until(
      [&] { return zoznam.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  auto r = zoznam.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Server neodpovedá: proxy server " + kde +
                           " odmietol spojenie so serverom instancia.test");
  EXPECT_EQ(asked(), 2);
}

TEST(ProxyProcess, LoginWindowAndApiCallsTakeTheSameWay) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
  } cases[] = {
      {"desktop settings",
       {"VELMOR_PROXY_REZIM=gsettings", "GIO_USE_PROXY_RESOLVER=gnome", "XDG_CURRENT_DESKTOP=GNOME",
        "GSETTINGS_BACKEND=keyfile", "https_proxy=", "http_proxy="}},
      {"environment",
       {"VELMOR_PROXY_REZIM=prostredie", "GIO_USE_PROXY_RESOLVER=libproxy",
        "XDG_CURRENT_DESKTOP=", "https_proxy=", "http_proxy="}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir config;
    auto env = c.env;
    env.push_back("XDG_CONFIG_HOME=" + config.path().string());
    EXPECT_EQ(testing_support::run_child("ProxyChild.LoginWindowAndApiCallsTakeTheSameWay", env),
              0);
  }
}

}  // namespace
