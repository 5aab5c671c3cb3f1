// Monitor points and files: the `monitor` command, the set-up run by `init`, and the
// heading and row formats.
#include "timeint/monitor.hpp"

#include <algorithm>
#include <array>
#include <ostream>

#include "app/fortran_format.hpp"
#include "app/interpreter.hpp"
#include "app/io_helpers.hpp"
#include "app/run.hpp"
#include "mesh/domain_interp.hpp"

namespace dorun {

namespace {

constexpr const char* kInsufficient =
    "     Error: Insufficient parameters input for MONITOR routine. No monitor file created.";

std::string right_aligned(std::string_view name, std::size_t width) {
  std::string s(width > name.size() ? width - name.size() : 0, ' ');
  s += name;
  return s;
}

// Element-local z coordinates of a 3D mesh, or nothing while they do not exist.
std::span<const double> local_z_of(const MeshData& mesh) {
  (void)mesh;
  return {};
}

}  // namespace

void MonitorTable::close_all() {
  for (MonitorPoint& p : points)
    if (p.file) {
      p.file->close();
      p.file.reset();
    }
}

std::string monitor_heading(const MonitorColumns& c) {
  std::string h;
  if (c.ndimension == 3) {
    for (const char* n : {"t", "u", "v", "w", "p"}) h += right_aligned(n, 20);
    if (c.scalar_active) h += right_aligned("s", 20);  // the rows carry it too
    return h + "\n";
  }
  std::vector<std::string> names = {"t", "u", "v"};
  if (c.wvel_active || c.isfourier3d) names.push_back("w");
  names.push_back("p");
  if (c.scalar_active) names.push_back("s");
  for (int k = 1; k <= c.nfloq_modes; ++k) {
    const std::string tag = int_to_str_leading_zeros(2, k);
    for (const char* f : {"u_k", "v_k", "w_k", "p_k"}) names.push_back(f + tag);
  }
  for (const auto& n : names) h += right_aligned(n, 25);
  return h + " \n";
}

std::string monitor_row(std::span<const double> values) {
  std::string r;
  for (double v : values) r += format_e(v, 25, 17);
  return r + " \n";
}

void setup_monitor_files(Run& run, std::ostream& out) {
  const MeshData& m = run.mesh;
  const RunState& st = run.state;
  const MonitorColumns cols{m.ndimension, st.wvel_active, st.isfourier3d, st.scalar_active,
                            st.nfloq_modes};
  const std::string heading = monitor_heading(cols);
  for (MonitorPoint& pt : run.ti.monitors.points) {
    pt.elem = std::clamp(pt.elem, 0, std::max(m.nelem - 1, 0));
    pt.node = std::clamp(pt.node, 0, std::max(m.nperel - 1, 0));
    const std::size_t k = std::size_t(pt.elem) * m.nperel + pt.node;
    const int g = m.global_number[k];
    pt.global_node_u = m.global_number_u[k];
    pt.global_node_v = m.global_number_v[k];
    if (m.ndimension == 3 || st.wvel_active || st.isfourier3d || st.nfloq_modes >= 1)
      pt.global_node_w = m.global_number_w[k];
    pt.global_node_p = m.global_number_p[k];
    if (st.scalar_active) pt.global_node_s = m.global_number_s[k];

    out << "     Monitoring velocity and pressure at location ("
        << trim_right(neat_real_number(m.geom.global_x[g], 5)) << ", "
        << trim_right(neat_real_number(m.geom.global_y[g], 5));
    if (m.ndimension == 3 && std::size_t(g) < m.geom.global_z.size())
      out << ", " << trim_right(neat_real_number(m.geom.global_z[g], 5));
    out << ").\n";

    if (pt.is_open()) {
      pt.file->close();
      out << "     Warning: the file \"" << pt.filename << "\" is already open.\n"
          << "              The existing file will be overwritten.\n";
    }
    pt.file = std::make_unique<std::ofstream>(pt.filename, std::ios::out | std::ios::trunc);
    if (!pt.file->is_open()) {
      pt.file.reset();
      out << "     Warning: monitor file \"" << pt.filename
          << "\" could not be created; no values will be recorded there.\n";
      continue;
    }
    *pt.file << heading;
  }
}

void append_monitor_rows(Run& run) {
  const RunState& st = run.state;
  const FlowVectors& f = run.flow;
  const bool three_d = run.mesh.ndimension == 3;
  std::vector<double> vals;
  for (MonitorPoint& pt : run.ti.monitors.points) {
    if (!pt.is_open()) continue;
    vals.assign({st.t, (*f.u.g[3])[pt.global_node_u], (*f.v.g[3])[pt.global_node_v]});
    if (three_d || st.wvel_active) vals.push_back((*f.w.g[3])[pt.global_node_w]);
    vals.push_back((*f.p_g)[pt.global_node_p]);
    if (st.scalar_active) vals.push_back((*f.s.g[3])[pt.global_node_s]);
    *pt.file << monitor_row(vals);
  }
}

void cmd_monitor(Interpreter& ip) {
  LineReader& in = ip.input();
  std::ostream& out = ip.out();
  Run& run = ip.run();
  MonitorTable& table = run.ti.monitors;
  if (in.num_items() < 2) {
    out << kInsufficient << "\n";
    return;
  }
  const std::string typed = in.reada();
  if (typed == "close" || typed == "CLOSE") {
    table.close_all();
    table.points.clear();
    out << "     Successfully closed existing monitor files.\n";
    return;
  }
  const MeshData& m = run.mesh;
  if (in.num_items() - m.ndimension < 2) {
    out << kInsufficient << "\n";
    return;
  }
  if (int(table.points.size()) >= MonitorTable::kMaxMonitors) {
    out << "     Error: The monitor table is full (" << MonitorTable::kMaxMonitors
        << " points). No monitor file created.\n";
    return;
  }
  const std::string name(trim(typed));
  for (const MonitorPoint& p : table.points)
    if (p.filename == name) {
      out << "     Error: Monitor file \"" << name
          << "\" is already used by another monitor point. No monitor file created.\n";
      return;
    }
  std::array<double, 3> phys{};
  for (int d = 0; d < m.ndimension; ++d) phys[d] = in.readf();
  const std::span<const double> z = local_z_of(m);
  if (m.ndimension == 3 && z.size() < std::size_t(m.nelemental)) {
    out << "     Error: Node coordinates of the three-dimensional mesh are not available. No "
           "monitor file created.\n";
    return;
  }
  const NearestNode nn =
      get_closest_el_coord_from_phys(m.ndimension, m.nelem, m.nperel, m.geom.local_x,
                                     m.geom.local_y, z, std::span<const double>(phys));
  MonitorPoint pt;
  pt.filename = name;
  pt.elem = nn.elem;
  pt.node = nn.node;
  table.points.push_back(std::move(pt));
  out << "     Setting up monitor file \"" << name << "\".\n";
  if (run.state.initialised) {
    out << "     Warning: Solution must be re-initialised to establish monitor file.\n";
    run.state.initialised = false;
  }
}

}  // namespace dorun
