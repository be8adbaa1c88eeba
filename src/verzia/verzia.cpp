// The version as the value of one translation unit: the libraries carry the build's version, and
// an executable that compiles this file itself with another VELMOR_VERZIA reports that one.
#include "lib/identita.hpp"

#ifndef VELMOR_VERZIA
#error "VELMOR_VERZIA must be defined"
#endif

namespace vz {

extern const char* const kVerzia = VELMOR_VERZIA;

}  // namespace vz
