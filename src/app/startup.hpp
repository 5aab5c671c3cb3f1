// SPDX-License-Identifier: GPL-2.0-or-later
// Start-up of a run between the banner and the command loop.
#pragma once

#include <istream>

namespace dorun {

struct Run;

/// Whether the working directory holds the configuration file "dorun.cfg". Without it the
/// command loop starts at once and reads the configuration at the first command that needs
/// it (`help` and `exit` do not).
bool configuration_file_present();

/// Reads the configuration ("dorun.cfg") and the mesh it names and builds the mesh data,
/// asking on `console` for missing file names. Leaves the line reader skipping lines
/// without items for the rest of the run (the command loop relies on it). False when the
/// user ended the program at the configuration-file prompt. A failure to get memory or
/// another resource is a fatal stop with its reason.
bool startup(Run& run, std::istream& console);

}  // namespace dorun
