// Packages made at test time: tar.gz archives written with libarchive from a list of entries,
// including the kinds an attacker would use (absolute paths, "..", links, devices).
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

struct Polozka {
  std::string cesta;
  char typ = 'f';      // f file, d folder, l symbolic link, h hard link, c device, p fifo
  std::string obsah;   // file content, or the target of a link
  unsigned mod = 0644;
};

inline std::string tar_gz(const std::vector<Polozka>& polozky, bool gzip = true) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_set_bytes_in_last_block(a, 1);
  auto zapis = [](archive*, void* d, const void* buf, size_t n) -> la_ssize_t {
    static_cast<std::string*>(d)->append(static_cast<const char*>(buf), n);
    return static_cast<la_ssize_t>(n);
  };
  if (archive_write_open(a, &out, nullptr, zapis, nullptr) != ARCHIVE_OK)
    throw std::runtime_error("archive_write_open");
  for (const auto& p : polozky) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, p.cesta.c_str());
    archive_entry_set_perm(e, p.mod);
    archive_entry_set_uid(e, 1234);
    archive_entry_set_gid(e, 1234);
    switch (p.typ) {
      case 'f':
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(p.obsah.size()));
        break;
      case 'd':
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case 'l':
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, p.obsah.c_str());
        break;
      case 'h':
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, p.obsah.c_str());
        break;
      case 'c':
        archive_entry_set_filetype(e, AE_IFCHR);
        archive_entry_set_rdev(e, makedev(1, 3));
        break;
      case 'p':
        archive_entry_set_filetype(e, AE_IFIFO);
        break;
    }
    if (archive_write_header(a, e) != ARCHIVE_OK)
      throw std::runtime_error(std::string("archive_write_header: ") + archive_error_string(a));
    if (p.typ == 'f' && !p.obsah.empty())
      archive_write_data(a, p.obsah.data(), p.obsah.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace testing_support
