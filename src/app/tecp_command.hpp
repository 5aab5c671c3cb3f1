// SPDX-License-Identifier: GPL-2.0-or-later
// The `tecp` command: Tecplot files of the flow, or of the mesh alone before `init`.
#pragma once

#include <array>
#include <string>

namespace dorun {

class Interpreter;

/// Options of one `tecp` call, as read from its command line.
struct TecpOptions {
  std::string file_name;  ///< "-f"; the default depends on the run's state
  bool file_given = false;
  int field = 0;                ///< "-k"
  int interp_pts = -1;          ///< "-n": plotting points per element edge (< 2: the nodes)
  bool numbered = false;        ///< "-s"
  bool text = false;            ///< "-t"
  std::string user_expression;  ///< "-u" (lower-cased)
  /// 1 vel, 2 p, 3 vort, 4 ddx, 5 sr, 6 lambda2, 7 user expression, 8 psi.
  std::array<bool, 8> tecp_vars{true, true, true, false, false, false, false, false};
  // Options of the SE/Fourier writer, read and kept for it.
  bool keep_zero_mode = true;  ///< "-no..." clears it
  bool cylindrical = true;     ///< "-ca" / "-cy" in axisymmetric runs
  int fourier_mode = -1;       ///< "-m"
  bool refused = false;        ///< an option could not be taken (said on the console)
};

/// Reads the options after the command word from the current line.
TecpOptions read_tecp_options(Interpreter& ip);

/// `tecp [-f name] [-k field] [-n count] [-s] [-t] [-u text] [-v words...] ...`
void cmd_tecp(Interpreter& ip);

}  // namespace dorun
