// SPDX-License-Identifier: GPL-2.0-or-later
// TEC_FLOQ: the file name, the mode's component arrays, the brick connectivity, the node
// coordinates of every slice, the velocity and vorticity slice by slice, and the file.
#include "output/tec_floq.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <ostream>
#include <span>

#include "config/pert_vect.hpp"
#include "config/ti_vect.hpp"
#include "core/fatal.hpp"
#include "core/input_files.hpp"
#include "core/io_helpers.hpp"
#include "core/owner_views.hpp"
#include "core/run_state.hpp"
#include "mesh/mesh_data.hpp"
#include "operators/operators.hpp"
#include "operators/solver_prep.hpp"
#include "output/tec_out.hpp"
#include "output/tec_plot_points.hpp"
#include "output/tec_state.hpp"

namespace dorun {
namespace {

using Vec = std::vector<double>;

constexpr double kTwoPi = 6.283185307179586;
// Nodes at a radius not above this lie on the axis (the system's zero tolerance).
constexpr double kAxisTol = double(1e-11f);
constexpr char kTitle[] = "Dorun 3D Floquet mode reconstruction";

// The output arrays in file order.
enum Out : int { kX, kY, kZ, kU, kV, kW, kVortX, kVortY, kVortZ, kNumOut };

// Base-flow w and the scaled real and imaginary parts of the mode, each in the numbering
// of its component. Parts a run without swirl does not hold are zero.
struct ModeParts {
  Vec wg, ur, ui, vr, vi, wr, wi;
};

ModeParts gather_mode(const RunState& state, const MeshData& mesh, const FieldsRead& fields, int k,
                      double scale) {
  const FlowVectors& flow = fields.flow;
  const MeshData& m = mesh;
  const PertFields& pf = fields.pert;
  const auto scaled = [scale](std::span<const double> a, int n) {
    Vec v(std::size_t(std::max(n, 0)));
    for (std::size_t j = 0; j < v.size(); ++j) v[j] = scale * a[j];
    return v;
  };
  ModeParts p;
  p.ur = scaled(pf.up.g[3].col(k), m.nglobal_u);
  p.vr = scaled(pf.vp.g[3].col(k), m.nglobal_v);
  p.wi = scaled(pf.wp_imag.g[3].col(k), m.nglobal_w);
  if (state.wvel_active) {
    p.ui = scaled(pf.up_imag.g[3].col(k), m.nglobal_u);
    p.vi = scaled(pf.vp_imag.g[3].col(k), m.nglobal_v);
    p.wr = scaled(pf.wp.g[3].col(k), m.nglobal_w);
    if (flow.w.exists()) p.wg = *flow.w.g[3];
  }
  p.ui.resize(p.ur.size(), 0.0);
  p.vi.resize(p.vr.size(), 0.0);
  p.wr.resize(p.wi.size(), 0.0);
  p.wg.resize(p.wi.size(), 0.0);
  return p;
}

// Why the run cannot show field k (empty when it can).
std::string refusal(const RunState& state, const MeshData& mesh, const FieldsRead& fields, int k,
                    double beta) {
  const FlowVectors& flow = fields.flow;
  const MeshData& m = mesh;
  const PertFields& pf = fields.pert;
  if (!std::isfinite(beta) || beta == 0.0)
    return "Perturbation field " + std::to_string(k) +
           " has no finite nonzero wavenumber, so no out-of-plane wavelength to show";
  if (!pf.allocated || pf.nfields() < k || pf.up.g[3].rows != m.nglobal_u ||
      pf.vp.g[3].rows != m.nglobal_v || pf.wp_imag.g[3].rows != m.nglobal_w)
    return "The perturbation fields do not match the mesh";
  if (state.wvel_active && (pf.up_imag.g[3].rows != m.nglobal_u ||
                            pf.vp_imag.g[3].rows != m.nglobal_v || pf.wp.g[3].rows != m.nglobal_w))
    return "The w velocity was switched on after the perturbation fields were made, so they "
           "hold no swirl parts (call \"PERT\" and \"INIT\" again)";
  if (state.wvel_active && (!flow.w.exists() || int(flow.w.g[3]->size()) != m.nglobal_w))
    return "The base flow holds no w velocity";
  return {};
}

// The element-local work arrays of one element on one slice.
struct ElementWork {
  Vec u, v, w, dudz, dvdz, dudy, dvdx, dwdx, dwdy, vort_x, vort_y, vort_z, numer_x, d_numer_x,
      d_dudz;
  explicit ElementWork(int np)
      : u(np),
        v(np),
        w(np),
        dudz(np),
        dvdz(np),
        dudy(np),
        dvdx(np),
        dwdx(np),
        dwdy(np),
        vort_x(np),
        vort_y(np),
        vort_z(np),
        numer_x(np),
        d_numer_x(np),
        d_dudz(np) {}
};

// Velocity and vorticity of the reconstructed flow, one slice at a time, averaged onto the
// nodes and stored into the output arrays.
class SliceBuilder {
 public:
  SliceBuilder(const RunState& state, const MeshOps& mesh_ops, const FlowVectors& flow,
               const ModeParts& mode, double beta, bool cartesian,
               std::array<std::vector<float>, kNumOut>& out)
      : state_(state),
        ops_(mesh_ops.ops),
        solver_(mesh_ops.solver),
        flow_(flow),
        m_(mesh_ops.mesh),
        mode_(mode),
        beta_(beta),
        cartesian_(cartesian),
        out_(out),
        wk_(mesh_ops.mesh.nperel) {
    sum_u_.resize(std::size_t(m_.nglobal_u));
    sum_v_.resize(std::size_t(m_.nglobal_v));
    sum_w_.resize(std::size_t(m_.nglobal_w));
    for (Vec* s : {&vort_x_, &vort_y_, &vort_z_}) s->resize(std::size_t(m_.nglobal_x));
  }

