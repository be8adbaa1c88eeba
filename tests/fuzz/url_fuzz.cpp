// The address decision on any bytes: an accepted address decides the same way again from its
// own text, libcurl reads that text as the same scheme, host, port, path, query and fragment,
// and the text holds nothing that one URL reader could take differently from another. The
// log's removal of user names and passwords is checked on the same input.
#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_pomoc.hpp"
#include "lib/url.hpp"

namespace {

std::string cast(CURLU* h, CURLUPart part, unsigned flags = 0) {
  char* s = nullptr;
  std::string out;
  if (curl_url_get(h, part, &s, flags) == CURLUE_OK && s) out = s;
  curl_free(s);
  return out;
}

// Only characters that neither reader escapes or reads as a delimiter of another kind.
bool len_bezne(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7F) return false;
    if (std::string_view("\\\"<>^`{}|'").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view vstup(reinterpret_cast<const char*>(data), size);

  if (auto a = vz::sietova_adresa(vstup)) {
    fuzz::over(len_bezne(a->text));
    fuzz::over(a->scheme == "http" || a->scheme == "https");
    fuzz::over(a->text.starts_with(a->scheme + "://" + a->host));
    fuzz::over(a->host.find_first_of("@%") == std::string::npos && !a->host.ends_with('.'));
    auto znova = vz::sietova_adresa(a->text);
    fuzz::over(znova.has_value());
    fuzz::over(znova->text == a->text && znova->host == a->host && znova->port == a->port &&
               znova->path == a->path && znova->query == a->query &&
               znova->fragment == a->fragment);

    std::unique_ptr<CURLU, void (*)(CURLU*)> h(curl_url(), curl_url_cleanup);
    fuzz::over(curl_url_set(h.get(), CURLUPART_URL, a->text.c_str(), 0) == CURLUE_OK);
    fuzz::over(cast(h.get(), CURLUPART_SCHEME) == a->scheme);
    fuzz::over(cast(h.get(), CURLUPART_HOST) == a->host);
    fuzz::over(cast(h.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT) == std::to_string(a->port));
    fuzz::over(cast(h.get(), CURLUPART_PATH) == (a->path.empty() ? "/" : a->path));
    fuzz::over(cast(h.get(), CURLUPART_QUERY) == a->query);
    fuzz::over(cast(h.get(), CURLUPART_FRAGMENT) == a->fragment);
    fuzz::over(cast(h.get(), CURLUPART_USER).empty() && cast(h.get(), CURLUPART_PASSWORD).empty());
  }

  // The generic reader never crashes, whatever it decides.
  (void)vz::parsuj_url(vstup);
  (void)vz::schema_adresy(vstup);

  // The log's text: nothing left to remove the second time, never longer than the input.
  const std::string cisty = vz::bez_prihlasovacich_udajov(vstup);
  fuzz::over(cisty.size() <= vstup.size());
  fuzz::over(vz::bez_prihlasovacich_udajov(cisty) == cisty);
  return 0;
}
