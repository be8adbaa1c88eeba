// An in-memory credential store for core tests that do not test the store itself.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/credentials.hpp"

namespace testing_support {

class MemoryCredentials : public platform::Credentials {
 public:
  std::optional<std::string> read() override {
    std::lock_guard l(m_);
    return secret_;
  }
  bool store(const std::string& s) override {
    std::lock_guard l(m_);
    if (refuse_store) return false;
    secret_ = s;
    return true;
  }
  bool remove() override {
    std::lock_guard l(m_);
    secret_.reset();
    return true;
  }
  bool refuse_store = false;

 private:
  std::mutex m_;
  std::optional<std::string> secret_;
};

}  // namespace testing_support