  // The flow at mode phase (cos_p, sin_p) into the slices listed with the angles (cos,
  // sin) by which their radial and azimuthal velocity is turned (Cartesian output only).
  void build(double cos_p, double sin_p, std::span<const int> slices,
             std::span<const std::array<double, 2>> turns) {
    for (Vec* s : {&vort_z_, &vort_x_, &vort_y_, &sum_u_, &sum_v_, &sum_w_})
      std::fill(s->begin(), s->end(), 0.0);
    for (int e = 0; e < m_.nelem; ++e) add_element(e, cos_p, sin_p);
    const SolverPrep& sp = solver_;
    scale(vort_x_, sp.inv_mg_x);
    scale(vort_y_, sp.inv_mg_x);
    scale(vort_z_, sp.inv_mg_x);
    scale(sum_u_, sp.inv_mg_u);
    scale(sum_v_, sp.inv_mg_v);
    scale(sum_w_, sp.inv_mg_w);
    for (std::size_t i = 0; i < slices.size(); ++i) store(slices[i], turns[i]);
  }

 private:
  static void scale(Vec& s, const Vec& inv) {
    for (std::size_t n = 0; n < s.size(); ++n) s[n] = inv[n] * s[n];
  }

  // Velocity of element e at the phase, its mass-weighted sums (every element node counts,
  // as in the inverse assembled masses), its vorticity and the vorticity sums.
  void add_element(int e, double c, double s) {
    const int np = m_.nperel;
    const std::size_t off = std::size_t(e) * std::size_t(np);
    const int* gu = m_.global_number_u.data() + off;
    const int* gv = m_.global_number_v.data() + off;
    const int* gw = m_.global_number_w.data() + off;
    const int* gx = m_.global_number.data() + off;
    const double* we = ops_.we.data() + off;
    const Vec& ug = *flow_.u.g[3];
    const Vec& vg = *flow_.v.g[3];
    const ModeParts& p = mode_;
    ElementWork& k = wk_;
    for (int j = 0; j < np; ++j) {
      const int nu = gu[j], nv = gv[j], nw = gw[j];
      // q_r cos(phase) - q_i sin(phase) and its derivative along the out-of-plane direction.
      k.u[j] = (ug[nu] + p.ur[nu] * c) - p.ui[nu] * s;
      k.v[j] = (vg[nv] + p.vr[nv] * c) - p.vi[nv] * s;
      k.w[j] = (p.wg[nw] + p.wr[nw] * c) - p.wi[nw] * s;
      k.dudz[j] = beta_ * (-(p.ur[nu] * s) - p.ui[nu] * c);
      k.dvdz[j] = beta_ * (-(p.vr[nv] * s) - p.vi[nv] * c);
    }
    for (int j = 0; j < np; ++j) {
      sum_u_[gu[j]] += we[j] * k.u[j];
      sum_v_[gv[j]] += we[j] * k.v[j];
      sum_w_[gw[j]] += we[j] * k.w[j];
    }
    element_vorticity(e, off);
    for (int j = 0; j < np; ++j) {
      vort_x_[gx[j]] += k.vort_x[j];
      vort_y_[gx[j]] += k.vort_y[j];
      vort_z_[gx[j]] += k.vort_z[j];
    }
  }

