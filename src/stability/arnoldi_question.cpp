// SPDX-License-Identifier: GPL-2.0-or-later
// The settings that define an Arnoldi stability analysis, their stored form in the restart
// file and the naming of what differs between two of them.
#include "stability/arnoldi_question.hpp"

#include <algorithm>
#include <complex>
#include <cstdio>
#include <span>
#include <sstream>

#include "core/io_helpers.hpp"
#include "core/operator_version.hpp"
#include "core/owner_views.hpp"

namespace dorun {
namespace {

// Bounds of a stored question: far above what any run writes, low enough that a damaged
// count cannot ask for much memory.
constexpr std::int32_t kMaxQuestionItems = 256;
constexpr std::int32_t kMaxQuestionText = 4096;

std::string exact(double x) {
  return exact_real_number(x);
}

std::string on_off(bool b) {
  return b ? "on" : "off";
}

const char* base_flow_mode(const RunState& st) {
  // The step driver holds a frozen flow even when snapshots are loaded as well.
  if (st.freeze_active) return "frozen";
  if (st.reconvel_active) return "reconstructed";
  return "stepped";
}

const char* advection_form_name(int form) {
  switch (form) {
    case 1:
      return "convective";
    case 2:
      return "rotational";
    default:
      return "skew-symmetric";
  }
}

// A 64-bit digest (FNV-1a) of byte sequences, written as 16 hexadecimal digits: equal
// texts for equal data, and a different text for changed data but by a chance of 2^-64.
class Digest {
 public:
  void add(const void* data, std::size_t bytes) {
    const auto* b = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < bytes; ++i) h_ = (h_ ^ b[i]) * 0x100000001b3ULL;
  }
  template <class T>
  void add(std::span<const T> v) {
    add_value(std::uint64_t(v.size()));
    add(v.data(), v.size_bytes());
  }
  template <class T>
  void add_value(T x) {
    add(&x, sizeof x);
  }
  void add_text(const std::string& t) {
    add_value(std::uint64_t(t.size()));
    add(t.data(), t.size());
  }
  std::string text() const {
    char buf[24];
    std::snprintf(buf, sizeof buf, "digest %016llx", static_cast<unsigned long long>(h_));
    return buf;
  }

