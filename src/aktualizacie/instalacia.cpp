/*
 * Unpacks a downloaded tar.gz package into a private, locked folder beside the installed bundle,
 * checks it and swaps it into the bundle's place. nainstaluj creates and locks that folder. It
 * calls rozbal to extract through descriptor-relative calls that never follow links, then
 * over_rozbalene to check the executable and manifest. Last it exchanges the trees with renameat2,
 * or with two renames where the exchange is unsupported. odstran_zvysky deletes folders with the
 * same name prefix, skips any still locked, and first restores the old bundle when a fallback swap
 * was cut short.
 */
#include "aktualizacie/instalacia.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "aktualizacie/verzie.hpp"
#include "lib/json_zvonku.hpp"
#include "lib/subory.hpp"

namespace aktualizacie {

namespace fs = std::filesystem;

namespace {

// Manifest size limit, used both when reading the extracted file and in citaj_manifest.
constexpr std::size_t kMaxManifest = 65536;
// Name inside the private folder where the fallback swap parks the old bundle; odstran_zvysky
// restores it from there.
constexpr const char* kStary = "stary";

// Owns one descriptor and closes it on destruction. -1 means none, so a failed open tests false
// and the caller can still read errno from that open.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Reads errno at the time of the call, so failure paths build the message before zmaz() can change
// errno.
std::string chyba_os(const std::string& co) { return co + ": " + std::strerror(errno); }

// For a bundle "/opt/app" this gives ".app.aktualizacia-", so leftovers of different bundles in
// one folder stay apart.
std::string predpona_zvyskov(const fs::path& balik) {
  return "." + balik.filename().string() + ".aktualizacia-";
}

// Opens a folder below `dir` without following a link; nothing when it is not a real folder.
Fd otvor_priecinok(int dir, const char* meno) {
  // With O_NOFOLLOW and O_DIRECTORY, a link or a file in that place fails with ELOOP or ENOTDIR,
  // which rozbal reports as a write through a link.
  return Fd(::openat(dir, meno, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Splits on '/' and drops empty and "." parts: "./a//b/" gives {"a", "b"}. ".." is kept for the
// callers to judge.
std::vector<std::string> zlozky(std::string_view cesta) {
  std::vector<std::string> out;
  while (!cesta.empty()) {
    auto n = cesta.find('/');
    std::string_view c = cesta.substr(0, n);
    if (!c.empty() && c != ".") out.emplace_back(c);
    if (n == std::string_view::npos) break;
    cesta.remove_prefix(n + 1);
  }
  return out;
}

// A link target may climb with leading ".." at most to the bundle's root and then only descend:
// climbing after a descent could pass through another link and leave the bundle.
bool odkaz_zostava_dnu(std::string_view ciel, std::size_t hlbka_rodica) {
  // Example: for a link at pkg/a/b/l, hlbka_rodica is 2, so "../../x" passes, while "../../../x"
  // and "a/../x" fail.
  if (ciel.empty() || ciel.front() == '/') return false;
  std::size_t hore = 0;
  bool dole = false;
  for (const auto& c : zlozky(ciel)) {
    if (c == "..") {
      if (dole) return false;
      ++hore;
    } else {
      dole = true;
    }
  }
  return hore <= hlbka_rodica;
}

// Loops over short writes and retries on EINTR. Each block goes to its own archive offset, so gaps
// in sparse files stay unwritten.
bool zapis_cele(int fd, const char* data, std::size_t n, std::int64_t offset) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, data, n, offset);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
    offset += w;
  }
  return true;
}

std::string chyba_archivu(archive* a, const char* inak) {
  const char* t = archive_error_string(a);
  return "balík sa nedá čítať: " + std::string(t ? t : inak);
}

// Frees the reader on every return from rozbal; a null reader is checked right after.
struct Archiv {
  archive* a = archive_read_new();
  ~Archiv() { archive_read_free(a); }
};

// Extracts into the folder `koren` and returns the name of the one top-level folder.
std::expected<std::string, std::string> rozbal(std::string_view bajty, int koren,
                                               const Ocakavanie& o) {
  Archiv ar;
  archive* a = ar.a;
  if (!a) return std::unexpected(std::string("archive_read_new zlyhalo"));
  // Only gzip-compressed tar is enabled, so any other format fails at open or at the first header.
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_memory(a, bajty.data(), bajty.size()) != ARCHIVE_OK)
    return std::unexpected(chyba_archivu(a, "nie je to tar.gz"));

