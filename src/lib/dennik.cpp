#include "lib/dennik.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>

#include "lib/nastavenia.hpp"
#include "lib/subory.hpp"
#include "lib/url.hpp"
#include "lib/utf8.hpp"

namespace vz {

namespace {
constexpr std::size_t kPoslednych = 20;
// The log only grows; its last lines are found in its end, and no more than this is read.
constexpr std::size_t kKoniecDennika = 1024 * 1024;
}  // namespace

std::filesystem::path subor_dennika() {
  return priecinok() / "dennik.log";
}

void dennik(std::string_view text) {
  const auto cesta = subor_dennika();
  vytvor_priecinok(cesta.parent_path());
  // The log holds client IDs, device names and addresses: a new log is the user's alone.
  // O_NONBLOCK and the check below: a FIFO or a device in its place must never hold up a caller.
  int fd = ::open(cesta.c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                  0600);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  const auto sekundy = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  std::string riadok = std::to_string(sekundy < 0 ? 0 : sekundy);
  riadok += ' ';
  // A user name or password inside an address never reaches the file.
  riadok += bez_prihlasovacich_udajov(na_utf8(text));
  riadok += '\n';
  // One write per line: O_APPEND keeps concurrent lines whole, also across processes.
  [[maybe_unused]] ssize_t zapisane = ::write(fd, riadok.data(), riadok.size());
  ::close(fd);
}

std::string dennik_posledne() {
  auto koniec = precitaj_koniec(subor_dennika(), kKoniecDennika);
  if (!koniec) return "";
  std::string_view zvysok = koniec->text;
  // A log larger than what was read starts in the middle of a line: that line is left out.
  if (!koniec->cely)
    if (auto prvy = zvysok.find('\n'); prvy != std::string_view::npos)
      zvysok.remove_prefix(prvy + 1);
  // Bytes that are not UTF-8 (a write cut short, a full disk) become U+FFFD and hide nothing.
  const std::string obsah = na_utf8(zvysok);

  std::deque<std::string_view> riadky;
  zvysok = obsah;
  while (!zvysok.empty()) {
    const auto koniec_riadku = zvysok.find('\n');
    std::string_view riadok = zvysok.substr(0, koniec_riadku);
    if (koniec_riadku == std::string_view::npos) {
      zvysok = {};
    } else {
      zvysok.remove_prefix(koniec_riadku + 1);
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
