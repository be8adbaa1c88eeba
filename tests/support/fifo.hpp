// A FIFO with a partner at its other end, for code that must never wait on one: the partner
// feeds or drains it if the code under test opens it the blocking way, so that a fault shows
// as a wrong result instead of a hang.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace testing_support {

class FifoPartner {
 public:
  enum class Strana { pisar, citatel };

  // Makes a FIFO at `cesta`; the partner opens the other end: a writer sends `text`, a reader
  // keeps what arrives.
  FifoPartner(std::filesystem::path cesta, Strana strana, std::string text = {})
      : cesta_(std::move(cesta)), strana_(strana), text_(std::move(text)) {
    if (::mkfifo(cesta_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    vlakno_ = std::thread([this] { partner(); });
  }
  ~FifoPartner() { uvolni(); }
  FifoPartner(const FifoPartner&) = delete;
  FifoPartner& operator=(const FifoPartner&) = delete;

  // Lets a partner still waiting to open go, and waits for it. What a reader received.
  const std::string& prijate() {
    uvolni();
    return prijate_;
  }

 private:
  void partner() {
    // A reader that opened and left makes a write raise SIGPIPE; here it is an error instead.
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &s, nullptr);
    if (strana_ == Strana::pisar) {
      int fd = ::open(cesta_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd >= 0) {
        [[maybe_unused]] ssize_t w = ::write(fd, text_.data(), text_.size());
        ::close(fd);
      }
    } else {
      int fd = ::open(cesta_.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        char buf[4096];
        for (ssize_t r; (r = ::read(fd, buf, sizeof buf)) > 0;)
          prijate_.append(buf, static_cast<std::size_t>(r));
        ::close(fd);
      }
    }
    hotovo_ = true;
  }

  void uvolni() {
    if (!vlakno_.joinable()) return;
    if (strana_ == Strana::pisar) {
      // A reader end always opens without waiting; the writer writes into it and leaves.
      int fd = hotovo_ ? -1 : ::open(cesta_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      vlakno_.join();
      if (fd >= 0) ::close(fd);
      return;
    }
    // A writer end opens only while the reader waits in its open.
    while (!hotovo_) {
      int fd = ::open(cesta_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        ::close(fd);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    vlakno_.join();
  }

  std::filesystem::path cesta_;
  Strana strana_;
  std::string text_;
  std::string prijate_;
  std::atomic<bool> hotovo_{false};
  std::thread vlakno_;
};

}  // namespace testing_support
