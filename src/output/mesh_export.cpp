// SPDX-License-Identifier: GPL-2.0-or-later
// Mesh-point and Semtex ASCII field files: plain text written line by line through one
// stream, checked once the file is closed.
#include "output/mesh_export.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "config/config_data.hpp"
#include "config/pert_vect.hpp"
#include "core/binary_io.hpp"
#include "core/fatal.hpp"
#include "core/fortran_format.hpp"
#include "core/input_files.hpp"
#include "core/io_helpers.hpp"
#include "core/output_file.hpp"
#include "core/owner_views.hpp"
#include "core/run_state.hpp"
#include "mesh/mesh_data.hpp"
#include "output/field_view.hpp"
#include "output/result_table.hpp"

namespace dorun {
namespace {

// A header line of the Semtex field file: the value left-adjusted in 25 characters, a
// blank, the label.
std::string header_line(const std::string& value, const char* label) {
  std::string s = value;
  if (s.size() < 25) s.resize(25, ' ');
  return s + " " + label + "\n";
}

std::string shortest(double x) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

std::string creation_date() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%a %b %d %H:%M:%S %Y", &tm);
  return buf;
}

}  // namespace

std::string export_real(double x) {
  const double a = std::fabs(x);
  const bool wide_exponent = std::isfinite(x) && a != 0.0 && (a < 1e-99 || a >= 1e99);
  return format_g(x, 25, 17, wide_exponent ? 3 : 0);
}

bool write_mesh_points(const MeshData& m, const InputFiles& files, const std::string& file_name,
                       std::ostream& out) {
  const std::string name(trim(file_name));
  const Geometry& g = m.geom;
  const bool three_d = m.ndimension == 3;
  const std::size_t n = std::size_t(std::max(m.nglobal_x, 0));
  if (g.global_x.size() < n || g.global_y.size() < n || (three_d && g.global_z.size() < n)) {
    out << "     Error! The node coordinates of the mesh are not built. \"MESHPTS\" "
           "routine terminating.\n";
    mark_failed(out);
    return false;
  }
  if (files.refuse(name, out, "\"MESHPTS\" routine terminating.")) return false;
  if (name.empty()) {
    out << "     Error! Error opening file " << name << ". \"MESHPTS\" routine terminating.\n";
    mark_failed(out);
    return false;
  }
  std::string text = table_column("n") + table_column("x") + table_column("y");
  if (three_d) text += table_column("z");
  text += '\n';
  out << "     Writing mesh points to file \"" << name << "\".\n";
  for (std::size_t k = 0; k < n; ++k) {
    text += format_i(static_cast<long long>(k + 1), 25) + export_real(g.global_x[k]) +
            export_real(g.global_y[k]);
    if (three_d) text += export_real(g.global_z[k]);
    text += '\n';
  }
  // Replaced whole or not at all: a full disk never leaves an earlier file cut short.
  if (!replace_file_contents(name, text, out)) {
    out << "     Error! Error writing file " << name
        << ". \"MESHPTS\" routine terminating; an earlier file of that name is unchanged.\n";
    mark_failed(out);
    return false;
  }
  return true;
}

namespace {

// The four columns of one field: each vector with the numbering its column is read through.
struct SemtexColumns {
  std::span<const double> u, v, w, p;  // w empty: a zero column
  double beta = 1.0;                   // the header's wavenumber
};

// Whether every element node of the numbering reads a value of the vector.
bool covers(const std::vector<int>& num, std::span<const double> vec, std::int64_t nel) {
  if (std::int64_t(num.size()) < nel) return false;
  for (std::int64_t i = 0; i < nel; ++i)
    if (num[i] < 0 || std::size_t(num[i]) >= vec.size()) return false;
  return true;
}

// The base flow (k = 0) or the first component set of perturbation field k, the set every
// field holds (w in it is the imaginary part); false when the vectors are not all there.
bool semtex_columns(const RunState& state, const MeshData& mesh, const FieldsRead& fields, int k,
                    SemtexColumns& c) {
  const PertFields& pert = fields.pert;
  const MeshData& m = mesh;
  const std::int64_t nel = m.nelemental;
  const FieldLevelView f = newest_field_level(state, mesh, fields, k);
  c.u = f.u;
  c.v = f.v;
  c.w = f.w;
  c.p = f.p;
  if (f.field >= 1) c.beta = pert.floq_modes[std::size_t(f.field - 1)];
  // w: a planar base flow has none (a zero column); with swirl it must be there, which it
  // is not after `axirotate` on an initialised run without w.
  const bool needs_w = f.field >= 1 || state.wvel_active;
  return covers(m.global_number_u, c.u, nel) && covers(m.global_number_v, c.v, nel) &&
         covers(m.global_number_p, c.p, nel) && (!needs_w || covers(m.global_number_w, c.w, nel));
}

}  // namespace

