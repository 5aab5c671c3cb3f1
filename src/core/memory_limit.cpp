// The memory the run can count on (physical memory and resource limits).
#include "core/memory_limit.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace dorun {

namespace {

double held_by_libraries = 0.0;

}  // namespace

void set_held_by_libraries(double bytes) {
  held_by_libraries = std::max(bytes, 0.0);
}

double machine_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  double bytes = pages > 0 && page > 0 ? double(pages) * double(page) : 0.0;
  for (const int which : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit lim{};
    if (getrlimit(which, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
      const double left = std::max(double(lim.rlim_cur) - held_by_libraries, 0.0);
      bytes = bytes > 0.0 ? std::min(bytes, left) : left;
    }
  }
  return bytes;
}

bool fits_in_memory(double count, double bytes_each) {
  const double need = count * bytes_each;
  return need >= 0.0 && need <= machine_memory_bytes();
}

std::string gigabytes_text(double bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", bytes / 1e9);
  return buf;
}

}  // namespace dorun
