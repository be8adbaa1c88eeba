// Installing a verified package over a bundle on disk: every unsafe package is refused whole and
// leaves the bundle untouched, a valid one is swapped in, and a process killed at any step leaves
// a complete old or new bundle whose leftovers the next start removes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "aktualizacie/instalacia.hpp"
#include "lib/identita.hpp"
#include "platform/system.hpp"
#include "support/archiv.hpp"
#include "support/test_app.hpp"

namespace {

namespace fs = std::filesystem;
using aktualizacie::nainstaluj;
using aktualizacie::Ocakavanie;
using aktualizacie::odstran_zvysky;
using testing_support::Polozka;
using testing_support::read_file;
using testing_support::tar_gz;
using testing_support::TempDir;
using testing_support::write_file;

using Strom = std::map<std::string, std::string>;

// Every entry below `koren`: type, permission bits and content or link target.
Strom strom(const fs::path& koren) {
  Strom s;
  std::error_code ec;
  // Iterating with an error code ends the walk quietly on a failure, so a missing root gives an
  // empty map; the iterator does not descend into symlinked directories, which keeps a link like
  // bin/share recorded as a link.
  for (fs::recursive_directory_iterator it(koren, ec), koniec; !ec && it != koniec;
       it.increment(ec)) {
    const auto rel = it->path().lexically_relative(koren).string();
    struct stat st{};
    // lstat describes a link itself rather than its target, so links are told apart from the files
    // and directories they point to.
    lstat(it->path().c_str(), &st);
    char mod[8];
    // Masking with 07777 keeps the setuid, setgid and sticky bits as well as the permissions, so a
    // mode of 06755 prints as 6755 and a stripped one as 0755.
    std::snprintf(mod, sizeof mod, "%04o", st.st_mode & 07777);
    if (S_ISLNK(st.st_mode)) {
      s[rel] = "l " + fs::read_symlink(it->path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      s[rel] = std::string("d ") + mod;
    } else {
      s[rel] = std::string("f ") + mod + " " + read_file(it->path());
    }
  }
  return s;
}

std::string manifest(const std::string& verzia, const std::string& id = vz::kAppId,
                     const std::string& platforma = platform::kUpdatePlatform) {
  // The defaults give a manifest for this application and platform, so only the version differs
  // unless a case overrides id or platform.
  return R"({"id_aplikacie":")" + id + R"(","verzia":")" + verzia + R"(","platforma":")" +
         platforma + R"("})";
}

std::vector<Polozka> platny(const std::string& verzia, const std::string& vrch = "velmor-zuvevor") {
  // A minimal package that passes every check: one top folder, an executable under bin with mode
  // 0755 whose script echoes the version, and a manifest carrying that same version.
  return {
      {vrch + "/", 'd', "", 0755},
      {vrch + "/bin/", 'd', "", 0755},
      {vrch + "/bin/velmor-zuvevor", 'f', "#!/bin/sh\necho " + verzia + "\n", 0755},
      {vrch + "/manifest.json", 'f', manifest(verzia), 0644},
      {vrch + "/share/applications/velmor-zuvevor.desktop", 'f', "[Desktop Entry]\n", 0644},
  };
}