  // Mass-weighted vorticity of element e: Cartesian components in planar runs; axial,
  // radial and azimuthal ones in axisymmetric runs, where each quotient by the radius
  // becomes the radial derivative of its numerator on the axis.
  void element_vorticity(int e, std::size_t off) {
    const SpatialDerivs& sd = ops_.derivs;
    const int np = m_.nperel;
    const double* we = ops_.we.data() + off;
    ElementWork& k = wk_;
    ddy_real(sd, e, k.u, k.dudy);
    ddx_real(sd, e, k.v, k.dvdx);
    ddx_real(sd, e, k.w, k.dwdx);
    ddy_real(sd, e, k.w, k.dwdy);
    if (!state_.axisymmetric) {
      for (int j = 0; j < np; ++j) {
        k.vort_x[j] = we[j] * (k.dwdy[j] - k.dvdz[j]);
        k.vort_y[j] = we[j] * (k.dudz[j] - k.dwdx[j]);
        k.vort_z[j] = we[j] * (k.dvdx[j] - k.dudy[j]);
      }
      return;
    }
    const double* r = m_.geom.local_y.data() + off;
    bool on_axis = false;
    for (int j = 0; j < np; ++j) {
      k.numer_x[j] = (r[j] * k.dwdy[j] + k.w[j]) - k.dvdz[j];
      on_axis = on_axis || !(r[j] > kAxisTol);
    }
    if (on_axis) {
      ddy_real(sd, e, k.numer_x, k.d_numer_x);
      ddy_real(sd, e, k.dudz, k.d_dudz);
    }
    for (int j = 0; j < np; ++j) {
      if (r[j] > kAxisTol) {
        k.vort_x[j] = (we[j] * k.numer_x[j]) / r[j];
        k.vort_y[j] = we[j] * (k.dudz[j] / r[j] - k.dwdx[j]);
      } else {
        k.vort_x[j] = we[j] * k.d_numer_x[j];
        k.vort_y[j] = we[j] * (k.d_dudz[j] - k.dwdx[j]);
      }
      k.vort_z[j] = we[j] * (k.dvdx[j] - k.dudy[j]);
    }
  }

  // The nodal means into slice s. A velocity is read through the field number of each
  // element node at its geometry node. Cartesian output turns (v_r, v_theta) by the
  // slice's azimuth; the mean of turned values is the turned mean, the angle being one.
  void store(int s, const std::array<double, 2>& turn) {
    const std::size_t base = std::size_t(s) * std::size_t(m_.nglobal_x);
    const auto put = [](std::vector<float>& a, std::size_t i, double v) { a[i] = float(v); };
    for (std::size_t l = 0; l < std::size_t(m_.nelemental); ++l) {
      const std::size_t i = base + std::size_t(m_.global_number[l]);
      const int gx = m_.global_number[l];
      put(out_[kVortX], i, vort_x_[gx]);
      put(out_[kVortY], i, vort_y_[gx]);
      put(out_[kVortZ], i, vort_z_[gx]);
      put(out_[kU], i, sum_u_[m_.global_number_u[l]]);
      const double v = sum_v_[m_.global_number_v[l]], w = sum_w_[m_.global_number_w[l]];
      if (cartesian_) {
        put(out_[kV], i, v * turn[0] - w * turn[1]);
        put(out_[kW], i, v * turn[1] + w * turn[0]);
      } else {
        put(out_[kV], i, v);
        put(out_[kW], i, w);
      }
    }
  }

