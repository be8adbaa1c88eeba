// The OS credential store: one secret item tied to the application identifier.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace platform {

class Credentials {
 public:
  virtual ~Credentials() = default;
  // The stored secret; nullopt when there is none or the store cannot be read.
  virtual std::optional<std::string> read() = 0;
  // Stores the secret, replacing any earlier one. true when the store accepted it.
  virtual bool store(const std::string& secret) = 0;
  // Removes the item. true when it is gone (also when there was none).
  virtual bool remove() = 0;
};

// The system's store (Secret Service here, Keychain on macOS) for this application identifier.
std::unique_ptr<Credentials> system_credentials(const std::string& app_id);

}  // namespace platform
