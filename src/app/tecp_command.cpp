// SPDX-License-Identifier: GPL-2.0-or-later
// The `tecp` command: reads its options and calls the mesh writer before `init`, the
// field writer after it.
#include "app/tecp_command.hpp"

#include <algorithm>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

#include "app/command_options.hpp"
#include "app/interpreter.hpp"
#include "core/io_helpers.hpp"
#include "core/owner_views.hpp"
#include "output/tec_field.hpp"
#include "output/tec_fourier.hpp"
#include "output/tec_mesh.hpp"
#include "particles/ptcl_tracking.hpp"
#include "run/run.hpp"
#include "run/views.hpp"

namespace dorun {
namespace {

// Variable words of "-v": each sets every selection it matches; false when it matches none.
bool select_variable(std::array<bool, 8>& vars, const std::string& w) {
  static constexpr std::pair<std::string_view, int> kPrefixes[] = {
      {"vel", 0}, {"vort", 2}, {"ddx", 3}, {"sr", 4}, {"lambda2", 5}, {"psi", 7}};
  bool matched = false;
  for (const auto& [prefix, var] : kPrefixes)
    if (w.starts_with(prefix)) vars[var] = matched = true;
  if (!w.empty() && w[0] == 'p' && !(w.size() > 1 && w[1] == 's')) vars[1] = matched = true;
  return matched;
}

}  // namespace

TecpOptions read_tecp_options(Interpreter& ip) {
  LineReader& in = ip.input();
  const bool axisymmetric = ip.run().state.axisymmetric;
  TecpOptions o;
  while (in.item() < in.num_items()) {
    const std::string w = in.readl();
    if (table_option("tecp", w).empty()) {
      report_ignored_item(ip, "tecp");
      continue;
    }
    const char third = w.size() > 2 ? w[2] : ' ';
    const int option_item = in.item();
    const long long reads = in.reads_past_end();
    switch (w[1]) {
      case 'f':
        o.file_name = file_option_value(ip, "tecp");  // names keep their case
        o.file_given = true;
        break;
      case 'k':
        o.field = in.readi();
        break;
      case 'n':
        if (third == 'o')
          o.keep_zero_mode = false;
        else
          o.interp_pts = in.readi();
        break;
      case 's':
        o.numbered = true;
        break;
      case 't':
        o.text = true;
        break;
      case 'c':
        if (axisymmetric && third == 'a') o.cylindrical = false;
        if (axisymmetric && third == 'y') o.cylindrical = true;
        break;
      case 'm':
        o.fourier_mode = in.readi();
        break;
      case 'u':
        o.user_expression = in.readl();
        o.tecp_vars[6] = true;
        break;
      case 'v': {
        // The list chooses the flow variables; a user variable (-u, before or after it) stays.
        const bool user_variable = o.tecp_vars[6];
        o.tecp_vars.fill(false);
        o.tecp_vars[6] = user_variable;
        while (in.item() < in.num_items()) {
          const std::string next = in.item_text(in.item() + 1);
          if (!next.empty() && next[0] == '-') break;
          const std::string word = in.readl();
          if (!select_variable(o.tecp_vars, word) && !o.refused) {
            ip.out() << "     Error! \"" << word
                     << "\" is no variable of \"-v\" (vel, p, vort, ddx, sr, lambda2, psi): no "
                        "Tecplot file written.\n";
            o.refused = true;
          }
        }
        break;
      }
      default:
        report_ignored_item(ip, "tecp");
        break;
    }
    require_option_values(ip, option_item, reads);
  }
  return o;
}

void cmd_tecp(Interpreter& ip) {
  Run& run = ip.run();
  std::ostream& out = ip.out();
  TecpOptions o = read_tecp_options(ip);
  if (o.refused) return;
  if (!run.state.fields_readable()) {
    tec_mesh(run.mesh, run.input_files, o.file_given ? o.file_name : "tec_mesh.plt", o.text, out);
    return;
  }
  if (run.state.isfourier3d && run.mesh.ndimension == 2) {
    if (!field_option(ip, o.field, "tecp")) return;
    TecFourierRequest req;
    if (o.file_given) req.file_name = o.file_name;
    // -n counts output plane intervals here; none given: one per Fourier plane.
    req.nplanes = o.interp_pts < 0 ? run.state.nfourier_planes : o.interp_pts;
    req.numbered = o.numbered;
    req.text = o.text;
    req.cylindrical = o.cylindrical;
    req.mode = o.fourier_mode >= 1 ? std::min(o.fourier_mode, run.state.nfourier_planes / 2 + 1)
                                   : o.fourier_mode;
    req.keep_zero_mode = o.keep_zero_mode;
    req.user_expression = o.user_expression;
    req.tecp_vars = o.tecp_vars;
    tec_fourier(run.state, mesh_ops_of(run), run.sef, run.functions, run.usrvars, run.tec,
                run.input_files, req, out);
    return;
  }
  const std::optional<int> field = field_option(ip, o.field, "tecp");
  if (!field) return;
  TecBinRequest req;
  req.field = *field;
  if (o.file_given) req.file_name = o.file_name;
  req.interp_pts = o.interp_pts;
  req.numbered = o.numbered;
  req.text = o.text;
  req.user_expression = o.user_expression;
  req.tecp_vars = o.tecp_vars;
  req.particle_density = particle_density_hook(run.ptcls, run.mesh);
  tec_bin(run.state, mesh_ops_of(run), fields_read_of(run), run.functions, run.usrvars, run.tec,
          run.input_files, req, out);
}

}  // namespace dorun
