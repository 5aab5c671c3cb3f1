// The commands of the solver initialisation: `init` and `chref` (the `monitor` command
// lives with the monitor points).
#include <omp.h>

#include <ostream>

#include "app/interpreter.hpp"
#include "app/io_helpers.hpp"
#include "app/run.hpp"
#include "timeint/time_int.hpp"

namespace dorun {

void cmd_init(Interpreter& ip) {
  Run& run = ip.run();
  std::ostream& out = ip.out();
  if (run.mesh.nelem < 1 || run.mesh.nperel < 1) {
    out << "     Error: No mesh elements to build the solver on. Solution not initialized.\n";
    return;
  }
  if (run.mesh.ndimension == 3) {
    // The node geometry, metrics and normals of hexahedral meshes are not built at
    // start-up yet, so there is nothing to build the operators from.
    out << "     Error: \"INIT\" needs the three-dimensional node geometry, which this build "
           "does not make. Solution not initialized.\n";
    return;
  }
  const double start = omp_get_wtime();
  init_for_stepping(run, out);
  run.state.initialised = true;
  const double elapsed = omp_get_wtime() - start;
  out << "   Initialization completed in " << trim(neat_real_number(elapsed, 3, true))
      << " seconds.\n";
}

void cmd_chref(Interpreter& ip) {
  Run& run = ip.run();
  LineReader& in = ip.input();
  std::ostream& out = ip.out();
  const int n = in.num_items();
  if (n == 1) {
    out << "     No velocity adjustment parameters provided - no adjustment made: type \"help "
           "chref\" for assistance.\n";
  } else {
    const double du = in.readf();
    const double dv = n >= 3 ? in.readf() : 0.0;
    const double dw = n >= 4 ? in.readf() : 0.0;
    if (run.state.isfourier3d || !run.flow.u.exists() || !run.flow.v.exists()) {
      // An SE/Fourier run holds its velocity as Fourier modes, not in these levels.
      out << "     Error: No velocity time levels to adjust in this run - no adjustment "
             "made.\n";
    } else {
      change_reference(run, du, dv, dw);
    }
  }
  out << "\n    **** NOTE: This feature has been superceded by the more powerful "
         "\"gvar_movref\" feature. ****\n\n";
}

}  // namespace dorun
