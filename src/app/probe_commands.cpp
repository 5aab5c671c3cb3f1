// SPDX-License-Identifier: GPL-2.0-or-later
// The getminmax, mask and sample commands: option scans and refusals; the work is done
// by the output units.
#include "app/probe_commands.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "app/command_options.hpp"
#include "app/interpreter.hpp"
#include "core/fatal.hpp"
#include "core/io_helpers.hpp"
#include "core/owner_views.hpp"
#include "output/extrema.hpp"
#include "output/masks.hpp"
#include "output/sampling.hpp"
#include "output/sef_sampling.hpp"
#include "run/run.hpp"
#include "run/views.hpp"

namespace dorun {

void cmd_getminmax(Interpreter& ip) {
  LineReader& in = ip.input();
  MinMaxRequest req;
  read_options(ip, "getminmax", [&](char c) {
    switch (c) {
      case 'f':
        req.filename = file_option_value(ip, "getminmax");
        return true;
      case 'k':
        req.k = in.readi();
        return true;
      case 'p':
        req.function = in.reada();
        return true;
      case 'e':
        req.strain_flag = true;
        return true;
      case 'c':
        req.cutoff = in.readf();
        return true;
      case 'x':
        req.level = in.readf();
        req.level_tol = in.readf();
        return true;
      default:
        return false;
    }
  });
  if (trim(req.filename).empty()) {
    ip.out() << "     Error! No file name given: no minima/maxima identification attempted.\n";
    mark_failed(ip.out());
    return;
  }
  const std::optional<int> field = field_option(ip, req.k, "getminmax");
  if (!field) return;
  req.k = *field;
  scalar_min_max(ip.run().state, mesh_ops_of(ip.run()), fields_read_of(ip.run()),
                 ip.run().functions, ip.run().usrvars, ip.run().input_files, req, ip.out());
}

void cmd_mask(Interpreter& ip) {
  LineReader& in = ip.input();
  Run& run = ip.run();
  std::string function = "1.0";
  int k = 0;
  read_options(ip, "mask", [&](char c) {
    if (c == 'a') function = in.readl();
    if (c == 'k') k = in.readi();
    return c == 'a' || c == 'k';
  });
  if (const std::optional<int> field = field_option(ip, k, "mask"))
    apply_mask(run.state, run.mesh, fields_of(run), run.functions, run.usrvars, function, ip.out(),
               *field);
}

void cmd_sample(Interpreter& ip) {
  LineReader& in = ip.input();
  Run& run = ip.run();
  std::string file = "sample.dat";
  int k = 0;
  std::array<double, 3> pt{0.0, 0.0, 0.0};
  bool point_given = false;
  const bool with_z = run.mesh.ndimension == 3 || run.state.isfourier3d;
  read_options(ip, "sample", [&](char c) {
    if (c == 'f') file = file_option_value(ip, "sample");
    if (c == 'k') k = in.readi();
    if (c == 'x') {
      pt[0] = in.readf();
      pt[1] = in.readf();
      if (with_z) pt[2] = in.readf();
      point_given = true;
    }
    return c == 'f' || c == 'k' || c == 'x';
  });
  // Without -x the point would be the origin, which the user did not ask for: «sample 0.5
  // 0.5» would write a row for (0, 0) after warning that its numbers were ignored.
  if (!point_given) {
    ip.out() << "     Error! No point given (\"-x <x> <y>" << (with_z ? " <z>" : "")
             << "\"): no interpolated flow quantities calculated...\n";
    mark_failed(ip.out());
    return;
  }
  if (trim(file).empty()) {
    ip.out() << "     Error! No file name given: no interpolated flow quantities calculated...\n";
    mark_failed(ip.out());
    return;
  }
  const std::optional<int> field = field_option(ip, k, "sample");
  if (!field) return;
  ip.out() << "     SAMPLE: Interpolated flow quantities will be written to file \"" << trim(file)
           << "\".\n";
  if (run.state.isfourier3d) {
    get_sampled_point_sef(run.state, mesh_ops_of(run), run.sef, run.input_files, file, pt,
                          ip.out());
    return;
  }
  get_sampled_point(run.state, mesh_ops_of(run), fields_read_of(run), run.input_files, *field, file,
                    pt, std::nullopt, ip.out());
}

}  // namespace dorun

namespace dorun {
namespace {

// The options of samplef and autocorrf, -f file and -x x y (which must be given), after the
// SE/Fourier check.
bool read_point_options(Interpreter& ip, const char* command, const char* upper, std::string& file,
                        double& x, double& y) {
  if (!ip.run().state.isfourier3d) {
    ip.out() << "     Error: " << upper
             << " can only be called during SE/Fourier computations (see \"HELP FOURIER\" for "
                "more information).\n";
    mark_failed(ip.out());
    return false;
  }
  LineReader& in = ip.input();
  bool point_given = false;
  read_options(ip, command, [&](char c) {
    if (c == 'f') file = file_option_value(ip, command);
    if (c == 'x') {
      x = in.readf();
      y = in.readf();
      point_given = true;
    }
    return c == 'f' || c == 'x';
  });
  // As for sample: without -x the point would be the origin, which was not asked for.
  if (!point_given) {
    ip.out() << "     Error! No point given (\"-x <x> <y>\"): \"" << upper
             << "\" command ignored.\n";
    mark_failed(ip.out());
    return false;
  }
  if (trim(file).empty()) {
    ip.out() << "     Error! No file name given: \"" << upper << "\" command ignored.\n";
    mark_failed(ip.out());
    return false;
  }
  return true;
}

}  // namespace

void cmd_samplef(Interpreter& ip) {
  std::string file = "samplef.dat";
  double x = 0.0, y = 0.0;
  if (read_point_options(ip, "samplef", "SAMPLEF", file, x, y))
    get_sampled_fourier_modes(ip.run().state, ip.run().mesh, ip.run().sef, ip.run().input_files,
                              file, x, y, ip.out());
}

void cmd_autocorrf(Interpreter& ip) {
  std::string file = "autocorrf.dat";
  double x = 0.0, y = 0.0;
  if (read_point_options(ip, "autocorrf", "AUTOCORRF", file, x, y))
    get_sampled_autocorrelation_se_fourier(ip.run().state, ip.run().mesh, ip.run().sef,
                                           ip.run().input_files, file, x, y, ip.out());
}

}  // namespace dorun