 private:
  std::uint64_t h_ = 0xcbf29ce484222325ULL;
};

void add_levels(Digest& d, const TimeLevels& lev) {
  if (lev.exists())
    d.add(std::span<const double>(*lev.g[3]));
  else
    d.add_value(std::uint64_t(0));
}

// The base-flow fields the perturbation step reads that no reconstruction rebuilds: the
// newest u, v (w with swirl) and scalar levels; with a reconstruction, those components it
// does not hold (a frozen flow holds its own).
std::string base_flow_fields_digest(const RunState& state, const Reconvel& recon,
                                    const FlowVectors& flow) {
  const RunState& st = state;
  const ReconLoaded& rec = recon.loaded;
  const bool rebuilt = !st.freeze_active && st.reconvel_active;
  Digest d;
  const std::array<std::pair<const TimeLevels*, bool>, 4> parts = {{
      {&flow.u, rebuilt && rec.has[kReconU]},
      {&flow.v, rebuilt && rec.has[kReconV]},
      {st.wvel_active ? &flow.w : nullptr, rebuilt && rec.has[kReconW]},
      {st.scalar_active ? &flow.s : nullptr, !st.freeze_active && rec.active_s},
  }};
  for (const auto& [lev, from_snapshots] : parts)
    if (lev && !from_snapshots) add_levels(d, *lev);
  return d.text();
}

// The loaded reconstruction: its scheme, the fields it holds, their snapshots (or time
// modes) and the sampling times or period.
std::string reconstruction_digest(const Reconvel& recon) {
  const ReconLoaded& rec = recon.loaded;
  Digest d;
  d.add_value(std::int32_t(rec.scheme));
  d.add_value(std::int32_t(rec.nfields));
  for (std::size_t f = 0; f < rec.has.size(); ++f) {
    d.add_value(std::int32_t(rec.has[f]));
    d.add(std::span<const std::complex<double>>(rec.modes[f]));
    d.add(std::span<const double>(rec.table[f]));
  }
  d.add(std::span<const double>(rec.omegas));
  d.add(std::span<const double>(rec.times));
  d.add_value(std::int32_t(rec.active_s));
  return d.text();
}

// The mesh: sizes, node coordinates and element metrics (where curved sides bend the
// elements), the sides' boundary numbers, the curved boundaries and kinks configured, and
// the numberings of the geometry and of every field.
std::string mesh_digest(const ConfigData& cfg, const MeshData& mesh) {
  const MeshData& m = mesh;
  const Geometry& g = m.geom;
  Digest d;
  for (const int n : {m.ndimension, m.nqdpts, m.nelem, m.nperel, m.nbndry}) d.add_value(n);
  for (const std::vector<double>* v :
       {&g.local_x, &g.local_y, &g.local_z, &g.d1z1, &g.d1z2, &g.d2z1, &g.d2z2, &g.jacobians})
    d.add(std::span<const double>(*v));
  for (const MshElem& e : m.msh_elems) {
    d.add(std::span<const int>(e.vert));
    d.add(std::span<const int>(e.bndry));
  }
  d.add(std::span<const int>(cfg.curve.boundary_for_curvature));
  d.add_value(std::uint64_t(cfg.curve.kinks.size()));
  for (const KinkVertex& k : cfg.curve.kinks) {
    d.add_value(k.elem);
    d.add_value(k.vertex);
  }
  for (const std::vector<int>* v : {&m.global_number, &m.global_number_u, &m.global_number_v,
                                    &m.global_number_w, &m.global_number_p, &m.global_number_s})
    d.add(std::span<const int>(*v));
  return d.text();
}

// A function the steps evaluate, as compiled (its code and constants), or its absence.
void add_function(Digest& d, const FunctionStore& fs, int handle) {
  const CachedFunc* f = fs.find(handle);
  d.add_value(std::int32_t(f != nullptr));
  if (!f) return;
  d.add(std::span<const std::int32_t>(f->commands));
  d.add(std::span<const double>(f->numbers));
}

// What the steps read from the configuration beyond the named settings: every boundary
// function as compiled, the moving frame, the friction, the scalar filter and the
// iterations of a step.
std::string configuration_digest(const RunState& state, const Problem& problem) {
  const ConfigData& cfg = problem.cfg;
  const FunctionStore& functions = problem.functions;
  const RunState& st = state;
  Digest d;
  for (const auto& [b, fns] : cfg.bndry_fns) {
    d.add_value(std::int32_t(b));
    for (const int h : fns.num) add_function(d, functions, h);
  }
  d.add_value(std::int32_t(st.movref_active));
  if (st.movref_active)
    for (const int h : {cfg.movref_fn_u, cfg.movref_fn_v, cfg.movref_fn_w})
      add_function(d, functions, h);
  d.add_value(std::int32_t(st.quasi2d_active));
  if (st.quasi2d_active) add_function(d, functions, st.quasi2d_fn);
  d.add_value(std::int32_t(st.scalar_adv_filter));
  if (st.scalar_adv_filter) add_function(d, functions, st.scalar_filter_fn);
  d.add_value(std::int32_t(st.iterate_max));
  d.add_value(st.iterate_tol);
  return d.text();
}

// The forcing of a stepped base flow beyond its pressure gradient: the body force and the
// Womersley inflow profile.
std::string forcing_digest(const RunState& state, const Problem& problem,
                           const WomersleyData& womersley) {
  const ConfigData& cfg = problem.cfg;
  const FunctionStore& functions = problem.functions;
  const RunState& st = state;
  const WomersleyData& w = womersley;
  Digest d;
  d.add_value(std::int32_t(st.lorenz_active));
  if (st.lorenz_active)
    for (const int h : {cfg.lorenz_fn_x, cfg.lorenz_fn_y}) add_function(d, functions, h);
  d.add_value(std::int32_t(w.nnodes));
  if (w.nnodes > 0) {
    d.add_value(std::int32_t(w.nmodes));
    d.add(std::span<const std::complex<double>>(w.fourier_coeffs));
    d.add(std::span<const double>(w.omegas));
    d.add_value(w.diameter);
    d.add_value(std::int32_t(w.velocity_mode));
    d.add(std::span<const int>(w.bndry_nodes));
  }
  return d.text();
}

// The boundary conditions: each boundary's condition codes and function texts.
std::string boundary_digest(const ConfigData& cfg, const MeshData& mesh) {
  Digest d;
  d.add(std::span<const int>(mesh.bndry_id));
  for (const auto& [b, fns] : cfg.bndry_fns) {
    d.add_value(std::int32_t(b));
    for (const std::string& t : fns.fn) d.add_text(t);
  }
  return d.text();
}

void put_string(BinaryOut& out, const std::string& s) {
  put_i32(out, std::int32_t(s.size()));
  out.put_bytes(s.data(), s.size());
}

bool get_string(BinaryIn& in, std::string& s) {
  std::int32_t len = 0;
  if (!get_i32(in, len) || len < 0 || len > kMaxQuestionText || in.remaining() < len) return false;
  s.assign(std::size_t(len), '\0');
  return in.get_bytes(s.data(), s.size());
}

}  // namespace

