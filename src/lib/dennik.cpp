#include "lib/dennik.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <iterator>
#include <system_error>

#include "lib/nastavenia.hpp"
#include "lib/utf8.hpp"

namespace vz {

namespace {
constexpr std::size_t kPoslednych = 20;
}  // namespace

std::filesystem::path subor_dennika() {
  return priecinok() / "dennik.log";
}

void dennik(std::string_view text) {
  const auto cesta = subor_dennika();
  std::error_code ec;
  std::filesystem::create_directories(cesta.parent_path(), ec);
  int fd = ::open(cesta.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const auto sekundy = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  std::string riadok = std::to_string(sekundy < 0 ? 0 : sekundy);
  riadok += ' ';
  // A single malformed byte would make the whole log unreadable for dennik_posledne.
  riadok += je_utf8(text) ? std::string(text) : na_utf8(text);
  riadok += '\n';
  // One write per line: O_APPEND keeps concurrent lines whole, also across processes.
  [[maybe_unused]] ssize_t zapisane = ::write(fd, riadok.data(), riadok.size());
  ::close(fd);
}

std::string dennik_posledne() {
  std::ifstream f(subor_dennika(), std::ios::binary);
  if (!f) return "";
  std::string obsah{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  if (f.bad() || !je_utf8(obsah)) return "";

  std::deque<std::string_view> riadky;
  std::string_view zvysok = obsah;
  while (!zvysok.empty()) {
    const auto koniec = zvysok.find('\n');
    std::string_view riadok = zvysok.substr(0, koniec);
    if (koniec == std::string_view::npos) {
      zvysok = {};
    } else {
      zvysok.remove_prefix(koniec + 1);
      if (riadok.ends_with('\r')) riadok.remove_suffix(1);
    }
    riadky.push_back(riadok);
    if (riadky.size() > kPoslednych) riadky.pop_front();
  }

  std::string out;
  for (std::size_t i = 0; i < riadky.size(); ++i) {
    if (i) out += '\n';
    out += riadky[i];
  }
  return out;
}

}  // namespace vz
