// SPDX-License-Identifier: GPL-2.0-or-later
// Point probes of SE/Fourier runs. A field of stored modes c_k (k = 0 .. K) is
// f(z) = Re c_0 + 2 sum_k Re(c_k exp(i kappa_k z)) on the span; at a point inside an
// element each mode is interpolated from the element's nodes, its real and imaginary parts
// as two real fields, and gradients are the element derivatives of each mode (i kappa_k
// c_k along z), interpolated the same way.
//
// The spanwise autocorrelation of a component about its mean follows from its mode
// energies (Wiener-Khinchin): R(s) = sum_k |c_k|^2 cos(kappa_k s) / sum_k |c_k|^2, summed
// by a backward transform of the energies over the L plane separations.
#include "output/sef_sampling.hpp"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <ostream>
#include <vector>

#include "core/fortran_format.hpp"
#include "core/input_files.hpp"
#include "core/owner_views.hpp"
#include "core/run_state.hpp"
#include "core/thread_sharing.hpp"
#include "fourier/se_fourier.hpp"
#include "mesh/domain_interp.hpp"
#include "mesh/mesh_data.hpp"
#include "mesh/point_locator.hpp"
#include "mesh/small_buffer.hpp"
#include "operators/operators.hpp"
#include "output/result_table.hpp"
#include "output/sef_norms.hpp"
#include "output/strain_rate.hpp"

