// SPDX-License-Identifier: GPL-2.0-or-later
// The Tecplot flow-field writer: field and file name, user expression, plotting grid,
// variables at the plotting points, merge of shared points, and the file.
#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "config/pert_vect.hpp"
#include "config/ti_vect.hpp"
#include "core/fatal.hpp"
#include "core/input_files.hpp"
#include "core/io_helpers.hpp"
#include "core/owner_views.hpp"
#include "core/run_state.hpp"
#include "mesh/mesh_data.hpp"
#include "output/field_view.hpp"
#include "output/tec_field.hpp"
#include "output/tec_out.hpp"
#include "output/tec_plot_points.hpp"
#include "output/tec_state.hpp"
#include "parser/math_parser.hpp"
#include "parser/user_vars.hpp"

namespace dorun {
namespace {

// The user expression's variables: the standard list, then the velocity and its gradient.
constexpr std::string_view kUserVariables =
    "t x y z p rkv sr u v w dudx dudy dudz dvdx dvdy dvdz dwdx dwdy dwdz";

std::string numbered_name(TecOutState& st, int field, const std::string& name) {
  auto& seq = st.file_seq_num_tecp;
  if (seq.size() <= std::size_t(field)) seq.resize(std::size_t(field) + 1, 1);
  const int n = seq[field]++;  // used up even when the call fails later
  std::string insert = "_";
  insert += int_to_str_leading_zeros(4, n);
  return add_string_before_extension(name, insert);
}

// The newest level of perturbation field k (1-based) as the writer reads it: u, v and p of
// the first component set; w the stored part with swirl, else its imaginary part (the only
// part a field without swirl holds); the imaginary twins that give the third-direction
// derivatives. False when the field's arrays do not exist.
bool perturbation_view(const RunState& state, const MeshData& mesh, const FieldsRead& fields, int k,
                       TecFieldView& field) {
  const PertFields& pert = fields.pert;
  const FieldLevelView f = newest_field_level(state, mesh, fields, k);
  if (f.field != k || f.u.empty() || f.v.empty() || f.w.empty() || f.p.empty() ||
      (state.scalar_active && f.s.empty()))
    return false;
  // The second set exists only when swirl was on as the fields were set up.
  const bool swirl = !f.u2.empty() && !f.v2.empty() && !f.w2.empty();
  field.ug = f.u;
  field.vg = f.v;
  field.wg = swirl ? f.w2 : f.w;
  field.pg = f.p;
  field.sg = f.s;
  field.perturbation = true;
  field.beta = pert.floq_modes[std::size_t(k - 1)];
  field.wp_imag = f.w;
  field.w_imaginary = !swirl;
  // A linearised field carries no imposed mean pressure gradient.
  field.subtract_pgrad = false;
  if (swirl) {
    field.up_imag = f.u2;
    field.vp_imag = f.v2;
  }
  return true;
}

// A compiled user expression, released when the call ends.
struct UserFunction {
  FunctionStore& store;
  int handle = 0;
  ~UserFunction() {
    if (handle > 0) s_destroyfn(store, handle);
  }
};

// The variables of one field view, the plotting grid, the merge of shared points and the
// file (the part shared by the base flow and perturbation modes).
bool write_view(const RunState& state, const MeshOps& mesh_ops, const InputFiles& input_files,
                const TecBinRequest& req, const std::string& name, const TecFieldView& field,
                bool is3, bool ispsi, const CachedFunc* user_fn, std::ostream& out) {
  const Operators& ops = mesh_ops.ops;
  const SolverPrep& solver = mesh_ops.solver;
  const MeshData& m = mesh_ops.mesh;
  const RunState& st = state;
  const TecFieldContext ctx{
      m,    ops,    solver,     st.axisymmetric, st.wvel_active, st.scalar_active,
      st.t, st.rkv, st.pgrad_x, st.pgrad_y,      st.pgrad_z};
  std::vector<TecElVar> vars =
      tec_field_variables(ctx, field, req.tecp_vars, is3, ispsi, user_fn, out);
  if (vars.empty()) return false;
  const bool psi_written = !vars.empty() && vars.back().name == "psi";

  // Plotting grid, values at the plotting points, merge and compaction.
  const TecInterpolation ti = make_tec_interpolation(m.xi, req.interp_pts);
  TecCells cells = make_tec_cells(m.ndimension, m.nelem, ti.n);
  if (cells.npoints > std::numeric_limits<std::int32_t>::max()) {
    out << "     Error! " << cells.npoints
        << " plotting points exceed what a Tecplot file can number: no Tecplot file written.\n";
    mark_failed(out);
    return false;
  }
  std::vector<std::vector<float>> pts(vars.size());
  for (std::size_t v = 0; v < vars.size(); ++v) {
    pts[v].resize(std::size_t(cells.npoints));
    tec_vec_interp(m, ti, cells.m, vars[v].el, pts[v]);
    vars[v].el = {};
  }
  const std::span<const float> none;
  const TecMerge mg = merge_tec_points(m.ndimension, pts[0], pts[1],
                                       m.ndimension == 3 ? std::span<const float>(pts[2]) : none,
                                       cells.bndry_interp_nodes);
  renumber_tec_connectivity(cells.connectivity, mg.inv_filtered_indices);
  for (auto& p : pts) p = compact_tec_array(p, mg.filtered_indices);

  // With particles, their density at every plotting point, after lambda-2 and before the
  // scalar, the user expression and the streamfunction.
  std::vector<float> density;
  if (req.particle_density)
    density = req.particle_density(pts[0], pts[1],
                                   m.ndimension == 3 ? std::span<const float>(pts[2]) : none);
  if (!density.empty()) {
    std::size_t at = vars.size();
    for (std::size_t v = 0; v < vars.size(); ++v)
      if (vars[v].name == "scalar" || vars[v].name == "user_specified" || vars[v].name == "psi") {
        at = v;
        break;
      }
    vars.insert(vars.begin() + std::ptrdiff_t(at), TecElVar{"particles", {}});
    pts.insert(pts.begin() + std::ptrdiff_t(at), std::move(density));
  }

  TecZone zone;
  zone.title = is3 ? "Dorun 3D flow field data" : "Dorun 2D flow field data";
  for (std::size_t v = 0; v < vars.size(); ++v) {
    zone.names.push_back(vars[v].name);
    zone.values.push_back(pts[v]);
  }
  zone.zone_type = m.ndimension == 3 ? TecZoneType::kFeBrick : TecZoneType::kFeQuadrilateral;
  zone.npoints = std::int64_t(mg.filtered_indices.size());
  zone.ncells = cells.ncells;
  zone.connectivity = cells.connectivity;

  auto file = TecFile::open(input_files, name, out);
  if (!file) return false;
  out << "     Writing Tecplot flow field data to file \"" << file->name() << "\"...\n";
  out << tec_included_variables(req.tecp_vars, bool(req.particle_density), st.scalar_active,
                                psi_written, "user-specified")
      << "\n";
  return file->write(zone, req.text, out);
}

}  // namespace

std::string tec_included_variables(const std::array<bool, 8>& v, bool particles, bool scalar,
                                   bool psi, std::string_view user_word) {
  std::string line = "       Included variables: ";
  if (v[kTecVel]) line += " vel";
  if (v[kTecP]) line += " p";
  if (v[kTecVort]) line += " vort";
  if (v[kTecDdx]) line += " ddx";
  if (v[kTecSr]) line += " sr";
  if (v[kTecLambda2]) line += " lambda2";
  if (particles) line += " particles";
  if (scalar) line += " scalar";
  if (v[kTecUsr]) (line += " ") += user_word;
  if (psi) line += " streamfunction";
  return line;
}

bool tec_selection_holds_a_variable(const std::array<bool, 8>& vars, bool particles, bool scalar,
                                    bool psi, std::ostream& out) {
  const bool any = std::any_of(vars.begin(), vars.begin() + kTecPsi, [](bool v) { return v; }) ||
                   particles || scalar || psi;
  if (!any)
    out << "     Error! No variable is selected (\"-v\" names none) and the run has no scalar or "
           "particles to show: no Tecplot file written.\n";
  return any;
}

bool tec_bin(const RunState& state, const MeshOps& mesh_ops, const FieldsRead& fields,
             FunctionStore& functions, const UserVars& usrvars, TecOutState& tec,
             const InputFiles& input_files, const TecBinRequest& req, std::ostream& out) {
  const MeshData& m = mesh_ops.mesh;
  const RunState& st = state;
  out << "     Creating Tecplot data file:\n";
  // The plotting grid is sized before anything is built or numbered.
  const int n = req.interp_pts >= 2 ? req.interp_pts : m.nqdpts;
  if (!tec_points_fit(double(m.nelem) * std::pow(double(n), m.ndimension),
                      std::to_string(n) + " points per element side", out))
    return false;
  if (req.field < 0) {
    out << "     Error! Field number " << req.field
        << " does not exist (0 is the base flow): no Tecplot file written.\n";
    mark_failed(out);
    return false;
  }
  const int k = std::min(req.field, st.nfloq_modes);
  const bool perturbation = st.floq_active && k >= 1;
  TecFieldView field;
  if (perturbation) {
    if (!perturbation_view(state, mesh_ops.mesh, fields, k, field)) {
      out << "     Error! Perturbation field " << k
          << " holds no values yet (it is set up by \"init\"): no Tecplot file written.\n";
      mark_failed(out);
      return false;
    }
  } else {
    const FlowVectors& fv = fields.flow;
    field.ug = fv.u.g[3].value();
    field.vg = fv.v.g[3].value();
    if ((m.ndimension == 3 || st.wvel_active) && fv.w.exists()) field.wg = *fv.w.g[3];
    if (fv.p_g) field.pg = *fv.p_g;
    if (st.scalar_active && fv.s.exists()) field.sg = *fv.s.g[3];
  }

  // A perturbation field always has three components: its w and the third-direction
  // derivatives come from its wavenumber.
  const bool is3 = m.ndimension == 3 || st.wvel_active || perturbation;
  const bool ispsi = m.ndimension == 2 && !is3 && req.tecp_vars[kTecPsi];
  if (!tec_selection_holds_a_variable(req.tecp_vars, bool(req.particle_density), st.scalar_active,
                                      ispsi, out))
    return false;

  // File name: the running number first, then the text name rule.
  std::string name(trim(req.file_name));
  if (req.numbered) name = numbered_name(tec, perturbation ? k : 0, name);
  if (req.text) name = tec_text_file_name(name);
  if (!tec_file_name_fits(name, out)) return false;

  // User expression: user variables substituted (the newest first) and compiled.
  UserFunction user{functions};
  if (req.tecp_vars[kTecUsr]) {
    const std::string_view given = trim(req.user_expression);
    const std::string text = expand_user_variables(
        usrvars, given.empty() ? std::string_view("0.0") : given, max_function_text);
    if (text.size() > max_function_text) {
      out << "     Error! The user expression is longer than " << max_function_text
          << " characters once user variables are substituted: no Tecplot file written.\n";
      mark_failed(out);
      return false;
    }
    std::string err;
    user.handle = s_createfn(functions, text, kUserVariables, &err);
    if (user.handle <= 0 || err != "OK") {
      out << "     Error! The user expression \"" << text
          << "\" cannot be compiled: no Tecplot file written.\n";
      mark_failed(out);
      return false;
    }
    out << "       Parsed function \"" << text << "\" for plotting.\n";
  }

  return write_view(state, mesh_ops, input_files, req, name, field, is3, ispsi,
                    user.handle > 0 ? functions.find(user.handle) : nullptr, out);
}

bool tec_bin_perturbation(const RunState& state, const MeshOps& mesh_ops, const FieldsRead& fields,
                          FunctionStore& functions, const UserVars& usrvars, TecOutState& tec,
                          const InputFiles& input_files, int k, const std::string& file_name,
                          const ParticleDensity& particle_density, std::ostream& out, bool text) {
  TecBinRequest req;
  req.field = k;
  req.file_name = file_name;
  req.text = text;
  req.particle_density = particle_density;
  return tec_bin(state, mesh_ops, fields, functions, usrvars, tec, input_files, req, out);
}

}  // namespace dorun