std::vector<Polozka> plus(std::vector<Polozka> a, const std::vector<Polozka>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Instalacia : public ::testing::Test {
 protected:
  void SetUp() override {
    // The installed bundle is version 0.2.2 and holds share/stare.txt, a file no package contains,
    // so an install that merged instead of replacing would leave it behind.
    write_file(balik / "bin/velmor-zuvevor", "#!/bin/sh\necho 0.2.2\n");
    fs::permissions(balik / "bin/velmor-zuvevor", fs::perms(0755));
    write_file(balik / "manifest.json", manifest("0.2.2"));
    write_file(balik / "share/stare.txt", "len v starej verzii");
    povodny = strom(balik);
  }
  Ocakavanie ocakavanie(const std::string& verzia = "0.2.3") const {
    // Offers 0.2.3 over the installed 0.2.2 and allows at most 1000 entries and 1 << 20 = 1048576
    // unpacked bytes, as the refusal messages in the cases show.
    return {vz::kAppId, verzia, platform::kUpdatePlatform, "0.2.2", 1000, 1 << 20, {}};
  }
  // What lies beside the bundle besides the bundle itself.
  std::vector<std::string> zvysky() const {
    // Any name returned here is a staging or leftover directory; after a refusal or a completed
    // install the list must be empty.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(balik.parent_path()))
      if (e.path() != balik) out.push_back(e.path().filename().string());
    return out;
  }

  TempDir dir;
  fs::path balik = dir.path() / "aplikacie" / "velmor-zuvevor";
  Strom povodny;
};

TEST_F(Instalacia, NebezpecnyBalikSaOdmietneCelyAStaryOstane) {
  const std::string v = "velmor-zuvevor/";
  // In the climbing-link case, s points to the top folder, so von resolves to the top folder's
  // parent plus x, which is outside the bundle, even though its text starts by descending into s.
  struct Pripad {
    const char* nazov;
    std::vector<Polozka> polozky;
    const char* chyba;
    // The replay cases offer the package's own old version, so the refusal can come only from it
    // not being newer than the installed 0.2.2.
    std::string verzia = "0.2.3";
  };
  // The too-many-entries case adds 1000 directory entries to platny's 5, giving 1005; the
  // too-many-bytes case adds one 1048576-byte file, which alone reaches the limit, so the other
  // files push the total past it.
  const std::vector<Pripad> pripady = {
      {"absolute path", plus(platny("0.2.3"), {{"/tmp/velmor-zly", 'f', "x"}}),
       "má absolútnu cestu"},
      {"dot-dot component", plus(platny("0.2.3"), {{v + "bin/../../zly", 'f', "x"}}),
       "má v ceste \"..\""},
      {"second top folder", plus(platny("0.2.3"), {{"iny/subor", 'f', "x"}}),
       "viac ako jeden priečinok"},
      {"file at the top", {{"velmor-zuvevor", 'f', "x"}}, "na vrchu balíka nie je priečinok"},
      {"link out of the bundle", plus(platny("0.2.3"), {{v + "share/von", 'l', "../../.."}}),
       "vedie mimo balíka"},
      {"absolute link", plus(platny("0.2.3"), {{v + "share/etc", 'l', "/etc"}}),
       "vedie mimo balíka"},
      {"link climbing after a descent",
       plus(platny("0.2.3"), {{v + "s", 'l', "."}, {v + "von", 'l', "s/../x"}}),
       "vedie mimo balíka"},
      {"entry written through a link",
       plus(platny("0.2.3"), {{v + "cez", 'l', "share"}, {v + "cez/subor", 'f', "x"}}),
       "by sa zapísala cez odkaz"},
      {"hard link", plus(platny("0.2.3"), {{v + "bin/kopia", 'h', v + "bin/velmor-zuvevor"}}),
       "je pevný odkaz"},
      {"device", plus(platny("0.2.3"), {{v + "null", 'c'}}), "je zariadenie, rúra alebo soket"},
      {"fifo", plus(platny("0.2.3"), {{v + "rura", 'p'}}), "je zariadenie, rúra alebo soket"},
      {"entry given twice",
       plus(platny("0.2.3"), {{v + "bin/velmor-zuvevor", 'f', "#!/bin/sh\n", 0755}}),
       "je v balíku dvakrát"},
      {"no executable",
       {{v, 'd'}, {v + "manifest.json", 'f', manifest("0.2.3")}},
       "chýba spustiteľný súbor"},
      {"executable without execute bits",
       {{v + "bin/velmor-zuvevor", 'f', "x", 0644}, {v + "manifest.json", 'f', manifest("0.2.3")}},
       "chýba spustiteľný súbor"},
      {"no manifest", {{v + "bin/velmor-zuvevor", 'f', "x", 0755}}, "chýba manifest.json"},
      {"manifest not JSON",
       {{v + "bin/velmor-zuvevor", 'f', "x", 0755}, {v + "manifest.json", 'f', "{"}},
       "manifest balíka nie je objekt JSON"},
      {"another application",
       {{v + "bin/velmor-zuvevor", 'f', "x", 0755},
        {v + "manifest.json", 'f', manifest("0.2.3", "com.ina.aplikacia")}},
       "balík je pre inú aplikáciu"},
      {"another platform",
       {{v + "bin/velmor-zuvevor", 'f', "x", 0755},
        {v + "manifest.json", 'f', manifest("0.2.3", vz::kAppId, "darwin-x")}},
       "balík je pre inú platformu"},
      {"not the offered version", platny("0.2.4"), "balík obsahuje verziu 0.2.4, ponúknutá bola"},
      {"older signed package replayed", platny("0.2.1"), "ktorá nie je novšia ako 0.2.2",
       "0.2.1"},
      {"same version replayed", platny("0.2.2"), "ktorá nie je novšia ako 0.2.2", "0.2.2"},
      {"too many entries",
       plus(platny("0.2.3"), std::vector<Polozka>(1000, {v + "share/d/", 'd'})),
       "viac ako 1000 položiek"},
      {"too many bytes", plus(platny("0.2.3"), {{v + "velky", 'f', std::string(1 << 20, 'x')}}),
       "rozbalí na viac ako 1048576 B"},
  };
  // For every case, the bundle tree and its parent folder must match their state before the call,
  // and the absolute-path target must not exist anywhere on disk.
  for (const auto& c : pripady) {
    SCOPED_TRACE(c.nazov);
    auto r = nainstaluj(balik, tar_gz(c.polozky), ocakavanie(c.verzia));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.chyba), std::string::npos) << r.error();
    EXPECT_EQ(strom(balik), povodny);
    EXPECT_EQ(zvysky(), std::vector<std::string>());
    EXPECT_FALSE(fs::exists("/tmp/velmor-zly"));
  }
  // Input that is not a whole gzip tar: plain text, a valid package cut to its first 200 bytes,
  // and an empty string; each is refused and leaves nothing beside the bundle.
  for (const std::string& zle :
       {std::string("nie je to balík"), tar_gz(platny("0.2.3")).substr(0, 200), std::string()}) {
    auto r = nainstaluj(balik, zle, ocakavanie());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("balík"), std::string::npos) << r.error();
    EXPECT_EQ(strom(balik), povodny);
    EXPECT_EQ(zvysky(), std::vector<std::string>());
  }
}

