// SPDX-License-Identifier: GPL-2.0-or-later
// Start-up: the configuration reader and the mesh build it drives.
#include "app/startup.hpp"

#include <exception>
#include <iostream>
#include <string>

#include "config/get_cfg_info.hpp"
#include "core/fatal.hpp"
#include "core/io_helpers.hpp"
#include "run/run.hpp"
#include "run/views.hpp"

namespace dorun {

bool configuration_file_present() {
  return is_regular_file_path("dorun.cfg");
}

bool startup(Run& run, std::istream& console) {
  try {
    const bool read = get_cfg_info(run.state, run.mesh, run.cfg, run.functions, run.usrvars,
                                   run.input, run.flow, console);
    // From here on the lines are commands (and the files they read): a value left empty
    // gives none, and is refused rather than taken as 0.
    InputOptionsArgs opts;
    opts.empty_numbers_refused = true;
    run.input.input_options(opts);
    return read;
  } catch (const Fatal&) {
    throw;
  } catch (const std::exception& e) {
    const std::string why = resource_failure_text(e);
    if (why.empty()) throw;
    fatal_report(std::cout, "Start-up stopped: " + why);
  }
}

}  // namespace dorun
