// Key pairs and signatures made with the real `minisign` tool in a temporary folder.
#pragma once

#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/test_app.hpp"

namespace testing_support {

inline std::string base64(std::string_view s) {
  std::string out(sodium_base64_encoded_len(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()),
                    s.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

inline std::string quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// One key pair without a password; the secret key stays in the temporary folder.
class MinisignKluc {
 public:
  explicit MinisignKluc(const std::filesystem::path& dir, const std::string& name = "kluc")
      : pub_(dir / (name + ".pub")), sec_(dir / (name + ".key")) {
    run("minisign -G -W -p " + quote(pub_) + " -s " + quote(sec_));
  }
  const std::filesystem::path& pub() const { return pub_; }
  const std::filesystem::path& sec() const { return sec_; }
  // The configured form: base64 of the two-line public-key file.
  std::string verejny() const { return base64(read_file(pub_)); }
  // The signature file of `file` (prehashed, or legacy), with an optional trusted comment.
  std::string podpis_suboru(const std::filesystem::path& file, bool legacy = false,
                            const std::string& komentar = {}) const {
    const auto sig = file.string() + ".minisig";
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quote(sec_) + " -m " +
        quote(file) + " -x " + quote(sig) + (komentar.empty() ? "" : " -t '" + komentar + "'"));
    return read_file(sig);
  }
  // The feed's form of it: base64 of the signature file.
  std::string podpis(const std::filesystem::path& file, bool legacy = false) const {
    return base64(podpis_suboru(file, legacy));
  }

  static void run(const std::string& cmd) {
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0)
      throw std::runtime_error("failed: " + cmd);
  }

 private:
  std::filesystem::path pub_, sec_;
};

}  // namespace testing_support
