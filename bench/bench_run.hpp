// SPDX-License-Identifier: GPL-2.0-or-later
// The run of a benchmark case: configured from the dorun.cfg of a directory the case has
// written, then given its commands (init among them) through the interpreter, their output
// dropped; and the process's CPU time, which a loaded machine disturbs less than the wall
// time.
#pragma once

#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "app/interpreter.hpp"
#include "config/get_cfg_info.hpp"
#include "run/run.hpp"

namespace dorun_bench {

inline std::unique_ptr<dorun::Run> run_in(const std::filesystem::path& dir,
                                          const std::string& commands) {
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  auto run = std::make_unique<dorun::Run>();
  std::istringstream none;
  std::ostringstream out;
  run->input.set_output(out);
  dorun::get_cfg_info(run->state, run->mesh, run->cfg, run->functions, run->usrvars, run->input,
                      run->flow, none);
  std::istringstream console(commands);
  dorun::Interpreter ip(*run, console, out);
  ip.read_commands();
  std::filesystem::current_path(here);
  return run;
}

/// CPU time of the process (all threads) in seconds.
inline double process_cpu_time() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

}  // namespace dorun_bench