TEST_F(Instalacia, PlatnyBalikNahradiStaryBezZvlastnychBitov) {
  const std::string v = "velmor-zuvevor/";
  // The extra entries test how modes and paths are normalised: setuid and setgid on the library,
  // sticky on tmp, and a path with ./ components.
  auto polozky = plus(platny("0.2.3"),
                      {{v + "lib/libx.so.1", 'f', "kniznica", 06755},
                       {v + "lib/libx.so", 'l', "libx.so.1"},
                       {v + "bin/share", 'l', "../share"},
                       {v + "tmp/", 'd', "", 01777},
                       {v + "./share/./poznamky.txt", 'f', "nové", 0600}});
  ASSERT_TRUE(nainstaluj(balik, tar_gz(polozky), ocakavanie()));
  // Special bits are removed (06755 becomes 0755, 01777 becomes 0777), other modes such as 0600
  // are kept, and ./ parts vanish. lib gets 0755 without an entry of its own, links keep their
  // text, and stare.txt is gone because the old bundle was replaced whole.
  const Strom ocakavany = {
      {"bin", "d 0755"},
      {"bin/velmor-zuvevor", "f 0755 #!/bin/sh\necho 0.2.3\n"},
      {"bin/share", "l ../share"},
      {"lib", "d 0755"},
      {"lib/libx.so.1", "f 0755 kniznica"},
      {"lib/libx.so", "l libx.so.1"},
      {"manifest.json", "f 0644 " + manifest("0.2.3")},
      {"share", "d 0755"},
      {"share/applications", "d 0755"},
      {"share/applications/velmor-zuvevor.desktop", "f 0644 [Desktop Entry]\n"},
      {"share/poznamky.txt", "f 0600 nové"},
      {"tmp", "d 0777"},
  };
  EXPECT_EQ(strom(balik), ocakavany);
  struct stat st{};
  ASSERT_EQ(stat(balik.c_str(), &st), 0);
  // The bundle directory itself ends up 0755 and owned by the user running the test.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_uid, getuid());
  EXPECT_EQ(zvysky(), std::vector<std::string>());
}

