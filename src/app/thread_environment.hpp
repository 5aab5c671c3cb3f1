// SPDX-License-Identifier: GPL-2.0-or-later
// The OpenMP runtime's settings that the program adds to what the environment gives: a
// bounded spin of waiting threads and a thread limit that follows the thread count. The
// runtime reads them only when it starts, before main; the program sets them in the
// environment before that (app/runtime_environment.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace dorun {

/// How long a waiting OpenMP thread spins before it sleeps, in the runtime's spin loops
/// (GOMP_SPINCOUNT, some 0.1 ms). A time step opens dozens of parallel regions and
/// barriers, mostly microseconds apart: a thread that went to sleep at once would cost a
/// wake-up at each of them (dear on a virtual machine, where the host must wake a sleeping
/// core), while a thread that spins long keeps cores from other work (the runtime's own
/// default is a hundred times longer). This bound keeps the wake-ups out of a step and lets
/// a waiting thread give its core away soon.
inline constexpr int kWaitSpins = 3000;

/// The work buffer OpenBLAS maps for one thread: one for each thread of its own when it
/// starts, and one more for each thread that calls it while others do (a pool, reused once
/// free). Little of a buffer is ever in memory, but all of it counts against an
/// address-space or data-segment limit, and the library retries a mapping that fails
/// without end. The library reports the size nowhere; the build measures it from the
/// library it links (DORUN_BLAS_BUFFER_BYTES).
#ifndef DORUN_BLAS_BUFFER_BYTES
#define DORUN_BLAS_BUFFER_BYTES (128.0 * 1024 * 1024)
#endif
inline constexpr double kBlasBufferBytes = DORUN_BLAS_BUFFER_BYTES;
/// Address space the C library reserves for the allocation arena of each thread but the
/// first (a mapping it gives up on without harm when the limit leaves no room). Reserved
/// without access, it does not count against a data-segment limit.
inline constexpr double kArenaBytes = 64.0 * 1024 * 1024;
/// Address space left, at the least, for the run's own data: a small case needs a few MB.
inline constexpr double kRunReserveBytes = 64.0 * 1024 * 1024;

/// A limit of the process's address space (RLIMIT_AS) or of its data segment (RLIMIT_DATA)
/// and what it counts of the process when it starts, read before any library's
/// initialisation (limit 0 for none).
struct AddressSpace {
  double limit = 0.0;   // bytes, or 0
  bool data = false;    // the limit is RLIMIT_DATA's: it counts private writable mappings
  double in_use = 0.0;  // bytes the limit counts when the process starts
  double stack = 0.0;   // bytes of a new thread's stack
  int cpus = 1;         // the processors the process may run on
};

/// Values of GOMP_SPINCOUNT, OMP_NUM_THREADS and OMP_THREAD_LIMIT the program adds; an
/// empty text for one it leaves as the environment has it. Under an address-space limit,
/// the threads the limit leaves room for (fitted, of requested) and the bytes one thread
/// alone needs (fitted 0 when even that does not fit).
struct ThreadSettings {
  char spin_count[8] = {};
  char num_threads[8] = {};
  char thread_limit[8] = {};
  double limit = 0.0;  // the address-space limit, or 0
  bool data = false;   // the limit is RLIMIT_DATA's
  int requested = 0;
  int fitted = 0;
  double need_one = 0.0;
  double per_thread = 0.0;
  int flattened = 0;  // a nested list of thread counts taken as its first entry, or 0
};

/// The first entry of a possibly nested list of thread counts ("4,2"), if it is a positive
/// count of at most six digits, without its surrounding blanks; 0 otherwise.
inline int first_thread_count(const char* count) {
  if (count == nullptr) return 0;
  const char* p = count;
  while (*p == ' ') ++p;
  int n = 0, v = 0;
  while (p[n] >= '0' && p[n] <= '9') v = v * 10 + (p[n++] - '0');
  const char* q = p + n;
  while (*q == ' ') ++q;
  return n > 0 && n < 7 && (*q == '\0' || *q == ',') ? v : 0;
}

/// The threads a possibly nested list of thread counts lets run at once ("4,2": 4 at the
/// outer level, each with 2 in a region inside, 8 in all): the product of its entries, each
/// a positive count of at most six digits with blanks around it, the product at most
/// 999999; 0 if an entry is not such a count.
inline int thread_list_product(const char* list) {
  if (list == nullptr) return 0;
  long long product = 1;
  for (const char* p = list;; ++p) {
    const int n = first_thread_count(p);
    if (n == 0) return 0;
    product = product * n > 999999 ? 999999 : product * n;
    while (*p != ',' && *p != '\0') ++p;
    if (*p == '\0') return int(product);
  }
}

/// Writes the positive count v as decimal digits into out (at most seven characters).
inline void put_count(char (&out)[8], int v) {
  char digits[8];
  int n = 0;
  for (; v > 0 && n < 7; v /= 10) digits[n++] = char('0' + v % 10);
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  out[n] = '\0';
}

