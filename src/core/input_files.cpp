// SPDX-License-Identifier: GPL-2.0-or-later
// Whether a name is one of the run's input files, and the refusal every writer prints.
#include "core/input_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <ostream>

#include "core/fatal.hpp"
#include "core/io_helpers.hpp"

namespace dorun {
namespace {

namespace fs = std::filesystem;

// The absolute canonical form of a path whose last parts need not exist; the absolute path
// itself when even that fails (an unreadable directory on the way).
fs::path canonical_form(const std::string& p) {
  std::error_code ec;
  const fs::path abs = fs::absolute(p, ec).lexically_normal();
  fs::path c = fs::weakly_canonical(abs, ec);
  return ec ? abs : c.lexically_normal();
}

// What an input file recorded without a kind is.
constexpr std::string_view kDefaultKind = "configuration, mesh or macro file";

}  // namespace

void InputFiles::add(std::string_view path_in, std::string_view kind) {
  const std::string path(trim(path_in));
  if (path.empty()) return;
  std::error_code ec;
  const fs::path abs = fs::absolute(path, ec).lexically_normal();
  const std::string kept = ec ? path : abs.string();
  if (std::find(paths.begin(), paths.end(), kept) != paths.end()) return;
  paths.push_back(kept);
  kinds.resize(paths.size() - 1, std::string(kDefaultKind));
  try {
    kinds.emplace_back(kind.empty() ? kDefaultKind : kind);
  } catch (...) {
    paths.pop_back();  // each path has its kind, or neither is kept
    throw;
  }
}

bool InputFiles::holds(std::string_view name_in) const {
  return held_at(name_in) >= 0;
}

int InputFiles::held_at(std::string_view name_in) const {
  const std::string name(trim(name_in));
  if (name.empty()) return -1;
  struct stat out_st {};
  const bool out_exists = ::stat(name.c_str(), &out_st) == 0;
  fs::path out_canonical;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string input(trim(paths[i]));
    if (input.empty()) continue;
    struct stat in_st {};
    const bool in_exists = ::stat(input.c_str(), &in_st) == 0;
    if (out_exists && in_exists) {
      if (out_st.st_dev == in_st.st_dev && out_st.st_ino == in_st.st_ino) return int(i);
      continue;
    }
    if (out_canonical.empty()) out_canonical = canonical_form(name);
    if (out_canonical == canonical_form(input)) return int(i);
  }
  return -1;
}

bool InputFiles::refuse(std::string_view name, std::ostream& out,
                        std::string_view consequence) const {
  const int at = held_at(name);
  if (at < 0) return false;
  out << "     Error: \"" << trim(name) << "\" is one of the run's input files ("
      << (std::size_t(at) < kinds.size() ? std::string_view(kinds[std::size_t(at)]) : kDefaultKind)
      << "). " << consequence << "\n";
  mark_failed(out);
  return true;
}

}  // namespace dorun
