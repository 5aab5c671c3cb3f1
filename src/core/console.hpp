// SPDX-License-Identifier: GPL-2.0-or-later
// Console lines printed by threads. Several threads may print at the same moment (the
// factorisations of the boundary systems of several fields, a failure reported from a
// parallel solve or element loop); every line they print is written whole, in one piece,
// under the one lock all of them take, so that lines never merge or split. The lock is
// the process's own, as the console is: any stream a thread prints to ends on it.
#pragma once

#include <ostream>
#include <string_view>

namespace dorun {

/// Writes text (whole lines) to out in one piece under the console lock, then flushes out.
void write_lines(std::ostream& out, std::string_view text);

/// write_lines on standard output, for the code that prints without a stream of its own.
void write_lines(std::string_view text);

/// While one is alive, write_lines on standard output prints nothing: for set-ups whose
/// solver reports would only repeat lines printed before. It silences every thread, so
/// it is made where no other work prints.
class QuietConsole {
 public:
  QuietConsole();
  ~QuietConsole();
  QuietConsole(const QuietConsole&) = delete;
  QuietConsole& operator=(const QuietConsole&) = delete;
};

}  // namespace dorun
