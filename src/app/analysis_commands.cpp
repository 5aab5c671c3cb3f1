// SPDX-License-Identifier: GPL-2.0-or-later
// The analysis commands: forces and moments on a boundary, flow rates and scalar fluxes
// through every boundary, the L2 norm and domain integrals. They read their items, check
// that the run is of a kind the analysis serves, and call the output units; the units
// print their own lines and append the table rows.
#include "app/analysis_commands.hpp"

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "app/command_options.hpp"
#include "app/interpreter.hpp"
#include "core/fatal.hpp"
#include "core/io_helpers.hpp"
#include "core/owner_views.hpp"
#include "output/flow_rates.hpp"
#include "output/forces.hpp"
#include "output/norms.hpp"
#include "output/sef_norms.hpp"
#include "run/run.hpp"
#include "run/views.hpp"

namespace dorun {
namespace {

constexpr const char* kContact =
    "              Contact the Dorun developers if you would like this feature to be "
    "implemented.";

// Whether some element side carries boundary number b (a number of the mesh's boundaries).
bool boundary_has_sides(const MeshData& m, int b) {
  if (b < 1 || b > m.nbndry) return false;
  const int nsides = m.ndimension == 3 ? 6 : 4;
  for (const MshElem& el : m.msh_elems)
    for (int s = 0; s < nsides; ++s)
      if (el.bndry[s] == b) return true;
  return false;
}

// The options of the norm and integral commands (command: the lower-case word): -f file,
// -k field and, with_u, -u expression ("0.0" unless given).
struct TableOptions {
  std::string file;
  int field = 0;
  std::string expression = "0.0";
};

TableOptions read_table_options(Interpreter& ip, const char* command, const char* default_file,
                                bool with_u) {
  LineReader& in = ip.input();
  TableOptions o{.file = default_file};
  read_options(ip, command, [&](char c) {
    if (c == 'f') {
      o.file = file_option_value(ip, command);
    } else if (c == 'k') {
      o.field = in.readi();
    } else if (c == 'u' && with_u) {
      o.expression = in.reada();
    } else {
      return false;
    }
    return true;
  });
  return o;
}

}  // namespace

void cmd_forces(Interpreter& ip) {
  Run& run = ip.run();
  LineReader& in = ip.input();
  std::ostream& out = ip.out();
  if (in.num_items() < 2) {
    out << "     Error! Boundary number not provided: \"FORCES\" command ignored.\n";
    mark_failed(out);
    return;
  }
  if (refuse_unread_item(ip, "forces", 3)) return;
  const int bndry = in.readi();
  const std::string file =
      in.num_items() >= 3 ? checked_file_name(ip, "forces", "", in.reada()) : "forces.dat";
  // `forces 1,2` (or `forces 1 2`) asks for two boundaries, not for a file named "2": the
  // items after the command word are split at commas as at blanks.
  if (in.num_items() >= 3 && !trim(file).empty() &&
      trim(file).find_first_not_of("0123456789") == std::string::npos) {
    out << "     Error! \"" << trim(file)
        << "\" reads as a second boundary number, where \"FORCES\" takes one boundary and then "
           "a file name (see \"help forces\"): nothing written.\n";
    mark_failed(out);
    return;
  }
  if (!boundary_has_sides(run.mesh, bndry)) {
    out << "     Error! No element side lies on boundary " << bndry
        << ": \"FORCES\" command ignored.\n";
    mark_failed(out);
    return;
  }
  run.state.forces_bndry = bndry;
  if (run.mesh.ndimension == 3) {
    forces_output_3d(run.state, mesh_ops_of(run), run.flow, run.input_files, run.state.forces_bndry,
                     file, out);
  } else {
    forces_output_2d(run.state, mesh_ops_of(run), fields_read_of(run), run.input_files,
                     run.state.forces_bndry, file, out);
  }
}

void cmd_moments(Interpreter& ip) {
  Run& run = ip.run();
  LineReader& in = ip.input();
  std::ostream& out = ip.out();
  if (run.mesh.ndimension != 2) {
    out << "     Error: \"MOMENTS\" command currently only works in 2D. Body moment not "
           "calculated.\n";
    mark_failed(out);
    return;
  }
  if (run.state.isfourier3d) {
    out << "     Error: \"MOMENTS\" command does not currently work for SE-Fourier 3D "
           "simulations. Body moment not calculated.\n";
    mark_failed(out);
    return;
  }
  std::string file = "moments.dat";
  int bndry = 1;
  double x0 = 0.0, y0 = 0.0;
  read_options(ip, "moments", [&](char c) {
    switch (c) {
      case 'f':
        file = file_option_value(ip, "moments");
        return true;
      case 'b':
        bndry = in.readi();
        return true;
      case 'x':
        x0 = in.readf();
        y0 = in.readf();
        return true;
      default:
        return false;
    }
  });
  if (!boundary_has_sides(run.mesh, bndry)) {
    out << "     Error! No element side lies on boundary " << bndry
        << ": Body moment not calculated.\n";
    mark_failed(out);
    return;
  }
  moment_output_2d(run.state, mesh_ops_of(run), run.flow, run.input_files, file, bndry, x0, y0,
                   out);
}

void cmd_flowrate(Interpreter& ip) {
  Run& run = ip.run();
  LineReader& in = ip.input();
  if (refuse_unread_item(ip, "flowrate", 2)) return;
  const std::string file =
      in.num_items() >= 2 ? checked_file_name(ip, "flowrate", "", in.reada()) : "flowrate.dat";
  if (run.mesh.ndimension == 3) {
    write_flow_rates_3d(run.state, mesh_ops_of(run), run.flow, run.input_files, file, ip.out());
  } else {
    write_flow_rates_2d(run.state, mesh_ops_of(run), fields_read_of(run), run.input_files, file,
                        ip.out());
  }
}

void cmd_flux(Interpreter& ip) {
  Run& run = ip.run();
  std::ostream& out = ip.out();
  std::string file = "flux_scalar.dat";
  bool scalar = run.state.scalar_active;
  read_options(ip, "flux", [&](char c) {
    switch (c) {
      case 'f':
        file = file_option_value(ip, "flux");
        return true;
      case 's':
        scalar = true;
        return true;
      case 'v':
        scalar = false;
        out << "     Warning: Output of velocity fluxes not yet implemented - this parameter "
               "will have no effect.\n"
            << kContact << '\n';
        return true;
      default:
        return false;
    }
  });
  if (!scalar) {
    out << "     Warning: Output of velocity fluxes not yet implemented - no flux data "
           "calculated or output.\n"
        << kContact << '\n';
    return;
  }
  if (!run_has_scalar_field(run.state, run.mesh, fields_read_of(run))) {
    out << "     Error! This run has no scalar field: \"FLUX\" command ignored.\n";
    mark_failed(out);
    return;
  }
  if (run.mesh.ndimension == 3) {
    write_scalar_fluxes_3d(run.state, mesh_ops_of(run), fields_read_of(run), run.input_files, file,
                           out);
  } else {
    write_scalar_fluxes_2d(run.state, mesh_ops_of(run), fields_read_of(run), run.input_files, file,
                           out);
  }
}

void cmd_l2(Interpreter& ip) {
  Run& run = ip.run();
  const TableOptions o = read_table_options(ip, "l2", "l2norm.dat", false);
  if (const std::optional<int> field = field_option(ip, o.field, "l2"))
    write_l2norm(run.state, mesh_ops_of(run), fields_read_of(run), run.input_files, o.file, *field,
                 ip.out());
}

void cmd_int(Interpreter& ip) {
  Run& run = ip.run();
  const TableOptions o = read_table_options(ip, "int", "integral.dat", true);
  if (const std::optional<int> field = field_option(ip, o.field, "int"))
    evaluate_integral(run.state, mesh_ops_of(run), fields_read_of(run), run.functions, run.usrvars,
                      run.input_files, o.file, o.expression, *field, ip.out());
}

void cmd_energyf(Interpreter& ip) {
  Run& run = ip.run();
  if (!run.state.isfourier3d) {
    ip.out() << "     Error: Not an SE/Fourier computation (use \"FOURIER\"). Energy norms not "
                "computed.\n";
    mark_failed(ip.out());
    return;
  }
  std::string file = "energyf.dat";
  read_options(ip, "energyf", [&](char c) {
    if (c == 'f') file = file_option_value(ip, "energyf");
    return c == 'f';
  });
  se_four_mode_energies(run.state, mesh_ops_of(run), run.sef, run.input_files, file, ip.out());
}

void cmd_intf(Interpreter& ip) {
  Run& run = ip.run();
  if (!run.state.isfourier3d) {
    ip.out() << "     Error: Not a spectral element-Fourier 3D computation. \"INTF\" command not "
                "executed...\n";
    mark_failed(ip.out());
    return;
  }
  std::string file = "integralf.dat", expression = "0.0";
  read_options(ip, "intf", [&](char c) {
    if (c == 'f') file = file_option_value(ip, "intf");
    if (c == 'u') expression = ip.input().reada();
    return c == 'f' || c == 'u';
  });
  evaluate_integral_each_fourier_mode(run.state, mesh_ops_of(run), run.sef, run.functions,
                                      run.usrvars, run.input_files, file, expression, ip.out());
}

}  // namespace dorun