  std::string vrch;
  std::uint64_t poloziek = 0, bajtov = 0;
  std::vector<char> buf;
  while (true) {
    archive_entry* e = nullptr;
    int r = archive_read_next_header(a, &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK)
      return std::unexpected(chyba_archivu(a, "chybná hlavička"));
    // Counted before anything of the entry is written, so entry max_poloziek + 1 fails without
    // being created.
    if (++poloziek > o.max_poloziek)
      return std::unexpected("balík má viac ako " + std::to_string(o.max_poloziek) + " položiek");
    const char* surove = archive_entry_pathname(e);
    if (!surove || !*surove) return std::unexpected(std::string("položka balíka nemá meno"));
    const std::string meno = surove;
    // Names are refused, not cleaned: a leading '/' or any ".." part fails the whole package.
    if (meno.front() == '/') return std::unexpected("položka " + meno + " má absolútnu cestu");
    const auto casti = zlozky(meno);
    for (const auto& c : casti)
      if (c == "..") return std::unexpected("položka " + meno + " má v ceste \"..\"");
    if (archive_entry_hardlink(e))
      return std::unexpected("položka " + meno + " je pevný odkaz");
    const auto typ = archive_entry_filetype(e);
    if (typ != AE_IFDIR && typ != AE_IFREG && typ != AE_IFLNK)
      return std::unexpected("položka " + meno + " je zariadenie, rúra alebo soket");
    // A name that reduces to nothing, such as "./", is skipped for a folder and refused otherwise.
    if (casti.empty()) {
      if (typ == AE_IFDIR) continue;  // "./"
      return std::unexpected("položka " + meno + " nemá meno");
    }
    // The first named entry fixes the one top-level folder: after "app/", "app/bin/x" passes and
    // "other/y" fails.
    if (vrch.empty()) vrch = casti.front();
    if (casti.front() != vrch)
      return std::unexpected("balík má na vrchu viac ako jeden priečinok (" + vrch + ", " +
                             casti.front() + ")");
    if (casti.size() == 1 && typ != AE_IFDIR)
      return std::unexpected("položka " + meno + " na vrchu balíka nie je priečinok");

    // Walk down through real folders only: an entry is never written through a link.
    Fd dir(::dup(koren));
    for (std::size_t i = 0; i + 1 < casti.size(); ++i) {
      Fd dalsi = otvor_priecinok(dir.get(), casti[i].c_str());
      // A missing intermediate folder is created and then opened through the same no-follow check
      // as an existing one.
      if (!dalsi && errno == ENOENT) {
        // A folder the package does not list gets the usual mode.
        if (::mkdirat(dir.get(), casti[i].c_str(), 0700) != 0 && errno != EEXIST)
          return std::unexpected(chyba_os("priečinok " + casti[i] + " sa nedá vytvoriť"));
        dalsi = otvor_priecinok(dir.get(), casti[i].c_str());
        if (dalsi) ::fchmod(dalsi.get(), 0755);
      }
      if (!dalsi) {
        if (errno == ELOOP || errno == ENOTDIR)
          return std::unexpected("položka " + meno + " by sa zapísala cez odkaz");
        return std::unexpected(chyba_os("priečinok " + casti[i] + " sa nedá otvoriť"));
      }
      dir = std::move(dalsi);
    }
    const char* posledna = casti.back().c_str();
    const mode_t mod = archive_entry_perm(e) & 0777;  // no setuid, setgid or sticky bit

    if (typ == AE_IFDIR) {
      // An existing name is accepted only as a real folder, such as one made earlier as an
      // intermediate; anything else is a duplicate.
      if (::mkdirat(dir.get(), posledna, 0700) != 0) {
        if (errno != EEXIST) return std::unexpected(chyba_os("priečinok " + meno));
        struct stat st{};
        if (::fstatat(dir.get(), posledna, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
          return std::unexpected("položka " + meno + " je v balíku dvakrát");
      }
      // The owner keeps full access so that the tree can be replaced and deleted later.
      ::fchmodat(dir.get(), posledna, mod | 0700, 0);
    } else if (typ == AE_IFLNK) {
      const char* ciel = archive_entry_symlink(e);
      // casti.size() - 2 is the depth of the link's folder below the top-level folder. casti has
      // at least two parts here, because a lone top-level entry must be a folder.
      if (!ciel || !odkaz_zostava_dnu(ciel, casti.size() - 2))
        return std::unexpected("odkaz " + meno + " vedie mimo balíka");
      if (::symlinkat(ciel, dir.get(), posledna) != 0)
        return std::unexpected(errno == EEXIST ? "položka " + meno + " je v balíku dvakrát"
                                               : chyba_os("odkaz " + meno));
    } else {
      const std::int64_t velkost = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
      // The declared size is checked before the file is created. The subtraction cannot wrap,
      // because bajtov never exceeds max_bajtov once past the check below.
      if (velkost < 0 || static_cast<std::uint64_t>(velkost) > o.max_bajtov - bajtov)
        return std::unexpected("balík sa rozbalí na viac ako " + std::to_string(o.max_bajtov) +
                               " B");
      // O_EXCL makes a second entry with the same name fail instead of overwriting the first.
      Fd f(::openat(dir.get(), posledna, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600));
      if (!f)
        return std::unexpected(errno == EEXIST ? "položka " + meno + " je v balíku dvakrát"
                                               : chyba_os("súbor " + meno));
      while (true) {
        const void* blok = nullptr;
        std::size_t n = 0;
        la_int64_t offset = 0;
        int rb = archive_read_data_block(a, &blok, &n, &offset);
        if (rb == ARCHIVE_EOF) break;
        if (rb != ARCHIVE_OK)
          return std::unexpected(chyba_archivu(a, "chybné dáta"));
        // Counted again from the bytes actually delivered, whatever size the header declared.
        bajtov += n;
        if (bajtov > o.max_bajtov)
          return std::unexpected("balík sa rozbalí na viac ako " + std::to_string(o.max_bajtov) +
                                 " B");
        if (!zapis_cele(f.get(), static_cast<const char*>(blok), n, offset))
          return std::unexpected(chyba_os("súbor " + meno + " sa nedá zapísať"));
      }
      // ftruncate sets the declared length, so a trailing gap still counts; the owner keeps read
      // and write access.
      if (::ftruncate(f.get(), velkost) != 0 || ::fchmod(f.get(), mod | 0600) != 0)
        return std::unexpected(chyba_os("súbor " + meno));
    }
    if (o.pri_kroku) o.pri_kroku("polozka");
  }
  // An archive with no entries, or with only "./", is refused here.
  if (vrch.empty()) return std::unexpected(std::string("balík je prázdny"));
  return vrch;
}

// The extracted bundle must have its executable and a manifest for exactly the offered update.
std::expected<void, std::string> over_rozbalene(int koren, const std::string& vrch,
                                                const Ocakavanie& o) {
  // The bundle folder and bin are opened without following links. The executable must be a regular
  // file that the owner can run.
  Fd b = otvor_priecinok(koren, vrch.c_str());
  Fd bin = b ? otvor_priecinok(b.get(), "bin") : Fd();
  struct stat st{};
  if (!bin || ::fstatat(bin.get(), "velmor-zuvevor", &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return std::unexpected(std::string("v balíku chýba spustiteľný súbor ") + kSpustitelny);
  auto text = vz::precitaj_subor(b.get(), kManifest, kMaxManifest);
  if (!text) return std::unexpected(std::string("v balíku chýba ") + kManifest);
  auto m = citaj_manifest(*text);
  if (!m) return std::unexpected(m.error());
  if (m->id_aplikacie != o.id_aplikacie)
    return std::unexpected("balík je pre inú aplikáciu (" + m->id_aplikacie + ")");
  if (m->platforma != o.platforma)
    return std::unexpected("balík je pre inú platformu (" + m->platforma + ")");
  if (m->verzia != o.verzia)
    return std::unexpected("balík obsahuje verziu " + m->verzia + ", ponúknutá bola " + o.verzia);
  // The version must equal the offered one and also be newer than the running one, so a feed and
  // package that agree on an older version still fail.
  auto c = porovnaj_verzie(m->verzia, o.aktualna);
  if (!c || *c <= 0)
    return std::unexpected("balík obsahuje verziu " + m->verzia + ", ktorá nie je novšia ako " +
                           o.aktualna);
  return {};
}

void zosynchronizuj_priecinok(const fs::path& p) {
  // Flushes the folder's entries so the swap survives a crash; a failed open is ignored.
  Fd d(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d) ::fsync(d.get());
}

}  // namespace

std::expected<Manifest, std::string> citaj_manifest(std::string_view text) {
  // Text over the limit is refused before parsing.
  auto d = text.size() <= kMaxManifest ? vz::parsuj_json(text) : std::nullopt;
  if (!d || !d->is_object())
    return std::unexpected(std::string("manifest balíka nie je objekt JSON"));
  const auto& j = *d;
  Manifest m;
  // Each of the three keys must be a string; the first one missing names the error.
  for (auto [kluc, ciel] : {std::pair{"id_aplikacie", &m.id_aplikacie},
                            std::pair{"verzia", &m.verzia}, std::pair{"platforma", &m.platforma}}) {
    auto it = j.find(kluc);
    if (it == j.end() || !it->is_string())
      return std::unexpected(std::string("manifest balíka nemá \"") + kluc + "\"");
    *ciel = it->get<std::string>();
  }
  return m;
}

fs::path balik_spustitelneho(const fs::path& spustitelny) {
  // Recognizes an installed bundle only by layout: <bundle>/bin/velmor-zuvevor, with the manifest
  // as a regular file, not a link, at the bundle root. For "/opt/app/bin/velmor-zuvevor" that is
  // "/opt/app"; anything else gives an empty path.
  if (spustitelny.filename() != "velmor-zuvevor") return {};
  const fs::path bin = spustitelny.parent_path();
  if (bin.filename() != "bin") return {};
  const fs::path balik = bin.parent_path();
  std::error_code ec;
  if (balik.empty() || !fs::is_regular_file(fs::symlink_status(balik / kManifest, ec))) return {};
  return balik;
}

std::expected<void, std::string> nainstaluj(const fs::path& balik, std::string_view bajty,
                                            const Ocakavanie& o) {
  const fs::path rodic = balik.parent_path();
  // Beside the bundle, so that the swap is a rename on one file system; 0700 until swapped in.
  std::string vzor = (rodic / (predpona_zvyskov(balik) + "XXXXXX")).string();
  if (!::mkdtemp(vzor.data()))
    return std::unexpected(chyba_os("vedľa " + balik.string() + " sa nedá vytvoriť priečinok"));
  const fs::path docasny = vzor;
  // Opened without following links and locked below. From here zmaz removes the folder on every
  // failure path.
  Fd t(::open(docasny.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  auto zmaz = [&] {
    std::error_code ec;
    fs::remove_all(docasny, ec);
  };
  // Held while this update runs, so that the leftovers cleanup of another process skips it.
  if (!t || ::flock(t.get(), LOCK_EX) != 0) {
    zmaz();
    return std::unexpected(chyba_os("priečinok " + docasny.string() + " sa nedá otvoriť"));
  }
  // Extraction and checks work through the descriptor t, never through the path.
  auto vrch = rozbal(bajty, t.get(), o);
  if (!vrch) {
    zmaz();
    return std::unexpected(vrch.error());
  }
  if (auto ok = over_rozbalene(t.get(), *vrch, o); !ok) {
    zmaz();
    return ok;
  }
  if (o.pri_kroku) o.pri_kroku("pred_vymenou");
  // The new tree is on disk before its name replaces the old one.
  ::syncfs(t.get());
  // RENAME_EXCHANGE swaps both names in one step, so the bundle path always names a whole tree.
  // Afterwards the old tree sits in the private folder under the top-level name.
  if (::renameat2(t.get(), vrch->c_str(), AT_FDCWD, balik.c_str(), RENAME_EXCHANGE) != 0) {
    // Only errors that mean the exchange is unsupported lead to the two renames; any other failure
    // stops with the old bundle untouched.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
      std::string chyba = chyba_os("výmena priečinkov zlyhala");
      zmaz();
      return std::unexpected(chyba);
    }
    // A file system without the exchange: two renames, the first one undone when the second
    // fails. Between them the old tree waits in the private folder, and the leftovers cleanup
    // puts it back should the process die there.
    if (::renameat(AT_FDCWD, balik.c_str(), t.get(), kStary) != 0) {
      std::string chyba = chyba_os("presun starej verzie zlyhal");
      zmaz();
      return std::unexpected(chyba);
    }
    if (o.pri_kroku) o.pri_kroku("medzi_premenovaniami");
    if (::renameat(t.get(), vrch->c_str(), AT_FDCWD, balik.c_str()) != 0) {
      std::string chyba = chyba_os("presun novej verzie zlyhal");
      ::renameat(t.get(), kStary, AT_FDCWD, balik.c_str());
      zmaz();
      return std::unexpected(chyba);
    }
  }
  zosynchronizuj_priecinok(rodic);
  if (o.pri_kroku) o.pri_kroku("po_vymene");
  // Removes the private folder, which now holds the old version, after the last test hook.
  zmaz();
  return {};
}

void odstran_zvysky(const fs::path& balik) {
  if (balik.empty()) return;
  const fs::path rodic = balik.parent_path();
  const std::string predpona = predpona_zvyskov(balik);
  std::error_code ec;
  std::vector<fs::path> zvysky;
  // Matches are collected first and removed afterwards, so deleting does not disturb the directory
  // walk. A name that equals the prefix alone is skipped.
  for (fs::directory_iterator it(rodic, ec), koniec; !ec && it != koniec; it.increment(ec)) {
    const std::string meno = it->path().filename().string();
    if (meno.size() > predpona.size() && meno.starts_with(predpona)) zvysky.push_back(it->path());
  }
  for (const auto& z : zvysky) {
    Fd d(::open(z.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!d || ::flock(d.get(), LOCK_EX | LOCK_NB) != 0) continue;  // another update runs there
    // Died between the two renames of the fallback: the old bundle goes back first.
    if (!fs::exists(fs::symlink_status(balik, ec)))
      ::renameat(d.get(), kStary, AT_FDCWD, balik.c_str());
    // d keeps the lock while the folder is removed.
    fs::remove_all(z, ec);
  }
}

}  // namespace aktualizacie
