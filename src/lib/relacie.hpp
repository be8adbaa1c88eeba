// Session commands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/kalvano.hpp"

namespace vz {

// Keeps the ASCII digits of a text, in order.
std::string len_cislice(std::string_view text);

Vysledok pripoj(Aplikacia& app, const std::string& id, const std::string& kod);
Vysledok relacie(Aplikacia& app);
Vysledok ukonci(Aplikacia& app, const std::string& id);
Vysledok znova(Aplikacia& app, const std::string& id);
Vysledok zariadenia(Aplikacia& app);
Vysledok pripoj_trvaly(Aplikacia& app, std::uint64_t tid, const std::string& id);
Vysledok zrus_trvaly(Aplikacia& app, std::uint64_t tid);

}  // namespace vz