bool save_semtex_ascii(const RunState& state, const MeshData& mesh, const FieldsRead& fields,
                       const ConfigData& cfg, const InputFiles& files, const std::string& file_name,
                       int floq_mode, std::ostream& out) {
  const RunState& st = state;
  const MeshData& m = mesh;
  const std::string name(trim(add_string_before_extension(trim(file_name), "_semtex_ascii")));
  // The file holds one plane of element nodes: a hexahedral mesh or the Fourier modes of an
  // SE/Fourier run would lose all but one layer, or be written as the empty planar arrays.
  if (m.ndimension == 3 || st.isfourier3d) {
    out << "     Error! A Semtex ASCII field file holds two-dimensional fields only: the "
        << (m.ndimension == 3 ? "three-dimensional mesh" : "spectral-element/Fourier fields")
        << " of this run cannot be written to it. \"SAVE\" routine terminating.\n";
    mark_failed(out);
    return false;
  }
  if (floq_mode < 0) {
    out << "     Error! Field number " << floq_mode
        << " does not exist (0 is the base flow, 1 and above the perturbation fields). "
           "\"SAVE\" routine terminating.\n";
    mark_failed(out);
    return false;
  }
  if (floq_mode > st.nfloq_modes) floq_mode = st.nfloq_modes;
  SemtexColumns c;
  if (!semtex_columns(state, mesh, fields, floq_mode, c)) {
    out << "     Error! The run holds no complete velocity and pressure fields"
        << (floq_mode > 0 ? " of perturbation field " + std::to_string(floq_mode) : "")
        << ". \"SAVE\" routine terminating.\n";
    mark_failed(out);
    return false;
  }
  if (files.refuse(name, out, "\"SAVE\" routine terminating.")) return false;
  if (name.empty()) {
    out << "     Error! Error opening file " << name << ". \"SAVE\" routine terminating.\n";
    mark_failed(out);
    return false;
  }
  out << "     Saving "
      << (floq_mode > 0 ? "Floquet perturbation field " + std::to_string(floq_mode)
                        : std::string("base flow vectors"))
      << " to Semtex ASCII file \"" << name << "\"\n";
  const int n = m.nqdpts;
  const std::string session =
      std::filesystem::path(std::string(trim(cfg.cfg_filename))).filename().string();
  const auto fill = [&](std::ostream& f) {
    f << header_line(session, "Session") << header_line(creation_date(), "Created")
      << header_line(std::to_string(n) + " " + std::to_string(n) + " 1 " + std::to_string(m.nelem),
                     "Nr, Ns, Nz, Elements")
      << header_line("0", "Step") << header_line(shortest(st.t), "Time")
      << header_line(shortest(st.dt), "Time step")
      << header_line(shortest(1.0 / st.rkv), "Kinematic viscosity")
      << header_line(shortest(c.beta), "Beta") << header_line("uvwp", "Fields written")
      << header_line("ASCII", "Format");
    const std::string zero = export_real(0.0);
    std::string line;
    for (int e = 0; e < m.nelem; ++e)
      for (int p_idx = 0; p_idx < n; ++p_idx)  // along the side from vertex 1 to vertex 4
        for (int q = 0; q < n; ++q) {          // along the side from vertex 1 to vertex 2
          const std::int64_t k = std::int64_t(e) * m.nperel + m.elem_num_map(p_idx, q, 0);
          line = export_real(c.u[m.global_number_u[k]]) + export_real(c.v[m.global_number_v[k]]) +
                 (c.w.empty() ? zero : export_real(c.w[m.global_number_w[k]])) +
                 export_real(c.p[m.global_number_p[k]]) + '\n';
          f << line;
        }
  };
  // Replaced whole or not at all: a full disk never leaves an earlier file cut short.
  int err = 0;
  bool opened = false;
  if (!replace_file_text(name, out, fill, &err, &opened)) {
    if (!opened) {
      out << "     Error! Error opening file " << name << ". \"SAVE\" routine terminating.\n";
      mark_failed(out);
      return false;
    }
    out << "     Error! Error writing file " << name << error_suffix(err)
        << ". \"SAVE\" routine terminating; an earlier file of that name is unchanged.\n";
    mark_failed(out);
    return false;
  }
  return true;
}

}  // namespace dorun
