// SPDX-License-Identifier: GPL-2.0-or-later
// The files a run reads, and the one rule every writer obeys: no output may replace one
// of them. A configuration, mesh, macro or include file overwritten by an output of the
// same run is lost input, and a macro file replaced while it is read goes on with
// whatever the writer put there.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace dorun {

/// The run's own input files: its configuration file, its mesh file, and every macro and
/// include file it has read. A file stays one of them for the rest of the run once it has
/// been read, not only while it is open: a macro run again, or a case started again, reads
/// it anew.
struct InputFiles {
  std::vector<std::string> paths;
  std::vector<std::string> kinds;  ///< what each of paths is, as the refusal names it (by index)

  /// Makes path (blanks around it removed) one of the inputs for the rest of the run; it
  /// is kept as an absolute path, so no later change of directory alters what it names.
  /// kind says what it is ("configuration, mesh or macro file" when not given).
  void add(std::string_view path, std::string_view kind = {});

  /// True when name resolves to one of paths: the same file (device and inode) when both
  /// exist, whatever the path says (another directory, a symbolic or hard link, "./");
  /// the same canonical path otherwise.
  bool holds(std::string_view name) const;
  /// The index into paths of the input that name resolves to, or -1.
  int held_at(std::string_view name) const;

  /// The output guard: when name is one of the run's inputs, prints
  /// "     Error: "<name>" is one of the run's input files (<its kind>). <consequence>"
  /// and returns true; the caller then writes nothing.
  bool refuse(std::string_view name, std::ostream& out,
              std::string_view consequence = "Nothing written.") const;
};

}  // namespace dorun
