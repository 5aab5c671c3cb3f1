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

namespace {

// What sets the bytes the run may hold: the machine's memory, or a limit of the process set
// lower (`ulimit -v`, `ulimit -d`).
enum class MemoryBound { machine, address_space, data_segment };

// The bytes the run may hold, and the bound that sets them.
struct MemoryHeld {
  double bytes = 0.0;
  MemoryBound bound = MemoryBound::machine;
};

MemoryHeld memory_held() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  MemoryHeld m;
  m.bytes = pages > 0 && page > 0 ? double(pages) * double(page) : 0.0;
  for (const int which : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit lim{};
    if (getrlimit(which, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
      const double held = which == RLIMIT_AS ? held_address_space : held_data;
      const double left = std::max(double(lim.rlim_cur) - held, 0.0);
      if (m.bytes <= 0.0 || left < m.bytes) {
        m.bytes = left;
        m.bound = which == RLIMIT_AS ? MemoryBound::address_space : MemoryBound::data_segment;
      }
    }
  }
  return m;
}

}  // namespace

double machine_memory_bytes() {
  return memory_held().bytes;
}

bool fits_in_memory(double count, double bytes_each) {
  const double need = count * bytes_each;
  return need >= 0.0 && need <= machine_memory_bytes();
}

std::string gigabytes_text(double bytes, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", std::clamp(decimals, 1, 9), bytes / 1e9);
  return buf;
}

MemoryShortfall memory_shortfall(double need_bytes) {
  const MemoryHeld m = memory_held();
  MemoryShortfall s;
  // A need just above what is held would otherwise print as the same figure.
  s.decimals = 1;
  while (s.decimals < 9 &&
         gigabytes_text(need_bytes, s.decimals) == gigabytes_text(m.bytes, s.decimals))
    ++s.decimals;
  s.need = gigabytes_text(need_bytes, s.decimals);
  s.have = gigabytes_text(m.bytes, s.decimals);
  switch (m.bound) {
    case MemoryBound::machine:
      s.bound = "of this machine";
      break;
    case MemoryBound::address_space:
      s.bound = "that this process's address-space limit (ulimit -v) leaves";
      break;
    case MemoryBound::data_segment:
      s.bound = "that this process's data-segment limit (ulimit -d) leaves";
      break;
  }
  return s;
}

std::string memory_exceeded_text(const MemoryShortfall& s) {
  return "more than the " + s.have + " GB " + s.bound;
}

}  // namespace dorun
