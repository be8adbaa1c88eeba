#include "lib/subory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace vz {

namespace {

bool zapis_vsetko(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t w = ::write(fd, text.data(), text.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}


// An open regular file, closed with the object.
class Subor {
 public:
  Subor(int priecinok, const std::filesystem::path& cesta)
      // O_NONBLOCK: opening a FIFO would otherwise wait for a writer; it has no effect on the
      // reads of a regular file.
      : fd_(::openat(priecinok, cesta.c_str(),
                     O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY)) {
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) zavri();
    if (fd_ >= 0) velkost_ = static_cast<std::size_t>(st.st_size);
  }
  ~Subor() { zavri(); }
  Subor(const Subor&) = delete;
  Subor& operator=(const Subor&) = delete;

  bool otvoreny() const { return fd_ >= 0; }
  std::size_t velkost() const { return velkost_; }

  // Up to `n` bytes from offset `od`; fewer only at the end of the file. nullopt on an error.
  // The text grows with what is read, so a large cap costs nothing for a small file.
  std::optional<std::string> citaj(std::size_t od, std::size_t n) {
    std::string out;
    char buf[65536];
    while (out.size() < n) {
      const std::size_t chcem = std::min(sizeof buf, n - out.size());
      const ssize_t r = ::pread(fd_, buf, chcem, static_cast<off_t>(od + out.size()));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return std::nullopt;
      if (r == 0) break;
      out.append(buf, static_cast<std::size_t>(r));
    }
    return out;
  }

 private:
  void zavri() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
  std::size_t velkost_ = 0;
};

}  // namespace

std::optional<std::string> precitaj_subor(const std::filesystem::path& cesta, std::size_t limit) {
  return precitaj_subor(AT_FDCWD, cesta, limit);
}

std::optional<std::string> precitaj_subor(int priecinok, const std::filesystem::path& meno,
                                          std::size_t limit) {
  Subor s(priecinok, meno);
  if (!s.otvoreny() || s.velkost() > limit) return std::nullopt;
  // One byte past the limit tells a file that grew since fstat.
  auto text = s.citaj(0, limit + 1);
  if (!text || text->size() > limit) return std::nullopt;
  return text;
}

std::optional<KoniecSuboru> precitaj_koniec(const std::filesystem::path& cesta,
                                            std::size_t limit) {
  Subor s(AT_FDCWD, cesta);
  if (!s.otvoreny()) return std::nullopt;
  const std::size_t od = s.velkost() > limit ? s.velkost() - limit : 0;
  auto text = s.citaj(od, limit);
  if (!text) return std::nullopt;
  return KoniecSuboru{std::move(*text), od == 0};
}

void vytvor_priecinok(const std::filesystem::path& cesta) {
  if (cesta.empty()) return;
  std::error_code ec;
  if (std::filesystem::is_directory(cesta, ec)) return;
  const auto rodic = cesta.parent_path();
  if (rodic != cesta) vytvor_priecinok(rodic);
  ::mkdir(cesta.c_str(), 0700);
}

void zapis_atomicky(const std::filesystem::path& ciel, std::string_view text) {
  std::string vzor = (ciel.parent_path() / ("." + ciel.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(vzor.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return;
  const bool ok = zapis_vsetko(fd, text) && ::fsync(fd) == 0;
  const bool zavrety = ::close(fd) == 0;
  if (!ok || !zavrety || ::rename(vzor.c_str(), ciel.c_str()) != 0) {
    ::unlink(vzor.c_str());
    return;
  }
  // Make the rename itself durable.
  int dir = ::open(ciel.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace vz
