#include "lib/dennik.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/nastavenia.hpp"
#include "support/fifo.hpp"
#include "support/test_app.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::DataDir;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

std::string numbered(int from, int to, const char* eol) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "riadok " + std::to_string(i) + eol;
  return s;
}

std::string joined(int from, int to) {
  std::string s = numbered(from, to, "\n");
  s.pop_back();
  return s;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

long long now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(Dennik, LastLines) {
  const struct {
    const char* name;
    std::string file;
    std::string expected;
  } cases[] = {
      {"three lines", numbered(1, 3, "\n"), joined(1, 3)},
      {"twenty lines", numbered(1, 20, "\n"), joined(1, 20)},
      {"twenty-five lines", numbered(1, 25, "\n"), joined(6, 25)},
      {"CRLF", numbered(1, 25, "\r\n"), joined(6, 25)},
      {"no final line feed", "a\nb", "a\nb"},
      {"empty lines kept", "a\n\n\nb\n", "a\n\n\nb"},
      {"lone carriage return kept", "a\rb\r\n", "a\rb"},
      {"empty file", "", ""},
      {"UTF-8 text", "relácia: okno plocha-123 zavreté (koniec)\n",
       "relácia: okno plocha-123 zavreté (koniec)"},
      // Bytes that are not UTF-8 stand as U+FFFD and hide no line.
      {"not UTF-8", "a\n\xC3\x28\nb\n", "a\n\uFFFD(\nb"},
      {"cut in a character at the end", "1 a\n2 k\xC3\xB4\xC5\x88\n3 ko\xC3", "1 a\n2 kôň\n3 ko\uFFFD"},
      {"cut in a four-byte character", "1 a\n2 \xF0\x9F\x98", "1 a\n2 \uFFFD"},
      {"bad line among good ones", numbered(1, 10, "\n") + "\xFF\xFE\n" + numbered(11, 12, "\n"),
       joined(1, 10) + "\n\uFFFD\uFFFD\n" + joined(11, 12)},
      {"NUL bytes", std::string("a\0b\n", 4), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataDir data;
    write_file(vz::subor_dennika(), c.file);
    EXPECT_EQ(vz::dennik_posledne(), c.expected);
    EXPECT_EQ(read_file(vz::subor_dennika()), c.file);
  }
}

// The log only grows: its last lines come from its end, whatever its size.
TEST(Dennik, LargeLogGivesItsLastLines) {
  DataDir data;
  const std::string vypln(1000, 'v');
  std::string text;
  for (int i = 1; i <= 3000; ++i) text += std::to_string(i) + " " + vypln + "\n";
  write_file(vz::subor_dennika(), text);
  std::string ocakavane;
  for (int i = 2981; i <= 3000; ++i) ocakavane += std::to_string(i) + " " + vypln + (i < 3000 ? "\n" : "");
  EXPECT_EQ(vz::dennik_posledne(), ocakavane);
}

// After a write cut short, the next entry follows the cut text and every line still reads.
TEST(Dennik, EntryAfterACutLineKeepsBoth) {
  DataDir data;
  write_file(vz::subor_dennika(), "1 prvy\n2 odrezany \xC5");
  vz::dennik("dalsi");
  const auto lines = lines_of(vz::dennik_posledne());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "1 prvy");
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("2 odrezany \uFFFD[1-9][0-9]* dalsi")))
      << lines[1];
}

// The log holds client IDs, device names and addresses.
TEST(Dennik, NewFolderAndLogAreTheUsersAlone) {
  TempDir tmp;
  const mode_t umask_pred = ::umask(022);
  const fs::path folder = tmp.path() / "novy" / "priecinok";
  setenv("VODIVIR_IDUD_OVO", folder.c_str(), 1);
  vz::dennik("prvy");
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder.parent_path()), 0700u);
  EXPECT_EQ(mode_of(folder / "dennik.log"), 0600u);

  // What the user set up stays as it is.
  const fs::path jeho = tmp.path() / "jeho";
  fs::create_directory(jeho);
  ::chmod(jeho.c_str(), 0755);
  write_file(jeho / "dennik.log", "1 stary\n");
  ::chmod((jeho / "dennik.log").c_str(), 0644);
  setenv("VODIVIR_IDUD_OVO", jeho.c_str(), 1);
  vz::dennik("druhy");
  EXPECT_EQ(mode_of(jeho), 0755u);
  EXPECT_EQ(mode_of(jeho / "dennik.log"), 0644u);
  EXPECT_EQ(lines_of(read_file(jeho / "dennik.log")).size(), 2u);
  ::umask(umask_pred);
  unsetenv("VODIVIR_IDUD_OVO");
}

