// A test fixture that runs console commands through the interpreter on its own run, in a
// fresh scratch directory (so files the commands write stay out of the way).
#pragma once

#include <sstream>
#include <string>

#include "app/interpreter.hpp"
#include "core/run.hpp"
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
    Interpreter ip(run, console, out);
    ip.read_commands();
    return out.str();
  }
  dorun::Run run_;
};

}  // namespace dorun
