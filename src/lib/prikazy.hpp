// The command interface: the command table and dispatch.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "lib/aplikacia.hpp"

namespace vz {

// `stav`: the compact StavPreUi object, keys in fixed order, never the token.
nlohmann::ordered_json stav(Aplikacia& app);

// Dispatches one page invocation. false when the name is not in the table (exact, case
// sensitive). Sync commands answer inline on the calling (main) thread; async ones on the pool.
bool vybav(Aplikacia& app, const std::string& prikaz, const std::string& args_json,
           const platform::Responder& odpoved);

}  // namespace vz
