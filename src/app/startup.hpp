// Start-up of a run between the banner and the command loop.
#pragma once

#include <istream>

namespace dorun {

struct Run;

/// Reads the configuration ("dorun.cfg") and the mesh it names and builds the mesh data,
/// asking on `console` for missing file names. Leaves the line reader skipping lines
/// without items for the rest of the run (the command loop relies on it). False when the
/// user ended the program at the configuration-file prompt.
bool startup(Run& run, std::istream& console);

}  // namespace dorun
