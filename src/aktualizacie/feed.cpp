/*
 * Checks addresses the updater may fetch and turns a feed body into an update offer. citaj_feed
 * parses the JSON and compares its "version" with the running one. It then takes the optional
 * "notes" and this platform's entry under "platforms" with its "url" and "signature", and runs
 * that URL through over_adresu under the same loopback rule as the feed itself. Any malformed or
 * missing field ends in a Slovak error text, while a valid feed without a newer version gives an
 * empty optional.
 */
#include "aktualizacie/feed.hpp"

#include "aktualizacie/verzie.hpp"
#include "lib/json_zvonku.hpp"
#include "lib/url.hpp"

namespace aktualizacie {

namespace {

// Both the bracketed and the bare IPv6 loopback form are compared, as well as the IPv4 address and
// the name.
bool loopback(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

}  // namespace

std::expected<void, std::string> over_adresu(std::string_view url, bool len_loopback) {
  auto u = vz::parsuj_url(url);
  if (!u) return std::unexpected("neplatná adresa " + std::string(url) + " (" + u.error() + ")");
  // An https address with an empty host is refused too.
  if (u->scheme != "https" || u->host.empty())
    return std::unexpected("adresa " + std::string(url) + " nie je https");
  if (len_loopback && !loopback(u->host))
    return std::unexpected("adresa " + std::string(url) + " nie je na tomto počítači");
  return {};
}

VysledokKontroly citaj_feed(std::string_view telo, const PravidlaFeedu& pravidla) {
  auto j = vz::parsuj_json(telo);
  if (!j || !j->is_object())
    return std::unexpected(std::string("zoznam verzií nie je objekt JSON"));
  const auto& d = *j;
  // Gives a pointer into the parsed document, or null when the key is absent or not a string, so
  // nothing is copied until an offer is built.
  auto text = [&](const nlohmann::ordered_json& o, const char* kluc) -> const std::string* {
    auto it = o.find(kluc);
    return it != o.end() && it->is_string() ? it->template get_ptr<const std::string*>() : nullptr;
  };
  const std::string* verzia = text(d, "version");
  if (!verzia) return std::unexpected(std::string("zoznam verzií nemá \"version\""));
  auto porovnanie = porovnaj_verzie(*verzia, pravidla.aktualna);
  if (!porovnanie) return std::unexpected("verzia \"" + *verzia + "\" v zozname nie je platná");
  const std::string* poznamky = nullptr;
  // An explicit null "notes" counts as absent; any other value that is not a string fails the
  // whole feed.
  if (auto it = d.find("notes"); it != d.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected(std::string("\"notes\" v zozname nie je text"));
    poznamky = it->get_ptr<const std::string*>();
  }
  auto platformy = d.find("platforms");
  if (platformy == d.end() || !platformy->is_object())
    return std::unexpected(std::string("zoznam verzií nemá \"platforms\""));
  auto zaznam = platformy->find(pravidla.platforma);
  if (zaznam == platformy->end() || !zaznam->is_object())
    return std::unexpected("zoznam verzií nemá balík pre platformu " + pravidla.platforma);
  const std::string* url = text(*zaznam, "url");
  const std::string* podpis = text(*zaznam, "signature");
  if (!url || !podpis)
    return std::unexpected("balík pre " + pravidla.platforma + " nemá \"url\" a \"signature\"");
  // The package address is checked even when no update will be offered, so a feed with a bad
  // address is reported instead of passing silently.
  if (auto a = over_adresu(*url, pravidla.len_loopback); !a) return std::unexpected(a.error());
  // Only a newer version is offered: an older one in the feed is never a downgrade.
  if (*porovnanie <= 0) return std::optional<Ponuka>();
  Ponuka p;
  p.verzia = *verzia;
  p.poznamky = poznamky ? *poznamky : "";
  p.url = *url;
  p.podpis = *podpis;
  // The document is moved into the offer only after every field that points into it has been
  // copied out.
  p.feed = std::move(*j);
  return std::optional<Ponuka>(std::move(p));
}

}  // namespace aktualizacie
