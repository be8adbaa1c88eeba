/*
 * Tests the vz settings record. nacitaj builds the record from the JSON file at vz::subor() plus
 * the token held in a credential store, and uloz writes the file without the token while keeping
 * the token in the store. Each case runs in its own DataDir or TempDir with a MemoryCredentials
 * store that the test can read back or make refuse to store. Checks cover the exact bytes and
 * permission bits left on disk, through mode_of and files_in, including that no extra file
 * remains. The last tests go through a TestApp, where uprav_nast edits the shared settings and
 * emits a "stav" event.
 */
#include "lib/nastavenia.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_config.hpp"
#include "lib/aplikacia.hpp"
#include "lib/identita.hpp"
#include "support/fifo.hpp"
#include "support/memory_credentials.hpp"
#include "support/test_app.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::DataDir;
using testing_support::MemoryCredentials;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Keeps only the permission and special bits of st_mode. Returns 0 when stat fails, so a missing
// file never equals an expected mode such as 0600.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Names of the entries directly inside dir, in iteration order. Tests compare this against a
// single name, so any leftover temporary or extra file fails.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

// Sets or unsets an environment variable for the life of the object.
class EnvVar {
 public:
  // Saves the previous value, if any, before changing it. nullopt unsets the variable, while an
  // empty string sets it to empty, which is a distinct state.
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  // Restores the earlier value, or removes the variable if it had none. Nested EnvVar objects
  // therefore unwind in reverse order.
  ~EnvVar() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Points at the caller's string, which must outlive the object; the tests pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

struct LoadCase {
  const char* name;
  std::optional<std::string> file;  // nullopt: no file
  vz::Nastavenia expected;          // token included
  bool untouched;                   // the file must stay byte for byte (and mode 0644)
};

TEST(Nastavenia, LoadRules) {
  const std::string stored = "token-v-trezore";
  const vz::Nastavenia empty_with_stored{"", stored, "", "", ""};
  // Each case starts with an empty data folder and a store already holding the stored token. Any
  // file that is not a single valid JSON object with string values for the known keys yields
  // all-empty fields but still returns the stored token, and the file is left as written. Other
  // rejected inputs include duplicate keys at any depth, a byte-order mark, comments, bytes that
  // are not UTF-8, and a string over 1 MiB. On nesting depth: the top object plus 63 arrays loads,
  // while plus 65 is rejected.
  const LoadCase cases[] = {
      {"no file", std::nullopt, empty_with_stored, true},
      {"full record",
       R"({"instancia":"https://a.example/ ","email":"e@a.example","meno":"Ján Šťastný","nazov_instancie":"Inštancia A"})",
       {"https://a.example/ ", stored, "e@a.example", "Ján Šťastný", "Inštancia A"},
       true},
      {"absent keys are empty", R"({"meno":"M"})", {"", stored, "", "M", ""}, true},
      {"trailing whitespace", "{\"instancia\":\"x\"}\n\t \r\n", {"x", stored, "", "", ""}, true},
      {"extra key ignored",
       R"({"instancia":"x","iny":{"a":[1,null]}})",
       {"x", stored, "", "", ""},
       true},
      {"empty token in file", R"({"instancia":"x","token":""})", {"x", stored, "", "", ""}, true},
      {"wrong type", R"({"instancia":"x","email":5})", empty_with_stored, true},
      {"null", R"({"instancia":null})", empty_with_stored, true},
      {"token of wrong type", R"({"instancia":"x","token":true})", empty_with_stored, true},
      {"not an object", R"(["instancia","x"])", empty_with_stored, true},
      {"duplicate key", R"({"instancia":"x","instancia":"y"})", empty_with_stored, true},
      {"duplicate unknown key", R"({"instancia":"x","a":1,"a":1})", empty_with_stored, true},
      {"trailing text", R"({"instancia":"x"} x)", empty_with_stored, true},
      {"two values", R"({"instancia":"x"}{})", empty_with_stored, true},
      {"comment", "{\"instancia\":\"x\"} // poznamka", empty_with_stored, true},
      {"byte-order mark", "\xEF\xBB\xBF{\"instancia\":\"x\"}", empty_with_stored, true},
      {"empty file", "", empty_with_stored, true},
      {"cut short", R"({"instancia":"x")", empty_with_stored, true},
      {"not UTF-8", "{\"instancia\":\"x\",\"meno\":\"\xC5\"}", empty_with_stored, true},
      {"not UTF-8 outside strings", "{\"instancia\":\"x\"}\xFF", empty_with_stored, true},
      {"nested too deep",
       R"({"instancia":"x","iny":)" + std::string(65, '[') + std::string(65, ']') + "}",
       empty_with_stored, true},
      {"nested as deep as allowed",
       R"({"instancia":"x","iny":)" + std::string(63, '[') + std::string(63, ']') + "}",
       {"x", stored, "", "", ""}, true},
      {"duplicate key in a nested object", R"({"instancia":"x","iny":{"a":1,"a":1}})",
       empty_with_stored, true},
      {"larger than 1 MiB", R"({"instancia":")" + std::string(1024 * 1024, 'x') + R"("})",
       empty_with_stored, true},
      {"old token",
       R"({"instancia":"https://a.example","token":"stary-token","meno":"M"})",
       {"https://a.example", "stary-token", "", "M", ""},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataDir data;
    MemoryCredentials trezor;
    ASSERT_TRUE(trezor.store(stored));
    // Mode 0644 lets the untouched cases prove loading did not rewrite the file, because a rewrite
    // leaves 0600.
    if (c.file) {
      write_file(vz::subor(), *c.file);
      ::chmod(vz::subor().c_str(), 0644);
    }

    const vz::Nastavenia n = vz::nacitaj(trezor);

    EXPECT_EQ(n.instancia, c.expected.instancia);
    EXPECT_EQ(n.token, c.expected.token);
    EXPECT_EQ(n.email, c.expected.email);
    EXPECT_EQ(n.meno, c.expected.meno);
    EXPECT_EQ(n.nazov_instancie, c.expected.nazov_instancie);
    if (!c.file) {
      // Loading with no file must not create one.
      EXPECT_TRUE(files_in(data.path()).empty()) << "loading created a file";
    } else if (c.untouched) {
      EXPECT_EQ(read_file(vz::subor()), *c.file);
      EXPECT_EQ(mode_of(vz::subor()), 0644u);
      EXPECT_EQ(trezor.read(), stored);
    } else {
      // The old token moved to the store; the file was rewritten without it at once.
      EXPECT_EQ(trezor.read(), c.expected.token);
      EXPECT_EQ(read_file(vz::subor()), vz::serializuj(n));
      EXPECT_EQ(read_file(vz::subor()).find(c.expected.token), std::string::npos);
      // The rewrite leaves mode 0600 and no temporary file beside the settings file.
      EXPECT_EQ(mode_of(vz::subor()), 0600u);
      EXPECT_EQ(files_in(data.path()), std::vector<std::string>{"rizozav.uvaz"});
    }
  }
}

// If the store refuses the old token, loading keeps the token from the file for this run. The file
// stays byte for byte with mode 0644, so the token is not lost, and the store stays empty.
TEST(Nastavenia, OldTokenStaysInFileWhenStoreRefuses) {
  DataDir data;
  MemoryCredentials trezor;
  trezor.refuse_store = true;
  const std::string text = R"({"instancia":"https://a.example","token":"stary-token"})";
  write_file(vz::subor(), text);
  ::chmod(vz::subor().c_str(), 0644);

  const vz::Nastavenia n = vz::nacitaj(trezor);

  EXPECT_EQ(n.token, "stary-token");  // still signed in
  EXPECT_EQ(n.instancia, "https://a.example");
  EXPECT_EQ(read_file(vz::subor()), text);
  EXPECT_EQ(mode_of(vz::subor()), 0644u);
  EXPECT_EQ(trezor.read(), std::nullopt);
}

TEST(Nastavenia, SaveWritesExactFileWithoutToken) {
  DataDir data;
  MemoryCredentials trezor;
  // An existing file with wider permissions and an extra key.
  write_file(vz::subor(), R"({"instancia":"stara","iny":1})");
  ::chmod(vz::subor().c_str(), 0644);

  const vz::Nastavenia n{" https://a.example/ ", "TAJNY-token-123", "e\"@a.example",
                         "Ján \\ Šťastný", "A\nB\t\x01"};
  n.uloz(trezor);

  const std::string expected =
      "{\n"
      "  \"instancia\": \" https://a.example/ \",\n"
      "  \"email\": \"e\\\"@a.example\",\n"
      "  \"meno\": \"Ján \\\\ Šťastný\",\n"
      "  \"nazov_instancie\": \"A\\nB\\t\\u0001\"\n"
      "}";
  EXPECT_EQ(read_file(vz::subor()), expected);
  EXPECT_EQ(mode_of(vz::subor()), 0600u);
  EXPECT_EQ(files_in(data.path()), std::vector<std::string>{"rizozav.uvaz"});  // no temporary left
  EXPECT_EQ(trezor.read(), "TAJNY-token-123");

  // Reads back as saved, the token from the store.
  const vz::Nastavenia back = vz::nacitaj(trezor);
  EXPECT_EQ(back.instancia, n.instancia);
  EXPECT_EQ(back.token, n.token);
  EXPECT_EQ(back.email, n.email);
  EXPECT_EQ(back.meno, n.meno);
  EXPECT_EQ(back.nazov_instancie, n.nazov_instancie);

  // Signing out removes the item.
  vz::Nastavenia out = n;
  // Saving with an empty token removes the item from the store. The file stays identical, since
  // the token never appeared in it.
  out.token.clear();
  out.uloz(trezor);
  EXPECT_EQ(trezor.read(), std::nullopt);
  EXPECT_EQ(read_file(vz::subor()), expected);
}

TEST(Nastavenia, InstanceBaseAddress) {
  // vz::instancia first trims whitespace, including the Unicode spaces and separators below, then
  // strips trailing slashes, and an empty result falls back to the build default. For example, " /
  // " trims to "/", losing the slash leaves "", and so the default is returned.
  const std::string def = build::kDefaultInstance;
  const struct {
    const char* typed;
    std::string expected;
  } cases[] = {
      {"", def},
      {" \t\n", def},
      {"///", def},
      {" / ", def},
      {"https://a.example", "https://a.example"},
      {"  https://a.example/  ", "https://a.example"},
      {"https://a.example///", "https://a.example"},
      {"https://a.example/cesta//", "https://a.example/cesta"},
      {"\xC2\xA0\xE3\x80\x80https://a.example/\xE2\x80\xA8\xE2\x80\x8A\r\n", "https://a.example"},
      {"\xC2\x85\xE1\x9A\x80https://a.example\xE2\x81\x9F\xE2\x80\xAF\xE2\x80\xA9\xE2\x80\x80",
       "https://a.example"},
      // Trimmed first, then the slashes: an inner blank stays.
      {"https://a.example/ /", "https://a.example/ "},
      // A zero-width space is not whitespace.
      {"\xE2\x80\x8Bhttps://a.example", "\xE2\x80\x8Bhttps://a.example"},
  };
  for (const auto& c : cases) {
    vz::Nastavenia n;
    n.instancia = c.typed;
    EXPECT_EQ(vz::instancia(n), c.expected) << "typed: \"" << c.typed << "\"";
  }
}

// A set VODIVIR_IDUD_OVO is used exactly as given, even when relative or with a trailing slash,
// and the data folder equals it. When it is empty or unset, the folder is XDG_DATA_HOME/kAppId, or
// HOME/.local/share/kAppId if XDG_DATA_HOME is unset. The loop runs both forms to show that empty
// counts as unset.
TEST(Nastavenia, DataFolder) {
  TempDir tmp;
  {
    EnvVar v("VODIVIR_IDUD_OVO", "relativny/priecinok/");
    EXPECT_EQ(vz::priecinok(), fs::path("relativny/priecinok/"));
    EXPECT_EQ(vz::priecinok_dat(), vz::priecinok());
    EXPECT_EQ(vz::subor(), fs::path("relativny/priecinok/") / "rizozav.uvaz");
  }
  for (std::optional<std::string> unset :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    EnvVar v("VODIVIR_IDUD_OVO", unset);
    {
      EnvVar xdg("XDG_DATA_HOME", (tmp.path() / "xdg").string());
      EXPECT_EQ(vz::priecinok(), tmp.path() / "xdg" / vz::kAppId);
    }
    {
      EnvVar xdg("XDG_DATA_HOME", std::nullopt);
      EnvVar home("HOME", (tmp.path() / "domov").string());
      EXPECT_EQ(vz::priecinok(), tmp.path() / "domov" / ".local" / "share" / vz::kAppId);
    }
  }
}

TEST(Nastavenia, FirstSaveCreatesMissingFolder) {
  TempDir tmp;
  // With umask 022 in force, default folder creation would give 0755, so 0700 on the new folders
  // shows they are made for the user alone. The umask is restored before the expectations run.
  const mode_t umask_pred = ::umask(022);
  fs::create_directory(tmp.path() / "a");
  ::chmod((tmp.path() / "a").c_str(), 0755);
  const fs::path folder = tmp.path() / "a" / "b" / "c";
  EnvVar v("VODIVIR_IDUD_OVO", folder.string());
  MemoryCredentials trezor;
  vz::Nastavenia n;
  n.instancia = "https://a.example";
  n.uloz(trezor);
  ::umask(umask_pred);
  EXPECT_EQ(read_file(folder / "rizozav.uvaz"), vz::serializuj(n));
  EXPECT_EQ(mode_of(folder / "rizozav.uvaz"), 0600u);
  // The folders made here are the user's alone; the one that existed keeps its mode.
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(tmp.path() / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(tmp.path() / "a"), 0755u);
}

// A FIFO in its place once blocked start-up for ever, and a link to /dev/zero ran it out of
// memory: only a regular file is read, without waiting and without following a link.
TEST(Nastavenia, OnlyARegularFileIsRead) {
  // A valid record: reading it through the FIFO or the link would give a nonempty instancia, so
  // the expected "" shows none was read.
  const std::string platny = R"({"instancia":"https://zo-suboru.example"})";
  enum class Druh { fifo, odkaz_na_platny, odkaz_na_zero, priecinok };
  const struct {
    const char* name;
    Druh druh;
  } cases[] = {
      {"FIFO with a writer", Druh::fifo},
      {"link to a valid file", Druh::odkaz_na_platny},
      {"link to /dev/zero", Druh::odkaz_na_zero},
      {"folder", Druh::priecinok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataDir data;
    MemoryCredentials trezor;
    ASSERT_TRUE(trezor.store("token-v-trezore"));
    // Holds the writer side created with the valid record. It is reset right after loading, before
    // the checks.
    std::optional<testing_support::FifoPartner> fifo;
    switch (c.druh) {
      case Druh::fifo:
        fifo.emplace(vz::subor(), testing_support::FifoPartner::Strana::pisar, platny);
        break;
      case Druh::odkaz_na_platny:
        write_file(data.path() / "inde.json", platny);
        fs::create_symlink(data.path() / "inde.json", vz::subor());
        break;
      case Druh::odkaz_na_zero:
        fs::create_symlink("/dev/zero", vz::subor());
        break;
      case Druh::priecinok:
        fs::create_directory(vz::subor());
        break;
    }

    // In every case loading must return with empty fields and the stored token, instead of hanging
    // or reading through the link.
    const vz::Nastavenia n = vz::nacitaj(trezor);
    fifo.reset();

    EXPECT_EQ(n.instancia, "");
    EXPECT_EQ(n.token, "token-v-trezore");
    // Left as it was.
    EXPECT_EQ(fs::symlink_status(vz::subor()).type(),
              c.druh == Druh::fifo       ? fs::file_type::fifo
              : c.druh == Druh::priecinok ? fs::file_type::directory
                                          : fs::file_type::symlink);
  }
}

TEST(Nastavenia, UpravNastSavesAndAnnouncesOnce) {
  testing_support::TestApp t;
  // One edit must save the token to the store, write the file without it at mode 0600, and emit
  // exactly one event, "stav" with payload "null", and nothing else.
  vz::uprav_nast(t.app, [](vz::Nastavenia& n) {
    n.instancia = "https://a.example";
    n.token = "TAJNY-token-456";
    n.email = "e@a.example";
  });

  const auto events = t.shell.events_named("stav");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, "null");
  EXPECT_EQ(t.shell.events.size(), 1u);

  // The settings read back through vz::nast reflect the edit, and the file equals their
  // serialization.
  const vz::Nastavenia snap = vz::nast(t.app);
  EXPECT_EQ(snap.token, "TAJNY-token-456");
  EXPECT_EQ(snap.email, "e@a.example");
  EXPECT_EQ(t.trezor.read(), "TAJNY-token-456");
  const std::string file = read_file(vz::subor());
  EXPECT_EQ(file, vz::serializuj(snap));
  EXPECT_EQ(file.find("TAJNY"), std::string::npos);
  EXPECT_EQ(mode_of(vz::subor()), 0600u);
}

TEST(Nastavenia, ConcurrentChangesLeaveOneWholeFile) {
  testing_support::TestApp t;
  std::vector<std::thread> threads;
  // Four threads make 25 edits each, so 100 "stav" events are expected, one per edit.
  for (int k = 0; k < 4; ++k)
    threads.emplace_back([&, k] {
      for (int i = 0; i < 25; ++i)
        vz::uprav_nast(t.app, [&](vz::Nastavenia& n) {
          n.meno = "vlakno " + std::to_string(k) + " zmena " + std::to_string(i);
        });
    });
  for (auto& th : threads) th.join();

  EXPECT_EQ(t.shell.events_named("stav").size(), 100u);
  // The file must equal the final in-memory settings and be the only entry, showing that
  // concurrent saves neither mixed their content nor left temporaries.
  EXPECT_EQ(read_file(vz::subor()), vz::serializuj(vz::nast(t.app)));
  EXPECT_EQ(files_in(t.data.path()), std::vector<std::string>{"rizozav.uvaz"});
}

}  // namespace
