// SPDX-License-Identifier: GPL-2.0-or-later
// The memory the run can count on (physical memory and resource limits).
#include "core/memory_limit.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace dorun {

namespace {

// What the program and its libraries hold of what each limit counts: the address space, and
// the private writable mappings a data-segment limit counts.
double held_address_space = 0.0;
double held_data = 0.0;

}  // namespace

void set_held_by_libraries(double address_space, double data) {
  held_address_space = std::max(address_space, 0.0);
  held_data = std::max(data, 0.0);
}

double machine_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  double bytes = pages > 0 && page > 0 ? double(pages) * double(page) : 0.0;
  for (const int which : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit lim{};
    if (getrlimit(which, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
      const double held = which == RLIMIT_AS ? held_address_space : held_data;
      const double left = std::max(double(lim.rlim_cur) - held, 0.0);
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
