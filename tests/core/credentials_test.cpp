// The system credential store against a real gnome-keyring (run under tools/test-env).
#include "platform/credentials.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "lib/nastavenia.hpp"
#include "platform/paths.hpp"
#include "support/test_app.hpp"

namespace {

using testing_support::DataDir;
using testing_support::read_file;
using testing_support::write_file;

// Items of this process only, so parallel test processes sharing the keyring never meet.
std::string app_id(const std::string& tag) {
  return "com.dalmero.ornivo.technik.test." + std::to_string(::getpid()) + "." + tag;
}

bool have_session_bus() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return bus && *bus;
}

bool have_secret_tool() {
  return std::system("command -v secret-tool >/dev/null 2>&1") == 0;
}

struct Output {
  bool ok;  // exited with 0
  std::string text;
};

Output run_command(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return {false, ""};
  std::string out;
  std::array<char, 4096> buf;
  for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
  const int status = ::pclose(p);
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, out};
}

// Runs a shell command; its standard output, or nullopt when it exits non-zero.
std::optional<std::string> run(const std::string& command) {
  auto r = run_command(command);
  if (!r.ok) return std::nullopt;
  return r.text;
}

std::optional<std::string> secret_tool_lookup(const std::string& id) {
  return run("secret-tool lookup aplikacia '" + id + "' 2>/dev/null");
}

class Credentials : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("VELMOR_CREDENTIALS_NO_BUS")) return;
    ASSERT_TRUE(have_session_bus()) << "run under tools/test-env (needs the private keyring)";
  }
};

TEST_F(Credentials, StoreReadReplaceRemove) {
  const std::string id = app_id("zaklad");
  auto trezor = platform::system_credentials(id);
  auto other = platform::system_credentials(app_id("iny"));

  EXPECT_EQ(trezor->read(), std::nullopt);
  EXPECT_TRUE(trezor->remove()) << "nothing to remove still counts as gone";

  const std::string secrets[] = {
      "prvy-token",
      "druhy token nahradza prvy",
      "žltý kôň 🔑 \"'\\",
      std::string(4096, 'x'),
  };
  for (const auto& s : secrets) {
    ASSERT_TRUE(trezor->store(s));
    EXPECT_EQ(trezor->read(), s);
    // A fresh handle sees the same single item.
    EXPECT_EQ(platform::system_credentials(id)->read(), s);
  }
  EXPECT_EQ(other->read(), std::nullopt) << "items are tied to the application identifier";

  if (have_secret_tool()) {
    EXPECT_EQ(secret_tool_lookup(id), secrets[3]);
    const auto listing = run("secret-tool search --all aplikacia '" + id + "' 2>&1");
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->find("[/", listing->find("[/") + 1), std::string::npos)
        << "replacing must not leave a second item:\n"
        << *listing;
    EXPECT_NE(listing->find("label = Velmor Zuvevor"), std::string::npos) << *listing;
  }

  EXPECT_TRUE(trezor->remove());
  EXPECT_EQ(trezor->read(), std::nullopt);
  EXPECT_TRUE(trezor->remove());
  if (have_secret_tool()) {
    EXPECT_EQ(secret_tool_lookup(id), std::nullopt);
  }
}

TEST_F(Credentials, OldTokenInFileMovesToKeyring) {
  DataDir data;
  const std::string id = app_id("migracia");
  auto trezor = platform::system_credentials(id);
  write_file(vz::subor(),
             R"({"instancia":"https://a.example","token":"stary-token-789","meno":"M"})");
  ::chmod(vz::subor().c_str(), 0644);

  const vz::Nastavenia n = vz::nacitaj(*trezor);

  EXPECT_EQ(n.token, "stary-token-789");
  const std::string file = read_file(vz::subor());
  EXPECT_EQ(file,
            "{\n  \"instancia\": \"https://a.example\",\n  \"email\": \"\",\n  \"meno\": \"M\",\n"
            "  \"nazov_instancie\": \"\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat(vz::subor().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(platform::system_credentials(id)->read(), "stary-token-789");
  if (have_secret_tool()) {
    EXPECT_EQ(secret_tool_lookup(id), "stary-token-789");
  }

  // The next start takes the token from the keyring and leaves the file alone.
  const vz::Nastavenia again = vz::nacitaj(*trezor);
  EXPECT_EQ(again.token, "stary-token-789");
  EXPECT_EQ(read_file(vz::subor()), file);

  // Signing out removes the item.
  vz::Nastavenia out = again;
  out.token.clear();
  out.uloz(*trezor);
  EXPECT_EQ(trezor->read(), std::nullopt);
  if (have_secret_tool()) {
    EXPECT_EQ(secret_tool_lookup(id), std::nullopt);
  }
}

// Without a reachable Secret Service every operation fails quietly. Runs in a child process,
// since the bus connection is shared for the life of a process.
TEST_F(Credentials, NoServiceFailsQuietly) {
  if (std::getenv("VELMOR_CREDENTIALS_NO_BUS")) {
    auto trezor = platform::system_credentials(app_id("bez-sluzby"));
    EXPECT_EQ(trezor->read(), std::nullopt);
    EXPECT_FALSE(trezor->store("token"));
    EXPECT_FALSE(trezor->remove());
    // Loading still works and keeps an old token in the file.
    DataDir data;
    const std::string text = R"({"token":"stary"})";
    write_file(vz::subor(), text);
    EXPECT_EQ(vz::nacitaj(*trezor).token, "stary");
    EXPECT_EQ(read_file(vz::subor()), text);
    return;
  }
  const auto child = run_command(
      "VELMOR_CREDENTIALS_NO_BUS=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/velmor-bus '" +
      platform::executable_path().string() +
      "' --gtest_filter=Credentials.NoServiceFailsQuietly 2>&1");
  EXPECT_TRUE(child.ok) << child.text;
}

}  // namespace
