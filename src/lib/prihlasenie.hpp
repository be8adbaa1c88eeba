// Sign-in with PKCE in a login window.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "lib/aplikacia.hpp"

namespace vz {

inline constexpr const char* kRedirectUri = "kalvanotechnik://auth";
inline constexpr const char* kOknoPrihlasenia = "prihlasenie";

struct Pkce {
  std::string code_verifier;   // 86 characters
  std::string code_challenge;  // 43 characters
};

Pkce pkce();
// S256 challenge of a verifier (base64url of SHA-256, no padding).
std::string vyzva(const std::string& code_verifier);
// 16 random bytes in base64url: 22 characters.
std::string novy_state();

// Command `prihlas`: null once the login window is open, else an error text.
std::expected<void, std::string> prihlas(Aplikacia& app, std::optional<std::string> instancia);

// The login window's navigation handler: true allows.
bool navigacia_prihlasenia(Aplikacia& app, const std::string& adresa);

// Background task: exchanges the code; reports through settings and events only.
void vymen_kod(Aplikacia& app, std::string code, std::string state);

}  // namespace vz
