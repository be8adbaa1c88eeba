// Remote-desktop windows.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/kalvano.hpp"

namespace vz {

inline constexpr const char* kPredponaPlochy = "plocha-";

// The init script of a desktop window (the page flag and the close hook).
std::string init_skript();

// Turns a session-open response into an open window and a `Pripojenie` object.
Vysledok pripojenie_z(Aplikacia& app, const std::string& id, const nlohmann::ordered_json& odpoved);

std::expected<void, std::string> otvor_plochu(Aplikacia& app, const std::string& label,
                                              const std::string& id, const std::string& url,
                                              const std::string& titul);

// Navigation handler of a desktop window: true allows.
bool navigacia_plochy(Aplikacia& app, const std::string& label, const std::string& id,
                      const std::string& adresa);

void zavri_plochu(Aplikacia& app, const std::string& label, const std::string& id,
                  const std::string& dovod);

nlohmann::ordered_json otvorene_plochy(Aplikacia& app);
void zavri_skoncene(Aplikacia& app, const std::vector<std::pair<std::string, std::string>>& skoncene);
bool plocha_otvorena(Aplikacia& app);

}  // namespace vz