TEST_F(Instalacia, KillPocasInstalacieNechaCelyBalikAZvyskySaOdstrania) {
  auto polozky = platny("0.2.3");
  // Twenty 5000-byte files make the per-entry step polozka run many times, so a kill can land in
  // the middle of unpacking, for example at its 12th entry.
  for (int i = 0; i < 20; ++i)
    polozky.push_back({"velmor-zuvevor/share/f" + std::to_string(i), 'f', std::string(5000, 'n')});
  const std::string bajty = tar_gz(polozky);
  Strom novy;
  {
    // The expected new tree comes from a normal install into a copy of the bundle in another
    // folder, so it is not written out by hand.
    TempDir iny;
    fs::path b = iny.path() / "velmor-zuvevor";
    fs::copy(balik, b, fs::copy_options::recursive);
    ASSERT_TRUE(nainstaluj(b, bajty, ocakavanie()));
    novy = strom(b);
  }
  struct Pripad {
    const char* krok;
    int kolky;  // which time the step is reached
    bool novy;  // the new bundle is in place afterwards
  };
  const Pripad pripady[] = {
      {"polozka", 1, false}, {"polozka", 12, false}, {"pred_vymenou", 1, false},
      {"po_vymene", 1, true},
  };
  for (const auto& c : pripady) {
    SCOPED_TRACE(std::string(c.krok) + " #" + std::to_string(c.kolky));
    // Each case installs in a forked child whose step callback raises SIGKILL the kolky-th time
    // the named step is reported, so none of the installer's destructors or cleanup run.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto o = ocakavanie();
      int kolky = 0;
      o.pri_kroku = [&](std::string_view krok) {
        if (krok == c.krok && ++kolky == c.kolky) raise(SIGKILL);
      };
      // _exit skips atexit handlers and the test framework's teardown in the child; reaching it
      // means the step was never hit, which the parent's SIGKILL check then reports as a failure.
      _exit(nainstaluj(balik, bajty, o) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // Killed before the swap, the old bundle is intact; killed after it, the new one is complete;
    // either way exactly one staging directory is left beside it.
    EXPECT_EQ(strom(balik), c.novy ? novy : povodny);
    EXPECT_EQ(zvysky().size(), 1u);
    // The next start of either version.
    odstran_zvysky(balik);
    EXPECT_EQ(zvysky(), std::vector<std::string>());
    EXPECT_EQ(strom(balik), c.novy ? novy : povodny);
    if (c.novy) {
      // Back to the old bundle for the next case.
      fs::remove_all(balik);
      // SetUp rewrites the old files into the emptied path and retakes povodny, so the following
      // cases start again from 0.2.2.
      SetUp();
    }
  }
}

TEST_F(Instalacia, ZvyskyBeziacejAktualizacieOstanu) {
  // There are three leftovers: one for this bundle held by a running update, one for this bundle
  // with no holder, and one named for another bundle.
  const fs::path beziaca = balik.parent_path() / ".velmor-zuvevor.aktualizacia-beziaca";
  const fs::path mrtva = balik.parent_path() / ".velmor-zuvevor.aktualizacia-mrtva";
  const fs::path cudzia = balik.parent_path() / ".ina-aplikacia.aktualizacia-x";
  for (const auto& p : {beziaca, mrtva, cudzia}) write_file(p / "velmor-zuvevor/subor", "x");
  const int fd = open(beziaca.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // An exclusive flock on the directory marks it as in use; odstran_zvysky keeps it, removes the
  // unlocked one and leaves the other bundle's leftover alone.
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  odstran_zvysky(balik);
  EXPECT_TRUE(fs::exists(beziaca));
  EXPECT_FALSE(fs::exists(mrtva));
  EXPECT_TRUE(fs::exists(cudzia));
  // Closing the only descriptor releases the flock, so the next cleanup removes this bundle's last
  // leftover and leaves the bundle itself unchanged.
  close(fd);
  odstran_zvysky(balik);
  EXPECT_FALSE(fs::exists(beziaca));
  EXPECT_EQ(strom(balik), povodny);
}

}  // namespace