std::string question_interval_text(std::array<int, 2> steps) {
  std::string s = std::to_string(steps[0]) + " forward";
  if (steps[1] != 0) s += ", then " + std::to_string(steps[1]) + " adjoint";
  return s;
}

std::array<int, 2> question_interval_steps(const ArnoldiQuestion& q) {
  std::array<int, 2> steps{};
  const std::string* v = question_value(q, kQuestionInterval);
  if (v == nullptr) return steps;
  // "N forward" or "N forward, then M adjoint"
  std::istringstream in(*v);
  std::string word;
  in >> steps[0] >> word >> word >> steps[1];
  if (!in) steps[1] = 0;
  return steps;
}

ArnoldiQuestion arnoldi_question(const RunState& state, const MeshData& mesh,
                                 const Problem& problem, const WomersleyData& womersley,
                                 const Reconvel& recon, const FieldsRead& fields, int k, int nev,
                                 int ncv, int tol_exp, std::array<int, 2> steps) {
  const ConfigData& cfg = problem.cfg;
  const PertFields& pert = fields.pert;
  const RunState& st = state;
  ArnoldiQuestion q = {
      {kQuestionNev, std::to_string(nev)},
      {kQuestionNcv, std::to_string(ncv)},
      {"tolerance exponent", std::to_string(tol_exp)},
  };
  if (steps[0] != 0 || steps[1] != 0) set_question_interval(q, question_interval_text(steps));
  const double m = k >= 1 && k <= pert.nfields() ? pert.floq_modes[k - 1] : 0.0;
  q.insert(q.end(), {
                        {"time step dt", exact(st.dt)},
                        {"rkv (reciprocal viscosity)", exact(st.rkv)},
                        {"wavenumber", exact(m)},
                        {"base flow", base_flow_mode(st)},
                        {"time-integration order", std::to_string(st.ti_order)},
                        {"advection", on_off(st.advection_on)},
                        {"advection form", advection_form_name(st.advection_form)},
                        {"pressure substep", on_off(st.pressure_on)},
                        {"diffusion substep", on_off(st.diffusion_on)},
                        {"high-order pressure boundary condition", on_off(st.high_order_pbc)},
                        {"axisymmetric", on_off(st.axisymmetric)},
                        {"swirl", on_off(st.wvel_active)},
                        {"scalar", on_off(st.scalar_active)},
                    });
  if (st.scalar_active) {
    q.push_back({"scalar time-integration order", std::to_string(st.ti_order_s)});
    q.push_back({"scalar diffusivity", exact(cfg.scalar_diff)});
    q.push_back({"Boussinesq buoyancy",
                 st.bouss_active ? exact(st.bouss_sign * st.bouss_coeff) : std::string("off")});
  }
  q.push_back({"rotating frame", st.rotate_active
                                     ? "rate " + exact(st.rotate_omega) + " about (" +
                                           exact(st.rotate_x0) + ", " + exact(st.rotate_y0) + ")"
                                     : std::string("off")});
  q.push_back({"axial rotation", st.axirotate_active ? exact(st.axirotate_omega) : "off"});
  q.push_back({"quasi-two-dimensional friction", st.quasi2d_active ? st.quasi2d_fn_str : "off"});
  q.push_back({kQuestionBaseFlowFields, base_flow_fields_digest(state, recon, fields.flow)});
  if (!st.freeze_active && st.reconvel_active)
    q.push_back({kQuestionReconstruction, reconstruction_digest(recon)});
  q.push_back({kQuestionBoundaries, boundary_digest(problem.cfg, mesh)});
  // What a stepped base flow is driven by: a frozen or rebuilt one is not stepped.
  if (!st.freeze_active && !st.reconvel_active) {
    q.push_back({"pressure gradient (pgrad)",
                 exact(st.pgrad_x) + " " + exact(st.pgrad_y) + " " + exact(st.pgrad_z)});
    q.push_back({kQuestionForcing, forcing_digest(state, problem, womersley)});
  }
  q.push_back({kQuestionMesh, mesh_digest(problem.cfg, mesh)});
  q.push_back({kQuestionConfiguration, configuration_digest(state, problem)});
  q.push_back({kQuestionOperatorVersion, std::to_string(kDiscreteOperatorVersion)});
  return q;
}

