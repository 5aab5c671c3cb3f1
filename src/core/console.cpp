// SPDX-License-Identifier: GPL-2.0-or-later
// The console lock and the whole-line writes that take it.
#include "core/console.hpp"

#include <atomic>
#include <iostream>
#include <mutex>

namespace dorun {
namespace {

std::mutex& console_lock() {
  static std::mutex lock;
  return lock;
}

std::atomic<int> quiet_depth{0};

}  // namespace

void write_lines(std::ostream& out, std::string_view text) {
  const std::lock_guard<std::mutex> hold(console_lock());
  out.write(text.data(), std::streamsize(text.size()));
  out.flush();
}

void write_lines(std::string_view text) {
  if (quiet_depth.load() > 0) return;
  write_lines(std::cout, text);
}

QuietConsole::QuietConsole() {
  ++quiet_depth;
}

QuietConsole::~QuietConsole() {
  --quiet_depth;
}

}  // namespace dorun
