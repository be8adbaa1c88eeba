// Files of the data folder, read as input from outside: opening never blocks and never follows
// a link, only a regular file counts, and no more than a cap given by the caller is read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vz {

// The whole file. nullopt when it cannot be opened, is not a regular file (a folder, a FIFO, a
// device, a link) or holds more than `limit` bytes.
std::optional<std::string> precitaj_subor(const std::filesystem::path& cesta, std::size_t limit);
// The same for a file named relative to an open folder (`priecinok` is its descriptor).
std::optional<std::string> precitaj_subor(int priecinok, const std::filesystem::path& meno,
                                          std::size_t limit);

struct KoniecSuboru {
  std::string text;  // the last bytes of the file, at most the limit
  bool cely = true;  // false when the file held more and its beginning was left out
};

// The end of the file, at most `limit` bytes; the same checks as precitaj_subor otherwise.
std::optional<KoniecSuboru> precitaj_koniec(const std::filesystem::path& cesta,
                                            std::size_t limit);

// Creates a folder with its missing parents, readable by the user alone (0700). Folders that
// exist are left as they are; failures are ignored.
void vytvor_priecinok(const std::filesystem::path& cesta);

// Replaces the file whole: a private (0600) temporary file in the same folder, flushed to disk
// and renamed over the target, so a crash leaves either the old file or the new one. Failures
// are ignored; the folder must exist.
void zapis_atomicky(const std::filesystem::path& ciel, std::string_view text);

}  // namespace vz
