#include "platform/memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace platform {

void prefault(void* data, std::size_t size) {
  const auto stranka = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto zaciatok = reinterpret_cast<std::uintptr_t>(data);
  // madvise takes whole pages: the ones lying fully inside the range.
  const std::uintptr_t od = (zaciatok + stranka - 1) & ~(stranka - 1);
  const std::uintptr_t po = (zaciatok + size) & ~(stranka - 1);
  if (po <= od) return;
  void* p = reinterpret_cast<void*>(od);
  ::madvise(p, po - od, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  ::madvise(p, po - od, MADV_POPULATE_WRITE);
#endif
}

}  // namespace platform
