// SPDX-License-Identifier: GPL-2.0-or-later
// A run read and initialised inside the test process, from the dorun.cfg (and mesh) in
// the current directory, for tests that step it and look at its fields or substeps.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <sstream>

#include "config/get_cfg_info.hpp"
#include "run/init_driver.hpp"
#include "run/run.hpp"

namespace dorun::test {

/// Reads the configuration, lets `before_init` change the run's state, then initialises
/// it for stepping; what the run prints goes to log (its standard output is captured).
template <class BeforeInit>
std::unique_ptr<Run> read_and_init(std::ostream& log, BeforeInit&& before_init) {
  auto run = std::make_unique<Run>();
  std::istringstream console;
  run->input.set_output(log);
  ::testing::internal::CaptureStdout();
  get_cfg_info(run->state, run->mesh, run->cfg, run->functions, run->usrvars, run->input, run->flow,
               console);
  before_init(*run);
  init_for_stepping(*run, log);
  ::testing::internal::GetCapturedStdout();
  return run;
}

}  // namespace dorun::test
