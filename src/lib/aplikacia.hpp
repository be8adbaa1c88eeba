// The application handle: what every command, navigation handler and task reaches.
#pragma once

#include <functional>
#include <string>

#include "lib/jadro.hpp"
#include "platform/credentials.hpp"
#include "platform/runtime.hpp"
#include "platform/shell.hpp"

namespace aktualizacie {
class Aktualizator;
}

namespace vz {

struct Aplikacia {
  platform::Shell& shell;
  platform::Runtime& runtime;
  platform::Credentials& trezor;
  Jadro& jadro;
  // The updater component registered at start-up; absent in tests that do not need it.
  aktualizacie::Aktualizator* aktualizator = nullptr;
};

// A snapshot of the settings, taken under the settings lock.
Nastavenia nast(Aplikacia& app);

// Applies a change under the settings lock, saves, then emits `stav`.
void uprav_nast(Aplikacia& app, const std::function<void(Nastavenia&)>& zmena);

// Emits an event to the page; a failure is ignored. payload is a JSON text ("null" for none).
void emituj(Aplikacia& app, const std::string& udalost, const std::string& payload = "null");

}  // namespace vz
