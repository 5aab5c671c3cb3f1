// SPDX-License-Identifier: GPL-2.0-or-later
// The womersley command: the pulsatile inflow profile's coefficient file and parameters.
#include <string>

#include "app/command_options.hpp"
#include "app/interpreter.hpp"
#include "app/run_commands.hpp"
#include "core/io_helpers.hpp"
#include "inflow/womersley.hpp"
#include "run/run.hpp"

namespace dorun {

void cmd_womersley(Interpreter& ip) {
  LineReader& in = ip.input();
  std::string file = "womersley_pgrad_coeffs.dat";
  double d = 1.0, omega = 1.0;
  bool velocity = false;
  read_options(ip, "womersley", [&](char c) {
    switch (c) {
      case 'f':
        file = file_option_value(ip, "womersley").substr(0, 80);
        return true;
      case 'd':
        d = in.readf();
        return true;
      case 'w':
        omega = in.readf();
        return true;
      case 'u':
        velocity = true;
        return true;
      default:
        return false;
    }
  });
  file = std::string(trim(file));
  Run& run = ip.run();
  // Read as input, the file stays protected from the run's outputs from here on.
  if (is_regular_file_path(file)) run.input_files.add(file, "the Womersley coefficient file");
  init_womersley(run.womersley, run.input, run.mesh, run.state, file, d, omega, velocity, ip.out());
  std::ostream& out = ip.out();
  out << "     Womersley velocity profile:\n"
      << "       * Fourier coefficients represent the imposed "
      << (velocity ? "area-averaged velocity" : "pressure gradient") << '\n'
      << "       * File containing Fourier coefficient data: \"" << file << "\"\n"
      << "       * Diameter = " << neat_real_number(d, 7, true) << '\n'
      << "       * Angular frequency = " << neat_real_number(omega, 7, true) << '\n';
}

}  // namespace dorun
