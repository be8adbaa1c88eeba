// kalvano-dev: the stand-in Kalvano instance on 127.0.0.1 for development and end-to-end tests.
#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <pthread.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "aktualizacie.hpp"
#include "platform/system.hpp"
#include "server.hpp"

namespace {

// Usage text, printed to stdout for --help and to stderr after each usage error.
constexpr const char* kUsage =
    "Použitie: kalvano-dev [--port N] [--max-seconds N] [--auto-potvrd on|off]\n"
    "  --port N          port na 127.0.0.1 (predvolený 8787, 0: ktorýkoľvek voľný)\n"
    "  --max-seconds N   skončí sám po N sekundách\n"
    "  --auto-potvrd     klient povolí reláciu sám po 3 s (predvolené on)\n"
    "Server aktualizácií (https, TLS 1.3, certifikát vyrobený pri štarte):\n"
    "  --aktualizacie DIR      balíky z DIR; ponuky kanálov v DIR/stabilny.json a DIR/test.json\n"
    "                          ({\"verzia\", \"subor\", \"poznamky\", \"pub_date\", \"dolezita\"})\n"
    "  --aktualizacie-port N   port na 127.0.0.1 (predvolený 8788, 0: ktorýkoľvek voľný)\n"
    "  --koren-pem SUBOR       zapíše koreňový certifikát servera (pre VELMOR_AKTUALIZACIE_KOREN)\n"
    "  --bez-dlzky             balíky bez Content-Length (chunked)\n"
    "  --pomaly MS             po každých 64 KiB balíka pauza MS milisekúnd\n"
    "  --zasekni               po prvých 64 KiB balíka už nepríde nič\n"
    "  --pokaz-bajt N          bajt N každého balíka sa zmení\n";

// Accepts only plain decimal digits, so signs, spaces and empty text give nullopt, and more than
// 10 characters are refused before the loop. The range lo..hi is checked only after the whole
// value is built. For example "8787" with 0..65535 gives 8787, "70000" gives nullopt and "+1"
// gives nullopt.
std::optional<long> number(std::string_view s, long lo, long hi) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

// Returns 2, and main hands that straight back as the exit status for every bad command line.
int usage_error(const std::string& what) {
  std::cerr << "kalvano-dev: " << what << "\n" << kUsage;
  return 2;
}

}  // namespace

// Order matters here: options are parsed first, then signals are blocked, then the servers start,
// then main waits for a signal, the parent's exit or the deadline, and finally the servers stop in
// reverse order.
int main(int argc, char** argv) {
  // Taken before anything else, so the later getppid() checks can tell when the process was handed
  // to another parent.
  const pid_t parent = getppid();
  long port = 8787;
  long max_seconds = 0;
  kalvano_dev::Options options;
  options.log = true;
  kalvano_dev::UpdateOptions aktualizacie;
  aktualizacie.platforma = platform::kUpdatePlatform;
  aktualizacie.log = true;
  bool s_aktualizaciami = false;
  long port_aktualizacii = 8788;
  std::string koren_pem;

  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    // "--name=value" is split in place. Any other option except the four that take no value uses
    // the next argv entry, so "--port=0" and "--port 0" both give arg "--port" and value "0".
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    } else if (arg != "--help" && arg != "-h" && arg != "--bez-dlzky" && arg != "--zasekni") {
      // An option that needs a value but comes last on the command line is an error and is not
      // treated as empty.
      if (i + 1 >= argc) return usage_error("chýba hodnota pre " + std::string(arg));
      value = argv[++i];
    }
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--port") {
      // Port 0 is allowed; server.start() returns the port it actually bound, and that port
      // replaces this one.
      auto v = number(value, 0, 65535);
      if (!v) return usage_error("zlý port");
      port = *v;
    } else if (arg == "--max-seconds") {
      // The lower bound of 1 keeps 0 free to mean "no deadline" in max_seconds.
      auto v = number(value, 1, 100000000);
      if (!v) return usage_error("zlé --max-seconds");
      max_seconds = *v;
    } else if (arg == "--auto-potvrd") {
      if (value != "on" && value != "off") return usage_error("--auto-potvrd je on alebo off");
      options.auto_confirm = value == "on";
    } else if (arg == "--aktualizacie") {
      aktualizacie.balicky = std::string(value);
      s_aktualizaciami = true;
    } else if (arg == "--aktualizacie-port") {
      auto v = number(value, 0, 65535);
      if (!v) return usage_error("zlý --aktualizacie-port");
      port_aktualizacii = *v;
    } else if (arg == "--koren-pem") {
      koren_pem = std::string(value);
    } else if (arg == "--bez-dlzky") {
      aktualizacie.bez_dlzky = true;
    } else if (arg == "--zasekni") {
      aktualizacie.zasekni = true;
    } else if (arg == "--pomaly") {
      auto v = number(value, 0, 60000);
      if (!v) return usage_error("zlé --pomaly");
      aktualizacie.pauza = std::chrono::milliseconds(*v);
    } else if (arg == "--pokaz-bajt") {
      auto v = number(value, 0, 2000000000);
      if (!v) return usage_error("zlé --pokaz-bajt");
      aktualizacie.pokazeny_bajt = static_cast<std::uint64_t>(*v);
    } else {
      return usage_error("neznámy prepínač " + std::string(arg));
    }
  }

  // The signals are taken by sigtimedwait below, so every thread started later blocks them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A write to a socket whose peer has closed then fails with an error instead of ending the whole
  // process.
  std::signal(SIGPIPE, SIG_IGN);
