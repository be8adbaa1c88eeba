// The activity log: one line per entry, "<unix seconds> <text>\n".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vz {

std::filesystem::path subor_dennika();
// Appends one entry as one write; never fails outward.
void dennik(std::string_view text);
// The last 20 lines joined by "\n"; "" when the log cannot be read. Creates nothing.
std::string dennik_posledne();

}  // namespace vz
