// Proxy settings through GIO's default resolver: on GNOME the desktop's proxy settings with their
// PAC helper, elsewhere libproxy (environment variables, KDE's settings). WebKit's network
// process asks the same resolver, so the login and session windows take the same path as the
// core's own requests.
#include <gio/gio.h>

#include <string>
#include <string_view>

#include "platform/proxy.hpp"

namespace platform {

namespace {

// GIO's scheme for a proxy, as libcurl names it; empty when libcurl has no such kind.
std::string curl_scheme(std::string_view gio) {
  if (gio == "http" || gio == "https" || gio == "socks4" || gio == "socks4a" ||
      gio == "socks5" || gio == "socks5h")
    return std::string(gio);
  // "socks" leaves the version open; version 5 with names resolved by the proxy is what such
  // a proxy speaks today.
  if (gio == "socks") return "socks5h";
  return {};
}

}  // namespace

std::string proxy_for(const std::string& url) {
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  if (!resolver) return {};
  GError* error = nullptr;
  gchar** proxies = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error);
  if (!proxies) {
    // A resolver that cannot answer (a broken PAC script, a bad address) means no proxy, as
    // GIO's own clients take it.
    g_clear_error(&error);
    return {};
  }
  std::string chosen;
  // The list is in the order of preference; the first one usable here wins.
  for (gchar** p = proxies; *p; ++p) {
    const std::string_view uri(*p);
    if (uri == "direct://") break;
    const auto colon = uri.find("://");
    if (colon == std::string_view::npos) continue;
    const std::string scheme = curl_scheme(uri.substr(0, colon));
    if (scheme.empty()) continue;
    chosen = scheme + std::string(uri.substr(colon));
    break;
  }
  g_strfreev(proxies);
  return chosen;
}

}  // namespace platform
