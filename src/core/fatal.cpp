// SPDX-License-Identifier: GPL-2.0-or-later
// The framed report of a fatal stop.
#include "core/fatal.hpp"

#include <ios>
#include <iostream>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>

#include "core/console.hpp"

namespace dorun {

void fatal_report(std::ostream& out, std::string_view message) {
  // In one piece: a stop reported from a thread of a parallel loop is never split by
  // the lines of the others.
  write_lines(out, "\n     ***** ERROR! " + std::string(message) + " *****\n" +
                       "     *****        Dorun terminating. *****\n\n");
  std::cout.flush();
  throw Fatal(std::string(message));
}

namespace {

// The mark lives on the stream, which every command and the library code it calls write
// their messages to, so that no signature has to carry it.
int failed_mark_index() {
  static const int index = std::ios_base::xalloc();
  return index;
}

}  // namespace

void mark_failed(std::ostream& out) {
  out.iword(failed_mark_index()) = 1;
}

bool take_failed(std::ostream& out) {
  long& mark = out.iword(failed_mark_index());
  const bool failed = mark != 0;
  mark = 0;
  return failed;
}

namespace {

bool memory_failure(const std::exception& e) {
  return dynamic_cast<const std::bad_alloc*>(&e) != nullptr ||
         dynamic_cast<const std::length_error*>(&e) != nullptr;
}

bool io_failure(const std::exception& e) {
  return dynamic_cast<const std::ios_base::failure*>(&e) != nullptr;
}

constexpr const char* kNoMemory = "there is not enough memory";

}  // namespace

std::string resource_failure_text(const std::exception& e) {
  if (memory_failure(e)) return kNoMemory;
  if (io_failure(e)) return std::string("an input/output error occurred (") + e.what() + ")";
  return {};
}

bool is_resource_failure(const std::exception& e) {
  return memory_failure(e) || io_failure(e);
}

bool write_resource_failure(std::ostream& out, const std::exception& e) {
  if (memory_failure(e)) {
    out << kNoMemory;
  } else if (io_failure(e)) {
    out << "an input/output error occurred (" << e.what() << ")";
  } else {
    return false;
  }
  return true;
}

}  // namespace dorun
