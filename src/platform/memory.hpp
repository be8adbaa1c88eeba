// Memory hints for large buffers.
#pragma once

#include <cstddef>

namespace platform {

// Backs the whole (not yet touched) range with memory at once, in large pages where the system
// offers them, instead of one fault per page while it fills. Only a hint: nothing changes when
// the system refuses it.
void prefault(void* data, std::size_t size);

}  // namespace platform
