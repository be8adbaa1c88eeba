// The credential store on Linux: one Secret Service item per application identifier.
// The synchronous calls run their own main context, so they are safe on the GTK main thread
// and on workers alike.
#include <libsecret/secret.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/credentials.hpp"

namespace platform {

namespace {

constexpr const char* kAttribute = "aplikacia";
constexpr const char* kLabel = "Velmor Zuvevor";

struct HashTableDeleter {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableDeleter>;

class SecretServiceCredentials final : public Credentials {
 public:
  explicit SecretServiceCredentials(std::string app_id) : app_id_(std::move(app_id)) {
    // The schema name ties the item to the application as well as the attribute does.
    schema_.name = app_id_.c_str();
    schema_.flags = SECRET_SCHEMA_NONE;
    schema_.attributes[0] = {kAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema_.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  }

  std::optional<std::string> read() override {
    GError* error = nullptr;
    auto attrs = attributes();
    gchar* secret = secret_password_lookupv_sync(&schema_, attrs.get(), nullptr, &error);
    if (error) {
      g_error_free(error);
      if (secret) secret_password_free(secret);
      return std::nullopt;
    }
    // No item, or no unlocked keyring: NULL without an error.
    if (!secret) return std::nullopt;
    std::string out(secret);
    secret_password_free(secret);  // wipes the copy libsecret held
    return out;
  }

  bool store(const std::string& secret) override {
    GError* error = nullptr;
    auto attrs = attributes();
    const gboolean ok = secret_password_storev_sync(
        &schema_, attrs.get(), SECRET_COLLECTION_DEFAULT, kLabel, secret.c_str(), nullptr, &error);
    if (error) {
      g_error_free(error);
      return false;
    }
    return ok == TRUE;
  }

  bool remove() override {
    GError* error = nullptr;
    auto attrs = attributes();
    // FALSE without an error means there was nothing to remove: the item is gone either way.
    secret_password_clearv_sync(&schema_, attrs.get(), nullptr, &error);
    if (error) {
      g_error_free(error);
      return false;
    }
    return true;
  }

 private:
  Attributes attributes() const {
    // The table only borrows the strings; both outlive every call.
    Attributes t(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(t.get(), const_cast<char*>(kAttribute), const_cast<char*>(app_id_.c_str()));
    return t;
  }

  std::string app_id_;
  SecretSchema schema_{};
};

}  // namespace

std::unique_ptr<Credentials> system_credentials(const std::string& app_id) {
  return std::make_unique<SecretServiceCredentials>(app_id);
}

}  // namespace platform
