// Answer bodies as text: decoded by the character set that the answer's content type names.
#pragma once

#include <string>

namespace tls {

// The body in UTF-8, decoded from the charset parameter of `content_type` (may be null); UTF-8
// when none is named or the name is unknown. Bytes that do not decode become U+FFFD.
std::string dekoduj_telo(const std::string& surove, const char* content_type);

}  // namespace tls