const std::string* question_value(const ArnoldiQuestion& q, const std::string& name) {
  for (const QuestionItem& it : q)
    if (it.name == name) return &it.value;
  return nullptr;
}

void set_question_interval(ArnoldiQuestion& q, const std::string& value) {
  for (QuestionItem& it : q)
    if (it.name == kQuestionInterval) {
      it.value = value;
      return;
    }
  // After NEV, NCV and the tolerance, where a fresh question holds it.
  q.insert(q.begin() + std::ptrdiff_t(std::min<std::size_t>(3, q.size())),
           {kQuestionInterval, value});
}

std::vector<std::string> question_differences(const ArnoldiQuestion& file,
                                              const ArnoldiQuestion& now) {
  // Only settings both hold: the interval of a hand-driven analysis is not known before
  // its first operator application, and a file may lack settings recorded since.
  std::vector<std::string> lines;
  for (const QuestionItem& it : now) {
    const std::string* old = question_value(file, it.name);
    if (!old || *old == it.value) continue;
    if (!it.value.starts_with("digest "))
      lines.push_back(it.name + ": " + *old + " in the file, " + it.value + " now");
    else if (it.name == kQuestionMesh)
      lines.push_back(
          "the mesh differs from the one in the file (node coordinates, curved "
          "sides or numbering)");
    else if (it.name == kQuestionConfiguration)
      lines.push_back(
          "the configuration differs from the one in the file (a function or "
          "setting the steps read)");
    else if (it.name == kQuestionForcing)
      lines.push_back(
          "the base flow's forcing differs from the one in the file (body force or "
          "Womersley inflow)");
    else
      lines.push_back(it.name + ": the base flow differs from the one in the file");
  }
  return lines;
}

void put_question(BinaryOut& out, const ArnoldiQuestion& q) {
  BinaryOut rec;
  put_i32(rec, std::int32_t(q.size()));
  for (const QuestionItem& it : q) {
    put_string(rec, it.name);
    put_string(rec, it.value);
  }
  put_i32(out, std::int32_t(rec.bytes().size()));
  out.put_bytes(rec.bytes().data(), rec.bytes().size());
}

bool get_question(BinaryIn& in, ArnoldiQuestion& q, std::string& why) {
  std::int32_t bytes = 0, count = 0;
  const std::int64_t start = in.pos();
  if (!get_i32(in, bytes) || bytes < 4 || in.remaining() < bytes || !get_i32(in, count) ||
      count < 0 || count > kMaxQuestionItems) {
    why = "its record of the analysis is damaged";
    return false;
  }
  ArnoldiQuestion t(static_cast<std::size_t>(count));
  for (QuestionItem& it : t)
    if (!get_string(in, it.name) || !get_string(in, it.value)) {
      why = "its record of the analysis is damaged";
      return false;
    }
  if (in.pos() != start + 4 + bytes) {
    why = "its record of the analysis has the wrong length";
    return false;
  }
  q = std::move(t);
  return true;
}

}  // namespace dorun