namespace dorun {
namespace {

// Element e's nodal modes 0 .. nm - 1 of a mode array through its numbering: column k at
// k * nperel.
std::vector<Complex> gather_modes(const MeshData& m, const ModeArray& f, std::span<const int> gnum,
                                  int e, int nm, int cols) {
  const int np = m.nperel;
  std::vector<Complex> loc(std::size_t(np) * cols, Complex(0.0, 0.0));
  for (int k = 0; k < nm && k < f.m; ++k)
    for (int i = 0; i < np; ++i)
      loc[std::size_t(k) * np + i] = f.col(k)[gnum[std::size_t(e) * np + i]];
  return loc;
}

// The real and imaginary parts of column k of element modes, interpolated at para.
Complex interp_mode(const MeshData& m, std::span<const double> para, std::span<const Complex> loc,
                    int k, std::vector<double>& re, std::vector<double>& im) {
  const int np = m.nperel;
  for (int i = 0; i < np; ++i) {
    re[i] = loc[std::size_t(k) * np + i].real();
    im[i] = loc[std::size_t(k) * np + i].imag();
  }
  return {elemental_interp(m, para, re), elemental_interp(m, para, im)};
}

const char* const kSampleCartesian[] = {
    "t",     "x",     "y",     "z",     "u",     "v",     "w",     "du/dx",           "du/dy",
    "du/dz", "dv/dx", "dv/dy", "dv/dz", "dw/dx", "dw/dy", "dw/dz", "strain_rate_mag", "p"};
const char* const kSampleAxi[] = {"t",
                                  "z",
                                  "r",
                                  "theta",
                                  "u_z",
                                  "u_r",
                                  "u_theta",
                                  "d(u_z)/dz",
                                  "d(u_z)/dr",
                                  "d(u_z)/d(theta)",
                                  "d(u_r)/dz",
                                  "d(u_r)/dr",
                                  "d(u_r)/d(theta)",
                                  "d(u_theta)/dz",
                                  "d(u_theta)/dr",
                                  "d(u_theta)/d(theta)",
                                  "strain_rate_mag",
                                  "p"};

// The header of the sample tables (with the identifier column for particles).
std::string sample_header(const RunState& state, bool with_id) {
  std::string h;
  for (const char* c : state.axisymmetric ? kSampleAxi : kSampleCartesian) h += table_column(c);
  if (with_id) h += table_column("ID");
  return h;
}

// t and the seventeen values of a sample.
std::string sample_row(const RunState& state, const SefPointSample& s) {
  std::vector<double> v = {state.t, s.x, s.y, s.z, s.u, s.v, s.w};
  for (const auto& row : s.grad) v.insert(v.end(), row.begin(), row.end());
  v.push_back(s.sr);
  v.push_back(s.p);
  return table_row_g(v);
}

// Locates (x, y); a point outside the mesh prints warning and gives no element.
LocatedPoint locate_xy(const MeshData& mesh, double x, double y, const char* warning,
                       std::ostream& out) {
  const double pt[2] = {x, y};
  const LocatedPoint lp = find_para_coords(search_mesh_of(mesh), pt, -1, &out);
  if (!lp.found()) out << warning << '\n';
  return lp;
}

// The located point (x, y) and its element's velocity modes (u, v, w) for the mode probes;
// no value, after the warning, when no element holds the point.
struct PointModes {
  LocatedPoint lp;
  std::array<std::vector<Complex>, 3> loc;
};

std::optional<PointModes> point_modes(const RunState& state, const MeshData& mesh,
                                      const SeFourier& sef, double x, double y, std::ostream& out) {
  PointModes pm;
  pm.lp =
      locate_xy(mesh, x, y,
                "     ***** Warning: Point outside domain - no interpolation conducted *****", out);
  if (!pm.lp.found()) return std::nullopt;
  const MeshData& m = mesh;
  const int nm = sef.nmodes(state.nfourier_planes);
  const ModeArray* f[3] = {&sef.u.g[3], &sef.v.g[3], &sef.w.g[3]};
  const std::span<const int> gnum[3] = {m.global_number_u, m.global_number_v, m.global_number_w};
  for (int c = 0; c < 3; ++c) pm.loc[c] = gather_modes(m, *f[c], gnum[c], pm.lp.elem, nm, nm);
  return pm;
}

}  // namespace

double sef_strain_rate(bool axisymmetric, const SefPointSample& s) {
  StrainPoint p;
  p.grad = s.grad;
  p.r = s.y;
  p.v = s.v;
  p.w = s.w;
  return flow_strain_rate(p, axisymmetric, 3);
}

double elemental_interp_sef(const ElementLattice& lat, std::span<const double> omegas, double span,
                            std::span<const double> para, double z, const Complex* vals,
                            std::size_t col_stride, int nm) {
  const int np = lat.nperel();
  SmallBuffer<1024> work{std::size_t(np)};
  const std::span<const double> nodal(work.data(), std::size_t(np));
  // The real or imaginary parts of mode k interpolated at para.
  const auto part = [&](int k, bool imag) {
    const Complex* c = vals + std::size_t(k) * col_stride;
    for (int i = 0; i < np; ++i) work[std::size_t(i)] = imag ? c[i].imag() : c[i].real();
    return gen_elemental_interp(lat, para, nodal);
  };
  double result = part(0, false);
  for (int k = 1; k < nm; ++k) {
    const double re = part(k, false), im = part(k, true);
    const double theta = omegas[std::size_t(k)] * (span - z);
    result = (result + (re + re) * std::cos(theta)) + (im + im) * std::sin(theta);
  }
  return result;
}

double elemental_interp_sef(const LatticeBasis& basis, std::span<const double> omegas, double span,
                            double z, const Complex* vals, std::size_t col_stride, int nm) {
  const std::size_t np = basis.nperel();
  double result = basis.of(std::span<const Complex>(vals, np)).real();
  for (int k = 1; k < nm; ++k) {
    const Complex c = basis.of(std::span<const Complex>(vals + std::size_t(k) * col_stride, np));
    const double re = c.real(), im = c.imag();
    const double theta = omegas[std::size_t(k)] * (span - z);
    result = (result + (re + re) * std::cos(theta)) + (im + im) * std::sin(theta);
  }
  return result;
}

double elemental_interp_sef(const MeshData& m, const Operators& ops, const SeFourier& sef,
                            std::span<const double> para, double z, std::span<const Complex> vals,
                            int nm) {
  return elemental_interp_sef(lattice_of(m), ops.elem.sef_z_omegas, sef.span, para, z, vals.data(),
                              std::size_t(m.nperel), nm);
}

SefPointSample calc_sampled_point_info_sef(const RunState& state, const MeshOps& mesh_ops,
                                           const SeFourier& sef, int e,
                                           std::span<const double> para, double z) {
  const Operators& ops = mesh_ops.ops;
  const MeshData& m = mesh_ops.mesh;
  const int np = m.nperel, nm = sef.nmodes(state.nfourier_planes);
  const std::span<const double> xy = para.first(2);
  SefPointSample s;
  const std::size_t b = std::size_t(e) * np;
  s.x = elemental_interp(m, xy, std::span<const double>(m.geom.local_x).subspan(b, np));
  s.y = elemental_interp(m, xy, std::span<const double>(m.geom.local_y).subspan(b, np));
  s.z = z;
  const ModeArray* f[3] = {&sef.u.g[3], &sef.v.g[3], &sef.w.g[3]};
  const std::span<const int> gnum[3] = {m.global_number_u, m.global_number_v, m.global_number_w};
  double* value[3] = {&s.u, &s.v, &s.w};
  std::vector<Complex> dx(std::size_t(np) * nm), dy(dx.size()), dz(dx.size());
  for (int c = 0; c < 3; ++c) {
    const std::vector<Complex> loc = gather_modes(m, *f[c], gnum[c], e, nm, nm);
    *value[c] = elemental_interp_sef(m, ops, sef, xy, z, loc, nm);
    for (int k = 0; k < nm; ++k) {
      const std::size_t o = std::size_t(k) * np;
      const std::span<const Complex> col(loc.data() + o, np);
      grad_cmplx(ops.derivs, e, col, std::span<Complex>(dx.data() + o, np),
                 std::span<Complex>(dy.data() + o, np));
      const Complex ik(0.0, ops.elem.sef_z_omegas[std::size_t(k)]);
      for (int i = 0; i < np; ++i) dz[o + i] = ik * col[i];
    }
    s.grad[c][0] = elemental_interp_sef(m, ops, sef, xy, z, dx, nm);
    s.grad[c][1] = elemental_interp_sef(m, ops, sef, xy, z, dy, nm);
    s.grad[c][2] = elemental_interp_sef(m, ops, sef, xy, z, dz, nm);
  }
  s.p = elemental_interp_sef(m, ops, sef, xy, z,
                             gather_modes(m, sef.pf, m.global_number_p, e, nm, nm), nm);
  s.sr = sef_strain_rate(state.axisymmetric, s);
  return s;
}

bool get_sampled_point_sef(const RunState& state, const MeshOps& mesh_ops, const SeFourier& sef,
                           const InputFiles& files, const std::string& file_name,
                           const std::array<double, 3>& point, std::ostream& out) {
  const LocatedPoint lp = locate_xy(
      mesh_ops.mesh, point[0], point[1],
      "     ***** Warning: Point outside domain - point data not written to file. *****", out);
  if (!lp.found()) return false;
  const SefPointSample s =
      calc_sampled_point_info_sef(state, mesh_ops, sef, lp.elem, lp.para, point[2]);
  TableAppend a{"point data", sample_header(state, false), sample_row(state, s) + '\n'};
  a.announce = false;
  return append_table(files, file_name, a, out);
}

void save_ptcl_sample_data_sef(const RunState& state, const MeshOps& mesh_ops, const SeFourier& sef,
                               const InputFiles& files, const ParametricPoints& p,
                               const std::string& file_name, std::ostream& out) {
  const int n = int(p.elem.size());
  std::vector<SefPointSample> samples(std::size_t(std::max(n, 0)));
  for_static_blocks(n, true, [&](int i) {
    const double para[2] = {p.xi1[i], p.xi2[i]};
    samples[i] = calc_sampled_point_info_sef(state, mesh_ops, sef, p.elem[i], para, p.xi3[i]);
  });
  TableAppend a{"point data", sample_header(state, true), ""};
  a.announce = false;
  for (int i = 0; i < n; ++i)
    a.rows += sample_row(state, samples[i]) + format_i(p.id[i], 25) + '\n';
  append_table(files, file_name, a, out);
}

void get_sampled_fourier_modes(const RunState& state, const MeshData& mesh, const SeFourier& sef,
                               const InputFiles& files, const std::string& file_name, double x,
                               double y, std::ostream& out) {
  const std::optional<PointModes> pm = point_modes(state, mesh, sef, x, y, out);
  if (!pm) return;
  const MeshData& m = mesh;
  const int nm = sef.nmodes(state.nfourier_planes);
  const std::span<const double> xy(pm->lp.para.data(), 2);
  const auto& loc = pm->loc;
  std::vector<double> row = {state.t, x, y}, re(m.nperel), im(m.nperel);
  const bool axi = state.axisymmetric;
  const char* const names[3] = {axi ? "_u_z" : "_u", axi ? "_u_r" : "_v", axi ? "_u_theta" : "_w"};
  std::string header = table_column("t") + table_column("x") + table_column("y");
  for (int k = 0; k < nm; ++k)
    for (int c = 0; c < 3; ++c) {
      const Complex v = interp_mode(m, xy, loc[c], k, re, im);
      row.push_back(v.real());
      row.push_back(v.imag());
      header += table_column(sef_mode_label(k + 1) + names[c] + "_REz");
      header += table_column(sef_mode_label(k + 1) + names[c] + "_IMz");
    }
  TableAppend a{.subject = "interpolated flow quantities"};
  a.header = header + ' ';
  a.rows = table_row_g(row) + " \n";
  append_table(files, file_name, a, out);
}

void get_sampled_autocorrelation_se_fourier(const RunState& state, const MeshData& mesh,
                                            const SeFourier& sef, const InputFiles& files,
                                            const std::string& file_name, double x, double y,
                                            std::ostream& out) {
  const std::optional<PointModes> pm = point_modes(state, mesh, sef, x, y, out);
  if (!pm) return;
  const MeshData& m = mesh;
  const int nm = sef.nmodes(state.nfourier_planes), l = sef.nplanes_adv;
  const std::span<const double> xy(pm->lp.para.data(), 2);
  std::vector<double> re(m.nperel), im(m.nperel);
  // ac[c][j]: the autocorrelation of component c at the separation span j / L.
  std::vector<std::vector<double>> ac(3, std::vector<double>(std::size_t(l), 0.0));
  for (int c = 0; c < 3; ++c) {
    const std::vector<Complex>& loc = pm->loc[c];
    std::vector<double> energy(std::size_t(nm), 0.0);
    double variance = 0.0;
    for (int k = 1; k < nm; ++k) {
      const Complex v = interp_mode(m, xy, loc, k, re, im);
      energy[k] = v.real() * v.real() + v.imag() * v.imag();
      variance += energy[k];
    }
    for (int j = 0; j < l; ++j) {
      double sum = 0.0;
      for (int k = 1; k < nm; ++k)
        sum += energy[k] * std::cos(2 * std::numbers::pi * double(std::int64_t(k) * j % l) / l);
      // Normalised whenever there is a fluctuation at all: weak ones are autocorrelations
      // too, and without one the columns are 0.
      ac[c][j] = variance > 0.0 ? sum / variance : 0.0;
    }
  }
  TableAppend a{.subject = "autocorrelations"};
  const bool axi = state.axisymmetric;
  for (const char* c : {"t", "x", "y", "z"}) a.header += table_column(c);
  for (const char* c :
       axi ? std::array<const char*, 3>{"autocorr_u_z", "autocorr_u_r", "autocorr_u_theta"}
           : std::array<const char*, 3>{"autocorr_u", "autocorr_v", "autocorr_w"})
    a.header += table_column(c);
  for (int j = 0; j <= l; ++j) {
    const int jj = j % l;
    const double sep = j == l ? sef.span : sef.z_coords[std::size_t(j) + 1];
    const double row[] = {state.t, x, y, sep, ac[0][jj], ac[1][jj], ac[2][jj]};
    a.rows += table_row_g(row) + '\n';
  }
  append_table(files, file_name, a, out);
}

}  // namespace dorun