// A FIFO named like the log once held the main thread for ever: reading and appending touch a
// regular file only, never wait, never follow a link.
TEST(Dennik, OnlyARegularFileIsReadOrWritten) {
  using testing_support::FifoPartner;
  {
    SCOPED_TRACE("reading a FIFO with a writer");
    DataDir data;
    FifoPartner fifo(vz::subor_dennika(), FifoPartner::Strana::pisar, "1 z rury\n");
    EXPECT_EQ(vz::dennik_posledne(), "");
  }
  {
    SCOPED_TRACE("appending to a FIFO with a reader");
    DataDir data;
    FifoPartner fifo(vz::subor_dennika(), FifoPartner::Strana::citatel);
    vz::dennik("do rury");
    EXPECT_EQ(fifo.prijate(), "");
    EXPECT_EQ(fs::symlink_status(vz::subor_dennika()).type(), fs::file_type::fifo);
  }
  {
    SCOPED_TRACE("a link to another file");
    DataDir data;
    write_file(data.path() / "inde.log", "1 inde\n");
    fs::create_symlink(data.path() / "inde.log", vz::subor_dennika());
    EXPECT_EQ(vz::dennik_posledne(), "");
    vz::dennik("cez odkaz");
    EXPECT_EQ(read_file(data.path() / "inde.log"), "1 inde\n");
  }
  {
    SCOPED_TRACE("a link to /dev/zero");
    DataDir data;
    fs::create_symlink("/dev/zero", vz::subor_dennika());
    EXPECT_EQ(vz::dennik_posledne(), "");
  }
}

TEST(Dennik, NoFileReadsEmptyAndCreatesNothing) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "neexistuje";
  setenv("VODIVIR_IDUD_OVO", folder.c_str(), 1);
  EXPECT_EQ(vz::subor_dennika(), folder / "dennik.log");
  EXPECT_EQ(vz::dennik_posledne(), "");
  EXPECT_FALSE(fs::exists(folder));
  unsetenv("VODIVIR_IDUD_OVO");
}

TEST(Dennik, FirstEntryCreatesFolderAndLineFormat) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "a" / "b";
  setenv("VODIVIR_IDUD_OVO", folder.c_str(), 1);

  const long long before = now_seconds();
  vz::dennik("prihlásenie: hotovo");
  vz::dennik("dva\nriadky");
  const long long after = now_seconds();

  const std::string text = read_file(folder / "dennik.log");
  const auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 3u) << text;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, std::regex(R"(([1-9][0-9]*) prihlásenie: hotovo)")));
  const long long t = std::stoll(m[1]);
  EXPECT_GE(t, before);
  EXPECT_LE(t, after);
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"([1-9][0-9]* dva)")));
  EXPECT_EQ(lines[2], "riadky");
  EXPECT_TRUE(text.ends_with("riadky\n"));
  // The text with a line feed counts as two lines.
  EXPECT_EQ(vz::dennik_posledne(), lines[0] + "\n" + lines[1] + "\nriadky");
  unsetenv("VODIVIR_IDUD_OVO");
}

TEST(Dennik, UserNameAndPasswordOfAnAddressNeverReachTheFile) {
  TempDir tmp;
  setenv("VODIVIR_IDUD_OVO", tmp.path().c_str(), 1);
  vz::dennik("chyba: https://jana:tajne-heslo@k.example/x a http://h\\jana@localhost");
  const std::string line = lines_of(read_file(tmp.path() / "dennik.log")).at(0);
  EXPECT_EQ(line.substr(line.find(' ') + 1), "chyba: https://k.example/x a http://localhost");
  unsetenv("VODIVIR_IDUD_OVO");
}

TEST(Dennik, MalformedBytesNeverMakeTheLogUnreadable) {
  DataDir data;
  vz::dennik("pred");
  vz::dennik(std::string("zl\xFF\xC3 bajty"));
  const auto lines = lines_of(vz::dennik_posledne());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].ends_with(" zl\uFFFD\uFFFD bajty")) << lines[1];
}

TEST(Dennik, ConcurrentWritersKeepLinesWhole) {
  DataDir data;
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k)
    threads.emplace_back([k] {
      // Long lines make a torn write visible.
      const std::string fill(3000, static_cast<char>('a' + k));
      for (int i = 0; i < kLines; ++i)
        vz::dennik("vlakno " + std::to_string(k) + " " + std::to_string(i) + " " + fill);
    });
  for (auto& th : threads) th.join();

  const auto lines = lines_of(read_file(vz::subor_dennika()));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  const std::regex head(R"([0-9]+ vlakno ([0-9]) ([0-9]+) )");
  std::set<std::pair<int, int>> seen;
  for (const auto& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(l, m, head, std::regex_constants::match_continuous))
        << l.substr(0, 80);
    const int k = std::stoi(m[1]);
    EXPECT_EQ(l.substr(m.length(0)), std::string(3000, static_cast<char>('a' + k)));
    seen.insert({k, std::stoi(m[2])});
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

}  // namespace
