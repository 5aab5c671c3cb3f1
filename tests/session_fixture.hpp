// SPDX-License-Identifier: GPL-2.0-or-later
// A test fixture that runs console commands through the interpreter on its own run, in a
// fresh scratch directory (so files the commands write stay out of the way).
#pragma once

#include <omp.h>

#include <sstream>
#include <string>

#include "app/interpreter.hpp"
#include "config/get_cfg_info.hpp"
#include "run/run.hpp"
#include "run/views.hpp"
#include "scratch_dir.hpp"

namespace dorun {

class SessionTest : public ScratchDirTest {
 protected:
  /// Runs the command lines on run_ and returns everything printed, prompts included.
  std::string session(const std::string& commands) { return session_on(run_, commands); }
  /// The same on another run.
  static std::string session_on(dorun::Run& run, const std::string& commands) {
    std::istringstream console(commands);
    std::ostringstream out;
    run.input.set_output(out);
    // As typed at a terminal: a refused command is shown and the next one runs (read from a
    // file, the first failed command would end the run).
    run.state.console_is_terminal = true;
    Interpreter ip(run, console, out);
    ip.read_commands();
    return out.str();
  }
  /// Writes dorun.cfg and reads it, with its mesh, into run_ as start-up does (the console
  /// text goes to cfg_log_).
  void read_cfg(const std::string& text) {
    write("dorun.cfg", text);
    read_cfg_into(run_, cfg_log_);
  }
  /// Reads the dorun.cfg (and its mesh) of the current directory into run.
  static void read_cfg_into(dorun::Run& run, std::ostream& log) {
    std::istringstream console;
    run.input.set_output(log);
    get_cfg_info(run.state, run.mesh, run.cfg, run.functions, run.usrvars, run.input, run.flow,
                 console);
  }
  dorun::Run run_;
  std::ostringstream cfg_log_;
};

/// A SessionTest whose in-process runs take `Threads` threads, the count the test binary
/// had restored afterwards.
template <int Threads>
class ThreadedSessionTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    saved_threads_ = omp_get_max_threads();
    omp_set_num_threads(Threads);
  }
  void TearDown() override {
    omp_set_num_threads(saved_threads_);
    SessionTest::TearDown();
  }

 private:
  int saved_threads_ = 1;
};

}  // namespace dorun