#ifdef __linux__
  // The kernel sends SIGTERM when the parent thread exits. Because SIGTERM is already blocked, it
  // waits for sigtimedwait and does not kill the process outright.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
  if (getppid() != parent) return 0;  // the parent died before we watched it

  kalvano_dev::Server server(options);
  std::optional<kalvano_dev::UpdateServer> aktualizacny;
  try {
    port = server.start(static_cast<int>(port));
    if (s_aktualizaciami) {
      // Both channel files are read before the update server is constructed, so a bad file stops
      // startup through the catch below.
      aktualizacie.stabilny = kalvano_dev::citaj_vydanie(aktualizacie.balicky / "stabilny.json");
      aktualizacie.test = kalvano_dev::citaj_vydanie(aktualizacie.balicky / "test.json");
      aktualizacny.emplace(aktualizacie);
      aktualizacny->start(static_cast<int>(port_aktualizacii));
      if (!koren_pem.empty()) {
        // The file is written only after start(). The `!f` check after the write catches both an
        // open failure and a write failure.
        std::ofstream f(koren_pem, std::ios::binary | std::ios::trunc);
        f << aktualizacny->root_pem();
        if (!f) throw std::runtime_error("nedá sa zapísať " + koren_pem);
      }
    }
  } catch (const std::exception& e) {
    // Any startup failure, including a port already in use, ends with exit status 1 after the
    // message.
    std::cerr << "kalvano-dev: " << e.what() << "\n";
    return 1;
  }
  const std::string base = server.base_url();
  std::cout << "kalvano-dev: počúva na " << base << "\n"
            << "  Prihlásenie: ukážková používateľka Jana Nováková (jana@kalvano.example)\n"
            << "  Klienti: ID 123 456 789 s kódom 123 456, ID 987 654 321 s kódom 654 321,\n"
            << "           ktorékoľvek iné ID s kódom 000 000\n"
            << "  Strana klienta (povoliť, ukončiť reláciu): " << base << "/__demo\n";
  if (aktualizacny) {
    std::cout << "  Aktualizácie: " << aktualizacny->base_url() << " (stabilný: "
              << (aktualizacie.stabilny ? aktualizacie.stabilny->verzia : "nič") << ", test: "
              << (aktualizacie.test ? aktualizacie.test->verzia : "nič") << ")\n";
  }
  std::cout << std::flush;

  // For example, --max-seconds 60 gives a deadline 60 s after this point, while the default 0
  // keeps the deadline at 0, meaning none.
  const std::time_t deadline = max_seconds > 0 ? std::time(nullptr) + max_seconds : 0;
  while (true) {
    // The 250 ms timeout sets how late the parent and deadline checks can notice; a signal ends
    // the wait at once.
    timespec wait{0, 250'000'000};
    // sigtimedwait returns the signal number on a pending signal and -1 on a timeout or
    // interruption, so only a real signal breaks here.
    if (sigtimedwait(&signals, nullptr, &wait) > 0) break;
    // Without the parent (a test runner or tools/run-app) nobody would stop us.
    if (getppid() != parent) break;
    if (deadline != 0 && std::time(nullptr) >= deadline) break;
  }
  // The update server is stopped before the main server, the reverse of the order they were
  // started.
  if (aktualizacny) aktualizacny->stop();
  server.stop();
  std::cout << "kalvano-dev: koniec\n" << std::flush;
  return 0;
}
