// HTML pages of the stand-in instance: self-contained, no external resources.
#pragma once

#include <string>
#include <string_view>

#include "instance.hpp"

namespace kalvano_dev {

std::string html_escape(std::string_view text);

// The consent page of the sign-in, with "Povoliť" and "Zamietnuť".
std::string signin_page(const Consent& consent);
// A short page for a refusal or an error.
std::string message_page(std::string_view title, std::string_view text);
// The remote-desktop session page: a drawn desktop, status polling and the end-of-session notice.
std::string session_page(const PageInfo& info);
// The instance's home page with the demo clients.
std::string home_page();
// A page for playing the client's part by hand: allow or end running sessions.
std::string demo_page();

}  // namespace kalvano_dev
