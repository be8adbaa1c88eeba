// File helpers of the update unit: bounded reads, strict JSON, whole writes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace aktualizacie {

// The whole file when it is a regular file of at most 64 KiB; nullopt otherwise.
std::optional<std::string> citaj_subor(const std::filesystem::path& p);
// Strict JSON: depth-limited, no duplicate keys, valid UTF-8; nullopt otherwise.
std::optional<nlohmann::json> citaj_json(std::string_view text);
// Creates the folder and replaces the file whole; failures are ignored.
void zapis_subor(const std::filesystem::path& p, std::string_view text);
// Removes the file; failures are ignored.
void zmaz_subor(const std::filesystem::path& p);

}  // namespace aktualizacie
