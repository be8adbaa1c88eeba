// The system's proxy settings, asked per request.
#pragma once

#include <string>

namespace platform {

// The proxy the system names for a request to `url`, as an address the HTTP client takes
// (scheme://[user:password@]host:port with scheme http, https, socks4, socks4a, socks5 or
// socks5h); empty for a direct connection. The desktop's settings decide (a PAC script included
// where the desktop runs one), else the standard environment variables. Blocks while a PAC
// script runs: call it off the main thread.
std::string proxy_for(const std::string& url);

}  // namespace platform
