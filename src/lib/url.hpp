// URL handling in one small unit: absolute URL parsing, the one decision about every address
// that leaves the program, and form-urlencoded pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vz {

struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case; "" when the URL has none
  std::string path;
  std::string query;  // without "?"; "" when none
};

using Pary = std::vector<std::pair<std::string, std::string>>;

// The scheme an address starts with, in lower case; "" when it has none.
std::string schema_adresy(std::string_view text);

// Parses an absolute URL with any scheme; the error is the parser's description.
std::expected<Url, std::string> parsuj_url(std::string_view text);

// Why an address was refused.
enum class Odmietnutie {
  nie_je_adresa,        // not an absolute http or https address
  prihlasovacie_udaje,  // it carries a user name or a password
  nejednoznacna,        // URL readers could take it for different places
};

// An http(s) address decided once. `text` is the one serialisation that every consumer gets:
// the webview loads it and the HTTP client requests it (with a path appended for a base), and
// both read it as the components below.
struct Adresa {
  std::string text;
  std::string scheme;       // "http" or "https"
  std::string host;         // lower case; an IPv6 address in brackets, in its shortest form
  std::uint16_t port = 0;   // the one connected to: the scheme's default when none is written
  std::string path;         // "" when none
  std::string query;        // without "?"; "" when none
  std::string fragment;     // without "#"; "" when none
};

// Longer addresses are refused; real ones are far shorter.
inline constexpr std::size_t kMaxDlzkaAdresy = 8192;

// Decides an address that the webview or the HTTP client will get. Only a plain form that the
// URL standard and libcurl read alike is accepted: no user name or password, no backslash,
// blank, control or non-ASCII character, no percent escape or odd number in the host, no
// trailing dot, no port but 1 to 65535 written without leading zeros, no dot segments.
std::expected<Adresa, Odmietnutie> sietova_adresa(std::string_view text);

// https to any host; plain http only to this machine.
bool zabezpecena(const Adresa& adresa);

// A short description of a refusal, for texts that name the parser's reason.
std::string popis(Odmietnutie odmietnutie);

// The text with the user name and password taken out of every address in it; for the log.
std::string bez_prihlasovacich_udajov(std::string_view text);

// application/x-www-form-urlencoded: blank as "+", everything but A-Z a-z 0-9 * - . _ escaped.
std::string form_kodovanie(const Pary& pary);
// Splits a query into pairs: "+" is a blank, percent escapes decoded, order kept.
Pary form_dekodovanie(std::string_view query);

}  // namespace vz
