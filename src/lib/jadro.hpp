// The one shared application state.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "lib/nastavenia.hpp"

namespace vz {

struct CakajucePrihlasenie {
  std::string code_verifier;
  std::string state;
};

template <class T>
struct Zamknute {
  std::mutex zamok;
  T hodnota{};
};

// Two independent locks; never held together, never across a request or a wait.
struct Jadro {
  Zamknute<std::optional<CakajucePrihlasenie>> cakajuce_prihlasenie;
  Zamknute<Nastavenia> nastavenia;
};

}  // namespace vz