/// A size of GCC's OpenMP runtime's stack-size settings: blanks, a decimal count (a sign
/// taken as strtoul takes it), blanks, an optional unit letter (B, K, M or G, either case;
/// kilobytes without one), blanks; nullopt for anything else or a size past 64 bits.
inline std::optional<std::size_t> stack_size_value(const char* text) {
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  const char* p = text;
  while (blank(*p)) ++p;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  std::uint64_t n = 0;
  const char* digits = p;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const unsigned d = unsigned(*p - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  if (p == digits) return std::nullopt;
  if (negative) n = std::uint64_t(0) - n;
  while (blank(*p)) ++p;
  unsigned shift = 10;  // kilobytes without a unit
  const char lower = char(*p | 0x20);
  for (unsigned k = 0; k < 4; ++k)
    if (lower == "bkmg"[k]) {
      shift = 10 * k;
      ++p;
      break;
    }
  while (blank(*p)) ++p;
  if (*p != '\0' || n > (UINT64_MAX >> shift)) return std::nullopt;
  return std::size_t(n << shift);
}

/// The stack size GCC's OpenMP runtime gives the threads it starts, read as the runtime
/// reads it: OMP_STACKSIZE, or GOMP_STACKSIZE where that is unset or not a size (empty, a
/// unit it does not know); nullopt where neither gives one (the C library's default).
template <class Get>
std::optional<std::size_t> runtime_stack_size(const Get& get) {
  for (const char* name : {"OMP_STACKSIZE", "GOMP_STACKSIZE"})
    if (const char* v = get(name); v != nullptr)
      if (const auto bytes = stack_size_value(v)) return bytes;
  return std::nullopt;
}

/// The settings added to an environment read through `get` (name -> value, null for an
/// unset variable):
/// - unless OMP_WAIT_POLICY or GOMP_SPINCOUNT is set, a short bounded spin (kWaitSpins);
/// - unless OMP_THREAD_LIMIT is set, a thread limit equal to the OMP_NUM_THREADS value, so
///   that library regions of a fixed team size (CHOLMOD's supernodal factorisation asks for
///   four) follow the program's thread count;
/// - a nested list of thread counts ("2,3") taken as its first entry (flattened): the
///   program opens no region inside another, so the later entries reach only the
///   libraries' regions inside the program's, which then start threads of their own at
///   each (CHOLMOD's two a supernode in the factorisations' team), round the BLAS
///   library's sums in another order (the bits of a run change) and wait for ever for
///   threads a limit does not let run;
/// - under a limit (`space`), the thread count (OMP_NUM_THREADS, or every processor the
///   process may run on, then named) lowered to what the limit leaves room for, and the
///   thread limit with it. Each thread takes two BLAS work buffers and a stack (and, of an
///   address-space limit, an allocation arena).
/// Allocates nothing and calls no library.
template <class Get>
ThreadSettings thread_settings(const Get& get, const AddressSpace& space = {}) {
  ThreadSettings s;
  if (get("OMP_WAIT_POLICY") == nullptr && get("GOMP_SPINCOUNT") == nullptr)
    put_count(s.spin_count, kWaitSpins);
  const int count = first_thread_count(get("OMP_NUM_THREADS"));
  const int user_limit = first_thread_count(get("OMP_THREAD_LIMIT"));
  const char* list = get("OMP_NUM_THREADS");
  if (count > 0 && thread_list_product(list) > 0) {
    if (std::strchr(list, ',') != nullptr) {
      s.flattened = count;
      put_count(s.num_threads, count);
    }
    if (get("OMP_THREAD_LIMIT") == nullptr) put_count(s.thread_limit, count);
  }
  if (space.limit <= 0.0) return s;
  s.limit = space.limit;
  s.data = space.data;
  s.requested = count > 0 ? count : (space.cpus > 0 ? space.cpus : 1);
  if (user_limit > 0 && user_limit < s.requested) s.requested = user_limit;
  // The first thread has the process's stack and the C library's main arena.
  s.need_one = space.in_use + kRunReserveBytes + 2.0 * kBlasBufferBytes;
  s.per_thread = 2.0 * kBlasBufferBytes + space.stack + (space.data ? 0.0 : kArenaBytes);
  s.fitted = 0;
  if (s.need_one <= space.limit) {
    const double more = (space.limit - s.need_one) / s.per_thread;
    s.fitted = more + 1.0 < double(s.requested) ? 1 + int(more) : s.requested;
  }
  if (s.fitted >= 1 && s.fitted < s.requested) {
    put_count(s.num_threads, s.fitted);
    put_count(s.thread_limit, s.fitted);
  } else if (s.fitted >= 1 && count == 0) {
    // Room for every thread, but the count must still be named: left to itself, the BLAS
    // library maps a work buffer at its start for each of the machine's processors, not
    // of those the process may run on.
    put_count(s.num_threads, s.fitted);
    if (user_limit == 0) put_count(s.thread_limit, s.fitted);
  }
  return s;
}

/// The settings the program added when it started (the program only).
const ThreadSettings& program_thread_settings();

/// The bytes the process has mapped: all of them (what an address-space limit counts) and
/// its private writable ones (what a data-segment limit counts).
struct MappedBytes {
  double size = 0.0;
  double data = 0.0;
};

/// What the process has mapped now (the program only).
MappedBytes mapped_now();

}  // namespace dorun
