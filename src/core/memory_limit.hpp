// SPDX-License-Identifier: GPL-2.0-or-later
// How much memory the run can count on, so that sizes taken from commands and files are
// refused before an allocation fails: an allocation that fails ends the run, and one that
// succeeds beyond the machine's memory pages it to death.
#pragma once

#include <string>

namespace dorun {

/// Bytes the run may hold: the machine's physical memory, or the process's address-space
/// or data-segment limit when one is set lower, less what the libraries hold of it (see
/// set_held_by_libraries).
double machine_memory_bytes();

/// Records what the program and its libraries hold once started (the BLAS work buffers
/// among them), which a limit then does not leave for the run's data: address space, and
/// the private writable part of it that a data-segment limit counts.
void set_held_by_libraries(double address_space, double data);

/// True when count items of bytes_each bytes fit in machine_memory_bytes(). Taken in
/// doubles, so that products of large counts never wrap.
bool fits_in_memory(double count, double bytes_each);

/// The size in GB of bytes, to `decimals` decimals (1 to 9; "12.3" at one), for messages.
std::string gigabytes_text(double bytes, int decimals = 1);

/// The figures of a message that need_bytes exceed machine_memory_bytes(): both in GB with
/// the decimals (one at least) that set them apart, and what bounds the memory ("of this
/// machine", or "that this process's address-space limit (ulimit -v) leaves").
struct MemoryShortfall {
  std::string need, have, bound;
  int decimals = 1;
};
MemoryShortfall memory_shortfall(double need_bytes);

/// "more than the <have> GB <bound>", the end of such a message.
std::string memory_exceeded_text(const MemoryShortfall& s);

}  // namespace dorun
