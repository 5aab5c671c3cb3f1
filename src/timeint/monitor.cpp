// SPDX-License-Identifier: GPL-2.0-or-later
// Monitor points and files: the set-up run by `init`, and the heading and row formats.
#include "timeint/monitor.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "config/pert_vect.hpp"
#include "config/ti_vect.hpp"
#include "core/fortran_format.hpp"
#include "core/input_files.hpp"
#include "core/io_helpers.hpp"
#include "core/output_file.hpp"
#include "core/owner_views.hpp"
#include "core/run_state.hpp"
#include "mesh/domain_interp.hpp"
#include "mesh/mesh_data.hpp"

namespace dorun {

namespace {

// Whether a file of this name could be created, asked without touching it: an existing
// file must be writable, a new one needs a writable directory.
bool can_create(const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path p(name);
  if (fs::exists(p, ec))
    return !fs::is_directory(p, ec) && ::access(name.c_str(), W_OK) == 0 && !write_protected(name);
  const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
  return fs::is_directory(dir, ec) && ::access(dir.c_str(), W_OK | X_OK) == 0;
}

// The next name of a point's series, "<name>_NNNN<.ext>", that is no file yet, no other
// point's file and none of the run's inputs.
std::string next_series_name(const InputFiles& inputs, const MonitorTable& table,
                             MonitorPoint& pt) {
  if (pt.series_name.empty()) pt.series_name = pt.filename;
  for (;;) {
    const std::string name = add_string_before_extension(
        pt.series_name, "_" + int_to_str_leading_zeros(4, ++pt.series_count));
    std::error_code ec;
    const bool taken = std::filesystem::exists(name, ec) || inputs.holds(name) ||
                       std::ranges::any_of(
                           table.points, [&](const MonitorPoint& q) { return q.filename == name; });
    if (!taken) return name;
  }
}

std::string right_aligned(std::string_view name, std::size_t width) {
  std::string s(width > name.size() ? width - name.size() : 0, ' ');
  s += name;
  return s;
}

// The point's file opened to be appended to, held apart from the point; null when refused.
std::unique_ptr<OutputFile> open_append_file(const std::string& name, std::ostream& out) {
  std::optional<OutputFile> f = OutputFile::open_append(name, out);
  return f ? std::make_unique<OutputFile>(std::move(*f)) : nullptr;
}

}  // namespace

void MonitorTable::close_all() {
  for (MonitorPoint& p : points) {
    p.armed = false;
    p.create_at_row = false;
    p.file.reset();
  }
}

std::string monitor_plane(double z, bool axisymmetric) {
  return (axisymmetric ? "theta=" : "z=") + std::string(trim_right(neat_real_number(z, 5)));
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
  if (!c.plane.empty())
    for (std::size_t i = 1; i < names.size(); ++i) names[i] += "(" + c.plane + ")";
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

void setup_monitor_files(MonitorTable& monitors, const MeshData& mesh, const RunState& state,
                         const InputFiles& input_files, std::ostream& out) {
  const MeshData& m = mesh;
  const RunState& st = state;
  // The planes of SE/Fourier runs, where the mesh is two-dimensional.
  const bool on_plane = st.isfourier3d && m.ndimension == 2;
  MonitorColumns cols{m.ndimension,     st.wvel_active, st.isfourier3d,
                      st.scalar_active, st.nfloq_modes, {}};
  for (MonitorPoint& pt : monitors.points) {
    if (on_plane) cols.plane = monitor_plane(pt.z, st.axisymmetric);
    pt.columns = monitor_heading(cols);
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
    if (on_plane) out << ", " << trim_right(neat_real_number(pt.z, 5));
    out << ").\n";

    // The rows a file holds are kept: the same columns go on in it, other columns in a
    // new file of the series.
    if (!pt.heading.empty() && pt.heading == pt.columns) {
      if (pt.is_open()) {
        out << "     Note: monitor file \"" << pt.filename
            << "\" is already open: new rows are appended to it.\n";
        continue;
      }
      out << "     Note: new rows are appended to monitor file \"" << pt.filename << "\".\n";
      pt.armed = true;
      continue;
    }
    if (!pt.heading.empty()) {
      pt.file.reset();
      const std::string next = next_series_name(input_files, monitors, pt);
      out << "     Note: the columns of monitor file \"" << pt.filename
          << "\" have changed: it keeps its rows, and new rows go to \"" << next << "\".\n";
      pt.filename = next;
      pt.heading.clear();
    }
    pt.file.reset();
    pt.armed = can_create(pt.filename);
    if (!pt.armed)
      out << "     Warning: monitor file \"" << pt.filename << "\" "
          << (write_protected(pt.filename) ? "is write-protected" : "could not be created")
          << "; no values will be recorded there.\n";
  }
}

bool open_monitor_file(const InputFiles& inputs, MonitorPoint& pt, std::ostream& out) {
  if (!pt.is_open() && pt.armed) {
    pt.armed = false;
    if (inputs.refuse(pt.filename, out, "No values will be recorded there.")) return false;
    if (pt.heading.empty()) {
      pt.create_at_row = true;  // created with the row now being written
      return true;
    }
    errno = 0;
    pt.file = open_append_file(pt.filename, out);
    if (!pt.file) {
      out << "     Warning: monitor file \"" << pt.filename
          << "\" could not be opened; no values will be recorded there.\n";
      return false;
    }
  }
  return pt.is_open();
}

void append_monitor_rows(MonitorTable& monitors, const RunState& state, const MeshData& mesh,
                         const FieldsRead& fields, const InputFiles& input_files,
                         std::ostream& out) {
  const RunState& st = state;
  const FlowVectors& f = fields.flow;
  const bool three_d = mesh.ndimension == 3;
  std::vector<double> vals;
  for (MonitorPoint& pt : monitors.points) {
    if (!open_monitor_file(input_files, pt, out)) continue;
    vals.assign({st.t, (*f.u.g[3])[pt.global_node_u], (*f.v.g[3])[pt.global_node_v]});
    if (three_d || st.wvel_active) vals.push_back((*f.w.g[3])[pt.global_node_w]);
    vals.push_back((*f.p_g)[pt.global_node_p]);
    if (st.scalar_active) vals.push_back((*f.s.g[3])[pt.global_node_s]);
    // The perturbation fields' columns of the heading: u, v, Im w and p of each field.
    const PertFields& pf = fields.pert;
    if (!three_d && pf.allocated)
      for (int k = 1; k <= std::min(st.nfloq_modes, pf.nfields()); ++k)
        vals.insert(vals.end(),
                    {pf.up.g[3].col(k)[pt.global_node_u], pf.vp.g[3].col(k)[pt.global_node_v],
                     pf.wp_imag.g[3].col(k)[pt.global_node_w], pf.pp_g.col(k)[pt.global_node_p]});
    write_monitor_row(pt, vals, out);
  }
}

void write_monitor_row(MonitorPoint& pt, std::span<const double> values, std::ostream& out) {
  const std::string row = monitor_row(values);
  if (pt.create_at_row) {
    pt.create_at_row = false;
    int err = 0;
    bool opened = false;
    if (!replace_file_contents(pt.filename, pt.columns + row, out, &err, &opened)) {
      if (opened)
        out << "     Warning: writing monitor file \"" << pt.filename << "\" failed"
            << error_suffix(err) << "; no further values are recorded there.\n";
      else
        out << "     Warning: monitor file \"" << pt.filename << "\" could not be created"
            << error_suffix(err) << "; no values will be recorded there.\n";
      return;
    }
    pt.heading = pt.columns;
    pt.file = open_append_file(pt.filename, out);
    if (!pt.file)
      out << "     Warning: monitor file \"" << pt.filename
          << "\" could not be opened again after its first row; no further values are "
             "recorded there.\n";
    return;
  }
  if (pt.file->append(row)) return;
  const int err = pt.file->error();
  pt.file.reset();
  out << "     Warning: writing monitor file \"" << pt.filename << "\" failed ("
      << std::strerror(err) << "); no further values are recorded there.\n";
}

}  // namespace dorun
