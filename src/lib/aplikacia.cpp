#include "lib/aplikacia.hpp"

#include <mutex>

namespace vz {

// A std::mutex has no poisoned state: a change that throws releases the lock through the
// guard, so the settings lock never becomes unusable and every snapshot is a real copy.
Nastavenia nast(Aplikacia& app) {
  std::lock_guard zamok(app.jadro.nastavenia.zamok);
  return app.jadro.nastavenia.hodnota;
}

void uprav_nast(Aplikacia& app, const std::function<void(Nastavenia&)>& zmena) {
  {
    std::lock_guard zamok(app.jadro.nastavenia.zamok);
    zmena(app.jadro.nastavenia.hodnota);
    // Saved under the lock, so two saves never interleave.
    app.jadro.nastavenia.hodnota.uloz(app.trezor);
  }
  emituj(app, "stav");
}

void emituj(Aplikacia& app, const std::string& udalost, const std::string& payload) {
  try {
    app.shell.emit(udalost, payload);
  } catch (...) {
    // Nobody listening is not an error for the emitter.
  }
}

}  // namespace vz
