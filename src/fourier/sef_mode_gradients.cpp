// SPDX-License-Identifier: GPL-2.0-or-later
// Mode-by-mode derivatives of SE/Fourier fields (see sef_mode_gradients.hpp). The element
// sums are added in element order at each unknown and scaled by the inverse assembled mass
// once all elements are in, so a mode's result does not depend on which thread forms it.
#include "fourier/sef_mode_gradients.hpp"

#include <algorithm>

#include "core/thread_sharing.hpp"
#include "fourier/se_fourier.hpp"
#include "mesh/mesh_data.hpp"
#include "operators/operators.hpp"
#include "operators/solver_prep.hpp"
#include "operators/spatial_derivs.hpp"

namespace dorun {

SefFieldView sef_field_view(const MeshData& m, const SolverPrep& sp, int var) {
  switch (var) {
    case 0:
      return {m.nglobal_u, m.global_number_u, sp.inv_mg_u};
    case 1:
      return {m.nglobal_v, m.global_number_v, sp.inv_mg_v};
    case 2:
      return {m.nglobal_w, m.global_number_w, sp.inv_mg_w};
    default:
      return {m.nglobal_s, m.global_number_s, sp.inv_mg_s};
  }
}

namespace {

// Mass-weighted in-plane derivatives of values of type T in a numbering: elem_grad(e, ge,
// dx, dy) differentiates element e of the field, whose global numbers are ge; the element
// sums go in element order at each unknown and are scaled once all elements are in.
template <class T, class Work, class ElemGrad>
void mass_weighted_grad_xy(int np, std::span<const double> we, std::span<const int> gnum,
                           std::span<const double> inv_mg, std::span<T> dx, std::span<T> dy,
                           Work& work, ElemGrad&& elem_grad) {
  const int nelem = np > 0 ? int(gnum.size() / std::size_t(np)) : 0;
  work.dx.resize(std::size_t(np));
  work.dy.resize(std::size_t(np));
  std::fill(dx.begin(), dx.end(), T(0.0));
  std::fill(dy.begin(), dy.end(), T(0.0));
  for (int e = 0; e < nelem; ++e) {
    const std::size_t e0 = std::size_t(e) * std::size_t(np);
    elem_grad(e, gnum.subspan(e0, std::size_t(np)), work.dx, work.dy);
    for (int i = 0; i < np; ++i) {
      const std::size_t g = std::size_t(gnum[e0 + i]);
      dx[g] += we[e0 + i] * work.dx[i];
      dy[g] += we[e0 + i] * work.dy[i];
    }
  }
  for (std::size_t j = 0; j < dx.size(); ++j) {
    dx[j] *= inv_mg[j];
    dy[j] *= inv_mg[j];
  }
}

}  // namespace

void sef_mode_grad_xy(const SpatialDerivs& sd, std::span<const double> we,
                      std::span<const int> gnum, std::span<const double> inv_mg,
                      std::span<const Complex> mode, std::span<Complex> dx, std::span<Complex> dy,
                      SefGradientWork& work) {
  work.vals.resize(std::size_t(sd.nperel));
  mass_weighted_grad_xy<Complex>(sd.nperel, we, gnum, inv_mg, dx, dy, work,
                                 [&](int e, std::span<const int> ge, auto& gx, auto& gy) {
                                   for (std::size_t i = 0; i < ge.size(); ++i)
                                     work.vals[i] = mode[std::size_t(ge[i])];
                                   grad_cmplx(sd, e, work.vals, gx, gy);
                                 });
}

bool sef_first_entries(std::span<const int> gnum, int n, std::vector<unsigned char>& first) {
  first.assign(gnum.size(), 0);
  std::vector<unsigned char> seen(std::size_t(std::max(n, 0)), 0);
  int named = 0;
  for (std::size_t i = 0; i < gnum.size(); ++i) {
    const int g = gnum[i];
    if (g < 0 || g >= n) {
      named = -1;
      break;
    }
    if (!seen[std::size_t(g)]) {
      seen[std::size_t(g)] = 1;
      first[i] = 1;
      ++named;
    }
  }
  if (named == n) return true;
  std::fill(first.begin(), first.end(), 0);
  return false;
}

bool FirstEntryMarks::make_for(std::span<const int> gnum, int n) {
  if (source == gnum.data() && source_size == gnum.size() && unknowns == n) return complete;
  // Unheld until made whole: a failure on the way leaves them to be made again.
  source = nullptr;
  complete = sef_first_entries(gnum, n, marks);
  source = gnum.data();
  source_size = gnum.size();
  unknowns = n;
  return complete;
}

void sef_plane_grad_sums(const SpatialDerivs& sd, std::span<const double> we,
                         std::span<const int> gnum, const unsigned char* first, int nf,
                         const double* const* planes, double* const* sx, double* const* sy) {
  const std::size_t np = std::size_t(sd.nperel);
  const int nelem = np > 0 ? int(gnum.size() / np) : 0;
  for (int e = 0; e < nelem; ++e) {
    const std::size_t e0 = std::size_t(e) * np;
    grad_real_gathered_add(sd, e, nf, planes, gnum.subspan(e0, np), we.data() + e0,
                           first ? first + e0 : nullptr, sx, sy);
  }
}

void sef_plane_grad_xy(const SpatialDerivs& sd, std::span<const double> we,
                       std::span<const int> gnum, std::span<const double> inv_mg,
                       std::span<const double> plane, std::span<double> dx, std::span<double> dy) {
  std::fill(dx.begin(), dx.end(), 0.0);
  std::fill(dy.begin(), dy.end(), 0.0);
  const double* in = plane.data();
  double* sx = dx.data();
  double* sy = dy.data();
  sef_plane_grad_sums(sd, we, gnum, nullptr, 1, &in, &sx, &sy);
  for (std::size_t j = 0; j < dx.size(); ++j) {
    dx[j] *= inv_mg[j];
    dy[j] *= inv_mg[j];
  }
}

void sef_mode_gradient(const Operators& ops, const SefFieldView& fv, int k, const Complex* in,
                       Complex* dx, Complex* dy, Complex* dz, SefGradientWork& work) {
  const std::size_t n = std::size_t(fv.n);
  if (dz) {
    const Complex ik(0.0, ops.elem.sef_z_omegas[std::size_t(k)]);
    for (std::size_t j = 0; j < n; ++j) dz[j] = ik * in[j];
  }
  sef_mode_grad_xy(ops.derivs, ops.we, fv.gnum, fv.inv_mg, {in, n}, {dx, n}, {dy, n}, work);
}

void sef_mode_gradients(const MeshData& m, const Operators& ops, const SefFieldView& fv,
                        const ModeArray& f, ModeArray& dx, ModeArray& dy, ModeArray& dz) {
  dx.create(f.n, f.m);
  dy.create(f.n, f.m);
  dz.create(f.n, f.m);
  run_region([&] {
    SefGradientWork work(m.nperel);
    for (int k : thread_block(f.m))
      sef_mode_gradient(ops, fv, k, f.col(k), dx.col(k), dy.col(k), dz.col(k), work);
  });
}

}  // namespace dorun
