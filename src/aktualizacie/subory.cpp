/*
 * Reads small regular files, parses JSON strictly and writes files whole: zapis_subor writes a
 * hidden temporary beside the target, syncs it and renames it over the target, so readers see
 * either the old or the new file.
 */
#include "aktualizacie/subory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>
#include <vector>

namespace aktualizacie {

namespace {
constexpr std::size_t kMaxSubor = 64 * 1024;
constexpr int kMaxHlbka = 32;

bool zapis_vsetko(int fd, std::string_view text) {
  while (!text.empty()) {
    // write may accept fewer bytes than asked or be interrupted; the loop resumes with what is
    // left.
    ssize_t w = ::write(fd, text.data(), text.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}
}  // namespace

std::optional<std::string> citaj_subor(const std::filesystem::path& p) {
  // O_NONBLOCK keeps a FIFO at this path from blocking the open; fstat then refuses anything but a
  // regular file.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    // A file of exactly 65 536 bytes is read; one more byte fails the whole read rather than
    // truncating it.
    if (r < 0 || out.size() + static_cast<std::size_t>(r) > kMaxSubor) {
      ::close(fd);
      return std::nullopt;
    }
    if (r == 0) break;
    out.append(buf, static_cast<std::size_t>(r));
  }
  ::close(fd);
  return out;
}

std::optional<nlohmann::json> citaj_json(std::string_view text) {
  using json = nlohmann::json;
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  std::vector<std::set<std::string>> kluce;
  bool zle = false;
  auto sleduj = [&](int hlbka, json::parse_event_t u, json& v) {
    if (hlbka > kMaxHlbka) zle = true;
    // kluce holds one key set per open object, so the same key in sibling or nested objects is
    // allowed, but twice in one object is not.
    if (u == json::parse_event_t::object_start) kluce.emplace_back();
    if (u == json::parse_event_t::object_end && !kluce.empty()) kluce.pop_back();
    if (u == json::parse_event_t::key && !kluce.empty() &&
        !kluce.back().insert(v.get<std::string>()).second)
      zle = true;
    return !zle;
  };
  json j = json::parse(text.begin(), text.end(), sleduj, false);
  // Without exceptions, a syntax error shows up as a discarded value rather than a throw.
  if (zle || j.is_discarded()) return std::nullopt;
  return j;
}

void zapis_subor(const std::filesystem::path& ciel, std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(ciel.parent_path(), ec);
  std::string vzor = (ciel.parent_path() / ("." + ciel.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(vzor.data(), O_CLOEXEC);
  if (fd < 0) return;
  const bool ok = zapis_vsetko(fd, text) && ::fsync(fd) == 0;
  const bool zavrety = ::close(fd) == 0;
  // Any failed step removes the temporary and leaves the old target untouched.
  if (!ok || !zavrety || ::rename(vzor.c_str(), ciel.c_str()) != 0) ::unlink(vzor.c_str());
}

void zmaz_subor(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove(p, ec);
}

}  // namespace aktualizacie