  const RunState& state_;
  const Operators& ops_;
  const SolverPrep& solver_;
  const FlowVectors& flow_;
  const MeshData& m_;
  const ModeParts& mode_;
  double beta_;
  bool cartesian_;
  std::array<std::vector<float>, kNumOut>& out_;
  ElementWork wk_;
  Vec sum_u_, sum_v_, sum_w_, vort_x_, vort_y_, vort_z_;
};

// The output file name: the running number of field k first, then the text name rule.
std::string output_name(TecOutState& tec, const TecFloqRequest& req, int k) {
  std::string name(trim(req.file_name));
  if (req.numbered) {
    auto& seq = tec.file_seq_num_tec_floq;
    if (seq.size() <= std::size_t(k)) seq.resize(std::size_t(k) + 1, 1);
    const int n = seq[std::size_t(k)]++;
    name =
        std::string(trim(add_string_before_extension(name, "_" + int_to_str_leading_zeros(4, n))));
  }
  if (req.text) name = tec_text_file_name(name);
  return name;
}

}  // namespace

std::vector<std::int32_t> tec_floq_connectivity(const MeshData& m, int nplanes) {
  const int nq = m.nqdpts;
  const std::int64_t ncells =
      std::int64_t(std::max(nq - 1, 0)) * (nq - 1) * m.nelem * std::max(nplanes, 0);
  std::vector<std::int32_t> conn;
  conn.reserve(std::size_t(8 * ncells));
  const std::int64_t stride = m.nglobal_x;
  for (int e = 0; e < m.nelem; ++e) {
    const int* g = m.global_number.data() + std::size_t(e) * std::size_t(m.nperel);
    const auto node = [&](int i, int j, std::int64_t slice) {
      return std::int32_t(slice * stride + g[m.elem_num_map(i, j)] + 1);
    };
    for (int p = 0; p + 1 < nq; ++p)
      for (int q = 0; q + 1 < nq; ++q)
        for (int layer = 1; layer <= nplanes; ++layer)
          for (const std::int64_t slice : {std::int64_t(layer - 1), std::int64_t(layer)}) {
            conn.push_back(node(p, q, slice));
            conn.push_back(node(p, q + 1, slice));
            conn.push_back(node(p + 1, q + 1, slice));
            conn.push_back(node(p + 1, q, slice));
          }
  }
  return conn;
}

bool tec_floq(const RunState& state, const MeshOps& mesh_ops, const FieldsRead& fields,
              TecOutState& tec, const InputFiles& files, const TecFloqRequest& req,
              std::ostream& out) {
  const PertFields& pert = fields.pert;
  const MeshData& m = mesh_ops.mesh;
  const RunState& st = state;
  out << "     Creating Tecplot data file:\n";
  const int k = std::max(1, std::min(req.k, st.nfloq_modes));
  const int nplanes = std::max(1, req.nplanes);
  const double beta = k <= pert.nfields() ? pert.floq_modes[std::size_t(k - 1)] : 0.0;
  if (const std::string why = refusal(state, mesh_ops.mesh, fields, k, beta); !why.empty()) {
    out << "     Error! " << why << ": no Tecplot file written.\n";
    mark_failed(out);
    return false;
  }
  // Counts a Tecplot file stores as 4-byte integers.
  const std::int64_t npoints = (std::int64_t(nplanes) + 1) * m.nglobal_x;
  const std::int64_t ncells =
      std::int64_t(m.nqdpts - 1) * (m.nqdpts - 1) * std::int64_t(m.nelem) * nplanes;
  constexpr std::int64_t kMaxCount = std::numeric_limits<std::int32_t>::max();
  if (npoints > kMaxCount || ncells > kMaxCount) {
    out << "     Error! " << nplanes << " planes give " << npoints << " points and " << ncells
        << " bricks, more than a Tecplot file can number: no Tecplot file written.\n";
    mark_failed(out);
    return false;
  }
  if (!tec_points_fit(double(npoints), std::to_string(nplanes) + " planes", out)) return false;
  const std::string name = output_name(tec, req, k);
  if (!tec_file_name_fits(name, out)) return false;

  const double lambda = kTwoPi / beta;
  const bool cartesian = st.axisymmetric && !req.cylindrical;
  std::array<std::vector<float>, kNumOut> arr;
  for (auto& a : arr) a.resize(std::size_t(npoints));

  // Node coordinates: slices translated along z (planar) or turned about the x axis.
  // Slice s lies at z (or azimuth) s lambda / nplanes, where the mode's phase is
  // 2 pi s / nplanes.
  std::vector<std::array<double, 2>> turn(std::size_t(nplanes) + 1, {1.0, 0.0});
  const std::size_t ngx = std::size_t(m.nglobal_x);
  for (int s = 0; s <= nplanes; ++s) {
    const double z_shift = s == 0 ? 0.0 : (double(s) * lambda) / double(nplanes);
    if (s > 0 && st.axisymmetric) turn[std::size_t(s)] = {std::cos(z_shift), std::sin(z_shift)};
    const auto [c, sn] = turn[std::size_t(s)];
    for (std::size_t g = 0; g < ngx; ++g) {
      const std::size_t i = std::size_t(s) * ngx + g;
      const double x = m.geom.global_x[g], y = m.geom.global_y[g];
      arr[kX][i] = float(x);
      if (s > 0 && st.axisymmetric) {
        arr[kY][i] = float(y * c);
        arr[kZ][i] = float(y * sn);
      } else {
        arr[kY][i] = float(y);
        arr[kZ][i] = float(z_shift);
      }
    }
  }

  // Slices 1 .. nplanes at their phases; slice 0, one wavelength before the last, holds
  // the same flow (its Cartesian components turned by its own azimuth, 0).
  const ModeParts mode = gather_mode(state, mesh_ops.mesh, fields, k, req.scale);
  SliceBuilder builder(state, mesh_ops, fields.flow, mode, beta, cartesian, arr);
  for (int s = 1; s <= nplanes; ++s) {
    const double phase = (kTwoPi * double(s)) / double(nplanes);
    const std::array<int, 2> slices{s, 0};
    const std::array<std::array<double, 2>, 2> turns{turn[std::size_t(s)], turn[0]};
    const std::size_t nslices = s == nplanes ? 2 : 1;
    builder.build(std::cos(phase), std::sin(phase), std::span(slices).first(nslices),
                  std::span(turns).first(nslices));
  }

  const std::vector<std::int32_t> conn = tec_floq_connectivity(m, nplanes);
  TecZone zone;
  zone.set_coordinates(kTitle, true, arr[kX], arr[kY], arr[kZ]);
  const bool axi_names = st.axisymmetric;
  const std::array<const char*, 6> names =
      !axi_names ? std::array<const char*, 6>{"U",
                                              "V",
                                              "W",
                                              "vort_yz_plane",
                                              "vort_xz_plane",
                                              "vort_xy_plane"}
      : req.cylindrical
          ? std::array<const char*, 6>{"U_z",
                                       "U_r",
                                       "U_theta",
                                       "vort_r_theta_plane",
                                       "vort_z_theta_plane",
                                       "vort_zr_plane"}
          : std::array<const char*, 6>{
                "U", "V", "W", "vort_r_theta_plane", "vort_z_theta_plane", "vort_zr_plane"};
  for (int v = 0; v < 6; ++v) {
    zone.names.push_back(names[std::size_t(v)]);
    zone.values.push_back(arr[std::size_t(kU + v)]);
  }
  zone.zone_type = TecZoneType::kFeBrick;
  zone.npoints = npoints;
  zone.ncells = ncells;
  zone.connectivity = conn;

  auto file = TecFile::open(files, name, out);
  if (!file) return false;
  out << "     Writing 3D Floquet reconstruction to Tecplot file \"" << file->name() << "\"...\n";
  return file->write(zone, req.text, out);
}

}  // namespace dorun
