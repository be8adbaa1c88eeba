// Dropped files on their way to a page: one window, one use, a short time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/drop_grants.hpp"
#include "support/test_app.hpp"

namespace {

using platform::DropGrants;
using Files = std::vector<std::string>;

// Each case starts from a fresh DropGrants that grants window 1 the two files at t0, then claims
// with the case's window, token and delay, getting either the file list or nothing.
TEST(DropGrants, OneWindowOnceAndOnlyForAShortTime) {
  const auto t0 = DropGrants::Clock::now();
  const Files files = {"/a/b.txt", "/a/c.bin"};
  // The second case claims at exactly t0 + kLifetime and must fail, so a grant is already void
  // once its full lifetime has passed.
  struct Case {
    const char* name;
    std::uintptr_t window;
    bool same_token;
    std::chrono::milliseconds later;
    bool granted;
  } cases[] = {
      {"its window, in time", 1, true, std::chrono::milliseconds(0), true},
      {"its window, at the end of its time", 1, true, DropGrants::kLifetime, false},
      {"another window", 2, true, std::chrono::milliseconds(0), false},
      {"another token", 1, false, std::chrono::milliseconds(0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DropGrants g;
    const std::string token = g.grant(1, files, t0);
    EXPECT_EQ(token.size(), 32u);
    // The wrong token is 32 characters long, like a real one, so its refusal cannot rest on its
    // length.
    auto got = g.claim(c.window, c.same_token ? token : std::string(32, '0'), t0 + c.later);
    EXPECT_EQ(got.has_value(), c.granted);
    if (got) {
      EXPECT_EQ(*got, files);
    }
    // Whatever happened, a second claim of the right window gets nothing once the first took it.
    if (c.granted) {
      // Claiming again at t0, still well inside the lifetime, fails, so the grant was used up
      // rather than expired.
      EXPECT_FALSE(g.claim(1, token, t0));
    }
  }
}

TEST(DropGrants, ANewDropVoidsTheWindowsEarlierTokenAndAGoneWindowAll) {
  const auto t0 = DropGrants::Clock::now();
  DropGrants g;
  const std::string first = g.grant(1, {"/x"}, t0);
  const std::string other = g.grant(2, {"/y"}, t0);
  const std::string second = g.grant(1, {"/z"}, t0);
  EXPECT_NE(first, second);
  // Window 1's second grant voids its first token even though that token was never claimed, and
  // window 2's grant in between leaves window 1 alone.
  EXPECT_FALSE(g.claim(1, first, t0));
  EXPECT_EQ(g.claim(1, second, t0), Files{"/z"});
  g.revoke(2);
  EXPECT_FALSE(g.claim(2, other, t0));
  EXPECT_FALSE(g.claim(1, "", t0));
}

TEST(DropGrants, OnlyRegularFilesAreHandedOn) {
  testing_support::TempDir dir;
  const auto p = [&](const char* n) { return (dir.path() / n).string(); };
  testing_support::write_file(p("subor.txt"), "x");
  std::filesystem::create_directory(p("priecinok"));
  ASSERT_EQ(mkfifo(p("rura").c_str(), 0600), 0);
  std::filesystem::create_symlink(p("subor.txt"), p("odkaz"));
  std::filesystem::create_symlink(p("priecinok"), p("odkaz-na-priecinok"));
  // Symlinks are followed: the link to a file stays and the link to a directory goes, as do the
  // directory, the fifo, the missing path and the character device; kept paths keep their input
  // order.
  EXPECT_EQ(platform::regular_files({p("priecinok"), p("subor.txt"), p("rura"), p("niet"),
                                     p("odkaz"), p("odkaz-na-priecinok"), "/dev/null"}),
            (Files{p("subor.txt"), p("odkaz")}));
}

}  // namespace
