// SPDX-License-Identifier: GPL-2.0-or-later
// The `tec_floq` command: refuses without perturbation fields, reads its options and
// calls the reconstruction writer.
#include "app/tec_floq_command.hpp"

#include <optional>
#include <ostream>

#include "app/command_options.hpp"
#include "app/interpreter.hpp"
#include "core/fatal.hpp"
#include "core/owner_views.hpp"
#include "output/tec_floq.hpp"
#include "run/run.hpp"
#include "run/views.hpp"

namespace dorun {

// False, said on the console, for a setting out of its range.
bool read_tec_floq_options(Interpreter& ip, TecFloqRequest& req) {
  LineReader& in = ip.input();
  const bool axisymmetric = ip.run().state.axisymmetric;
  while (in.item() < in.num_items()) {
    const std::string w = in.readl();
    if (table_option("tec_floq", w).empty()) {
      report_ignored_item(ip, "tec_floq");
      continue;
    }
    const char third = w.size() > 2 ? w[2] : ' ';
    const int option_item = in.item();
    const long long reads = in.reads_past_end();
    switch (w[1]) {
      case 'f':
        req.file_name = file_option_value(ip, "tec_floq");  // names keep their case
        break;
      case 'k':
        req.k = in.readi();
        break;
      case 'n':
        req.nplanes = in.readi();
        break;
      case 'a':
        req.scale = in.readf();
        break;
      case 's':
        req.numbered = true;
        break;
      case 't':
        req.text = true;
        break;
      case 'c':
        if (axisymmetric && third == 'a') req.cylindrical = false;
        if (axisymmetric && third == 'y') req.cylindrical = true;
        break;
      default:
        report_ignored_item(ip, "tec_floq");
        break;
    }
    require_option_values(ip, option_item, reads);
  }
  if (req.k == 0) {
    ip.out() << "     Error! Field 0 is the base flow: \"TEC_FLOQ\" writes a perturbation field "
                "(-k 1 or more).\n";
    mark_failed(ip.out());
    return false;
  }
  const std::optional<int> field = field_option(ip, req.k, "tec_floq");
  if (!field) return false;
  req.k = *field;
  if (req.nplanes < 1) {
    ip.out() << "     Error! The number of slices over a wavelength (-n) must be 1 or more, not "
             << req.nplanes << ": no Tecplot file written.\n";
    mark_failed(ip.out());
    return false;
  }
  return true;
}

void cmd_tec_floq(Interpreter& ip) {
  Run& run = ip.run();
  std::ostream& out = ip.out();
  if (run.state.nfloq_modes < 1 || !run.state.fields_readable()) {
    out << "     Error! \"TEC_FLOQ\" requires an initialized Floquet mode:\n"
           "            Call \"PERT\" and \"INIT\" prior to calling \"TEC_FLOQ\".\n";
    mark_failed(out);
    return;
  }
  TecFloqRequest req;
  if (read_tec_floq_options(ip, req))
    tec_floq(run.state, mesh_ops_of(run), fields_read_of(run), run.tec, run.input_files, req, out);
}

}  // namespace dorun
