// SPDX-License-Identifier: GPL-2.0-or-later
// The nonlinear term by the transform method (products on the planes) of SE/Fourier runs (Orszag,
// J. Atmos. Sci. 28, 1971; Canuto et al., Spectral Methods, 2006, 3.4).
//
// Each stored mode k of u, v, w (and s) and its z derivative d/dz = i kappa_k times the
// mode is placed in slot k of a half spectrum of L/2 + 1 slots whose slots M .. L/2 are
// zero; a backward transform gives the values on the L planes. The in-plane derivatives
// d/dx and d/dy (mass-weighted means of the element derivatives) are linear in the field
// and act plane by plane, so they are formed on the planes from the values: two
// transforms fewer per field than transforming the derivatives of every mode. Each
// plane's derivatives of a field are used at once, for that field's products on the
// plane, while they are still in the thread's cache: they are never stored for all planes
// (on the 16 x 16 box at 9 nodes and 34 planes, that would be 27 MB written and read back
// per step). The mean (mode 0) is kept apart, its values and in-plane derivatives formed
// once and added in the products: a mean of order one rounded into the plane values would
// otherwise put its rounding, magnified by the derivatives, into every mode of the
// products, where it can be the larger part of a small perturbation's own terms. The
// negated convective products are formed node by node there, and a forward transform
// brings them back, of which only the stored modes are kept. With L = NF + 2 the zero
// slots limit the aliasing of the quadratic products ("minimal"); with L = 3 (NF / 2) (the
// two-thirds, or 3/2, rule) a product of two kept modes never folds back onto a kept mode.
//
// Planar:        f_u = -(u u_x + v u_y + w u_z), likewise v, w and the scalar.
// Axisymmetric (x axial, y = r, z = theta, rho = 1/r, 1 on the axis):
//   f_u = -(u u_x + v u_r + rho w u_t)
//   f_v = -(u v_x + v v_r + rho w (v_t - w))
//   f_w = -(u w_x + v w_r + rho w (w_t + v))
//   f_s = -(u s_x + v s_r + rho w s_t)
// Each product is formed once per unknown of its own field (at the geometry node of that
// unknown), so periodic partners never race for one entry.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/run_state.hpp"
#include "core/thread_failure.hpp"
#include "core/thread_sharing.hpp"
#include "fourier/se_fourier.hpp"
#include "fourier/sef_mode_gradients.hpp"
#include "mesh/mesh_data.hpp"
#include "numerics/element_kernels.hpp"
#include "operators/operators.hpp"
#include "operators/solver_prep.hpp"
#include "operators/spatial_derivs.hpp"

namespace dorun {

namespace {

struct FieldView {
  int n = 0;
  const PlaneTransform* fft = nullptr;
  std::span<const int> gnum;  // element-local -> unknown
  std::span<const double> inv_mg;
  const ModeArray* in = nullptr;
};

void size_work(SefAdvectionWork& w, int f, int n, int l, int lc, bool direct) {
  for (int q : {0, 3}) {
    if (direct) {
      w.coef[f][q] = {};
    } else {
      w.coef[f][q].resize(std::size_t(n) * lc);
    }
  }
  for (int q : {0, 3}) w.planes[f][q].resize(std::size_t(n) * l);
  for (int q = 0; q < 3; ++q) w.mean[f][q].resize(std::size_t(n));
}

// Rows [j0, j1) of the half spectrum that field f's transform q (0 the values, 3 the z
// derivatives) takes to the planes: slot 0 < k < nm holds mode k (times i kappa_k for
// q = 3), slot 0 (the mean, kept apart) and the slots nm .. lc - 1 are zero.
void fill_coefficients(const Operators& ops, const FieldView& fv, std::vector<Complex>& coef, int q,
                       int nm, int lc, int j0, int j1) {
  const std::size_t n = std::size_t(fv.n);
  for (int k = 0; k < lc; ++k) {
    Complex* out = coef.data() + std::size_t(k) * n;
    if (k >= nm || (k == 0 && q == 0)) {
      std::fill(out + j0, out + j1, Complex(0.0, 0.0));
      continue;
    }
    const Complex* in = fv.in->col(k);
    if (q == 0) {
      std::copy(in + j0, in + j1, out + j0);
    } else {
      const Complex ik(0.0, ops.elem.sef_z_omegas[std::size_t(k)]);
      for (int j = j0; j < j1; ++j) out[j] = ik * in[j];
    }
  }
}

// The row blocks of several plane transforms as one list of tasks (transform, block).
struct BlockTasks {
  std::array<int, 8> field{}, q{}, first{};
  int ntransforms = 0, ntasks = 0;
  void add(int f, int qq, const PlaneTransform& t) {
    field[ntransforms] = f;
    q[ntransforms] = qq;
    first[ntransforms] = ntasks;
    ++ntransforms;
    ntasks += t.blocks();
  }
  // The transform of task t (its block is t - first of it).
  int transform_of(int t) const {
    int i = 0;
    while (i + 1 < ntransforms && first[i + 1] <= t) ++i;
    return i;
  }
};

// Whether u, v and w have one numbering (a plain run with the same conditions on the three
// components): then unknown i of each is unknown i of the others.
bool one_velocity_numbering(const MeshData& m) {
  const IndxMaps& ix = m.var_bmaps.indx;
  return m.nglobal_u == m.nglobal_v && m.nglobal_u == m.nglobal_w &&
         ix.indx_u_to_x == ix.indx_v_to_x && ix.indx_u_to_x == ix.indx_w_to_x &&
         ix.indx_x_to_u == ix.indx_x_to_v && ix.indx_x_to_u == ix.indx_x_to_w;
}

// What the products of every (plane, field) pair read: the numberings of the mesh, the
// radial factors of the operators in an axisymmetric run, the values on the planes and
// the means of the work, and whether u, v and w share one numbering in a planar run.
struct PlaneProducts {
  const MeshData& mesh;
  const Operators& ops;
  bool axisymmetric;
  const SefAdvectionWork& w;
  bool shared;  // u, v and w in one numbering, planar
};

// The negated convective products of field f (0 u, 1 v, 2 w, 3 s) on plane p, whose
// in-plane derivatives (without the mean's) are given as their sums sfx, sfy before the
// scaling by the inverse assembled mass inv (scaled here, as they are read), into out (the field's
// planes of d/dz, which no other pair reads: each entry is read before its product is
// written over it, so that the products need no planes of their own, 7 MB on the 16 x
// 16 box at 9 nodes and 18 planes). Each
// product is formed at the geometry node of the field's own unknown, reading u, v and w
// at that node in their own numberings (one numbering: the same unknown, straight along
// the arrays).
DORUN_AVX2_CLONES void plane_products(const PlaneProducts& pp, int f, int p, const double* sfx,
                                      const double* sfy, const double* inv, double* out) {
  const MeshData& m = pp.mesh;
  const IndxMaps& ix = m.var_bmaps.indx;
  const SefAdvectionWork& w = pp.w;
  const int nu = m.nglobal_u, nv = m.nglobal_v, nw = m.nglobal_w;
  const int nf = f == 0 ? nu : f == 1 ? nv : f == 2 ? nw : m.nglobal_s;
  const std::size_t off = std::size_t(p) * std::size_t(nf);
  const double* U = w.planes[0][0].data() + std::size_t(p) * std::size_t(nu);
  const double* V = w.planes[1][0].data() + std::size_t(p) * std::size_t(nv);
  const double* W = w.planes[2][0].data() + std::size_t(p) * std::size_t(nw);
  const double *U0 = w.mean[0][0].data(), *V0 = w.mean[1][0].data(), *W0 = w.mean[2][0].data();
  const double* dfz = w.planes[f][3].data() + off;
  const double* mdx = w.mean[f][1].data();
  const double* mdy = w.mean[f][2].data();
  out += off;
  if (pp.shared && f < 3) {
    // out overlaps dfz entry for entry only (see above): vectorised as plane_products_uvw.
#if defined(__clang__)
#pragma clang loop vectorize(assume_safety)
#else
#pragma GCC ivdep
#endif
    for (int i = 0; i < nf; ++i) {
      const double u = U0[i] + U[i], v = V0[i] + V[i], wz = W0[i] + W[i];
      out[i] = -((u * (mdx[i] + sfx[i] * inv[i]) + v * (mdy[i] + sfy[i] * inv[i])) + wz * dfz[i]);
    }
    return;
  }
  // Planar:        f_u = -(u u_x + v u_y + w u_z), likewise v, w and s;
  // axisymmetric:  the third term of v and w gains -w and +v, and every third term 1/r.
  const bool axi = pp.axisymmetric;
  const int* to_u = f == 3 ? ix.indx_s_to_u.data() : nullptr;
  const int* to_v = f == 3 ? ix.indx_s_to_v.data() : nullptr;
  const int* to_w = f == 3 ? ix.indx_s_to_w.data() : nullptr;
  const std::vector<int>* to_x = f == 0   ? &ix.indx_u_to_x
                                 : f == 1 ? &ix.indx_v_to_x
                                 : f == 2 ? &ix.indx_w_to_x
                                          : nullptr;
  const double* rho_x = pp.ops.radial.one_on_r_and_zero_axis_x.data();
  const double* rho_s = pp.ops.radial.one_on_r_and_zero_axis_s.data();
  for (int i = 0; i < nf; ++i) {
    int iu, iv, iw, g = 0;
    if (f == 3) {
      iu = to_u[i];
      iv = to_v[i];
      iw = to_w[i];
    } else {
      g = (*to_x)[std::size_t(i)];
      iu = ix.indx_x_to_u[std::size_t(g)];
      iv = ix.indx_x_to_v[std::size_t(g)];
      iw = ix.indx_x_to_w[std::size_t(g)];
    }
    const double u = U0[iu] + U[iu];
    const double v = V0[iv] + V[iv];
    const double wz = W0[iw] + W[iw];
    double third = wz * dfz[i];
    if (axi) {
      if (f == 1) third = wz * (dfz[i] - wz);
      if (f == 2) third = wz * (dfz[i] + v);
      third *= f == 3 ? rho_s[i] : rho_x[g];
    }
    out[i] = -((u * (mdx[i] + sfx[i] * inv[i]) + v * (mdy[i] + sfy[i] * inv[i])) + third);
  }
}

// plane_products of u, v and w on plane p together where they share one numbering (planar):
// the values of u, v, w and the inverse mass are read once for the three; each product
// is formed as there.
DORUN_AVX2_CLONES void plane_products_uvw(const PlaneProducts& pp, int p,
                                          const std::array<double*, 3>& sfx,
                                          const std::array<double*, 3>& sfy, const double* inv,
                                          const std::array<double*, 3>& out) {
  const SefAdvectionWork& w = pp.w;
  const int n = pp.mesh.nglobal_u;
  const std::size_t off = std::size_t(p) * std::size_t(n);
  const double *U = w.planes[0][0].data() + off, *V = w.planes[1][0].data() + off,
               *W = w.planes[2][0].data() + off;
  const double *U0 = w.mean[0][0].data(), *V0 = w.mean[1][0].data(), *W0 = w.mean[2][0].data();
  const double *mux = w.mean[0][1].data(), *muy = w.mean[0][2].data();
  const double *mvx = w.mean[1][1].data(), *mvy = w.mean[1][2].data();
  const double *mwx = w.mean[2][1].data(), *mwy = w.mean[2][2].data();
  const double *sux = sfx[0], *suy = sfy[0], *svx = sfx[1], *svy = sfy[1], *swx = sfx[2],
               *swy = sfy[2];
  // Each field's planes of d/dz (out), read and then overwritten by its products; no
  // other array of the loop overlaps them.
  double* __restrict ou = out[0] + off;
  double* __restrict ov = out[1] + off;
  double* __restrict ow = out[2] + off;
  // Too many arrays for the compiler's own overlap checks: without ivdep it would not
  // vectorise the loop (the same operations on every entry either way).
#if defined(__clang__)
#pragma clang loop vectorize(assume_safety)
#else
#pragma GCC ivdep
#endif
  for (int i = 0; i < n; ++i) {
    const double u = U0[i] + U[i], v = V0[i] + V[i], wz = W0[i] + W[i];
    const double r = inv[i];
    ou[i] = -((u * (mux[i] + sux[i] * r) + v * (muy[i] + suy[i] * r)) + wz * ou[i]);
    ov[i] = -((u * (mvx[i] + svx[i] * r) + v * (mvy[i] + svy[i] * r)) + wz * ov[i]);
    ow[i] = -((u * (mwx[i] + swx[i] * r) + v * (mwy[i] + swy[i] * r)) + wz * ow[i]);
  }
}

// The estimated cost of the transforms of block b of a field's rows to the planes (one
// task: both transforms where they are direct, else one), in multiplications by a plane's
// coefficient: each row's nm modes to each of the L planes, or about L log2 L for a
// transform of the library.
double sef_block_cost(const PlaneTransform& fft, int b, int nm, bool direct) {
  const double l = fft.length();
  return double(fft.block_end(b) - fft.block_begin(b)) * l * (direct ? double(nm) : std::log2(l));
}

// The estimated cost of a field's mean and its in-plane derivatives in the same unit: some
// 2 per element node and node of an element's side.
double sef_mean_cost(const MeshData& m) {
  return 2.0 * double(m.nelem) * double(m.nperel) * std::sqrt(double(m.nperel));
}

}  // namespace

void advection_rhs_se_fourier(const RunState& state, StepTimers& timers, const MeshOps& mesh_ops,
                              SeFourier& sef, const ModeArray& u, const ModeArray& v,
                              const ModeArray& w, ModeArray& fu, ModeArray& fv, ModeArray& fw,
                              const ModeArray* s, ModeArray* fs) {
  const Operators& ops = mesh_ops.ops;
  SefAdvectionWork& wk = sef.adv;
  const MeshData& m = mesh_ops.mesh;
  const SolverPrep& sp = mesh_ops.solver;
  const int l = sef.nplanes_adv, lc = l / 2 + 1;
  const int nm = sef.nmodes(state.nfourier_planes);
  const bool with_s = s != nullptr && fs != nullptr;
  const int nfields = with_s ? 4 : 3;
  std::array<FieldView, 4> fvw = {
      FieldView{m.nglobal_u, &sef.fft.u, m.global_number_u, sp.inv_mg_u, &u},
      FieldView{m.nglobal_v, &sef.fft.v, m.global_number_v, sp.inv_mg_v, &v},
      FieldView{m.nglobal_w, &sef.fft.w, m.global_number_w, sp.inv_mg_w, &w},
      FieldView{m.nglobal_s, &sef.fft.s, m.global_number_s, sp.inv_mg_s, s}};
  const std::span<const double> kappa(ops.elem.sef_z_omegas);
  const bool direct = SpanDft::suits(l, nm) && kappa.size() >= std::size_t(nm) && kappa[0] == 0.0;
  if (direct && !wk.dft.matches(l, nm, kappa)) wk.dft.make(l, nm, kappa);
  for (int f = 0; f < nfields; ++f) size_work(wk, f, fvw[f].n, l, lc, direct);

  // The values and z derivatives of every field to the planes in one loop over the row
  // blocks of all the transforms (one parallel region, one join). The direct transforms
  // take both from one reading of the modes; the library's take a spectrum each, whose
  // coefficients each task fills for its own rows just before it transforms them (the
  // backward transform overwrites them as scratch).
  BlockTasks to_planes;
  for (int f = 0; f < nfields; ++f)
    for (int q : {0, 3})
      if (!direct || q == 0) to_planes.add(f, q, *fvw[f].fft);
  // Each field's mean and its in-plane derivatives are a task of the same loop, after
  // the blocks. The tasks are dealt by their estimated costs, so that the threads that
  // take a mean take fewer blocks.
  const int ntasks_a = to_planes.ntasks + nfields;
  std::vector<double>& cost_a = wk.task_cost;
  cost_a.resize(static_cast<std::size_t>(ntasks_a));
  if (wk.share.size() < std::size_t(omp_get_max_threads()))
    wk.share.resize(std::size_t(omp_get_max_threads()));
  for (int t = 0; t < ntasks_a; ++t)
    cost_a[std::size_t(t)] =
        t >= to_planes.ntasks
            ? sef_mean_cost(m)
            : sef_block_cost(*fvw[to_planes.field[to_planes.transform_of(t)]].fft,
                             t - to_planes.first[to_planes.transform_of(t)], nm, direct);
  const double t0 = omp_get_wtime();
  ThreadFailure failure;
  run_region([&] {
    std::span<const int> mine;
    failure.run([&] {
      mine = static_share(cost_a, omp_get_num_threads(), omp_get_thread_num(),
                          wk.share[std::size_t(omp_get_thread_num())]);
    });
    for (const int t : mine)
      failure.run([&] {
        if (t >= to_planes.ntasks) {
          const int f = t - to_planes.ntasks;
          const std::size_t n = std::size_t(fvw[f].n);
          std::array<std::vector<double>, 3>& mf = wk.mean[f];
          const Complex* c0 = fvw[f].in->col(0);
          for (std::size_t j = 0; j < n; ++j) mf[0][j] = c0[j].real();
          sef_plane_grad_xy(ops.derivs, ops.we, fvw[f].gnum, fvw[f].inv_mg, {mf[0].data(), n},
                            {mf[1].data(), n}, {mf[2].data(), n});
          return;
        }
        const int i = to_planes.transform_of(t), f = to_planes.field[i], q = to_planes.q[i];
        const PlaneTransform& fft = *fvw[f].fft;
        const int b = t - to_planes.first[i];
        if (direct) {
          wk.dft.to_planes(fvw[f].in->a.data(), std::size_t(fvw[f].n), fft.block_begin(b),
                           fft.block_end(b), wk.planes[f][0].data(), wk.planes[f][3].data());
          return;
        }
        fill_coefficients(ops, fvw[f], wk.coef[f][q], q, nm, lc, fft.block_begin(b),
                          fft.block_end(b));
        fft.backward_block(b, wk.coef[f][q].data(), wk.planes[f][q].data());
      });
  });
  failure.rethrow();
  const double t1 = omp_get_wtime();

  // The in-plane derivatives and the products, one (plane, field) pair per task: the
  // thread differentiates the field on the plane into its own share of the scratch and
  // forms the field's products there from it. Each thread takes a contiguous run of the
  // pairs (as a static schedule deals them); where u, v and w share one numbering, the
  // pairs of one plane in a thread's run are differentiated in one sweep of the elements,
  // which reads the numbering, the weights and the metrics once for all of them. Each
  // pair's values come out the same however the pairs are grouped.
  const int npairs = l * nfields;
  int nmax = 0;
  for (int f = 0; f < nfields; ++f) nmax = std::max(nmax, fvw[f].n);
  const std::size_t stride = thread_share_stride(std::size_t(nmax));
  const bool one_numbering = one_velocity_numbering(m);
  const int group_max = one_numbering ? kGatheredAddFields : 1;
  const PlaneProducts pp{m, ops, state.axisymmetric, wk, !state.axisymmetric && one_numbering};
  // The first entry naming each unknown, by numbering (field f's are those of marks_of(f)),
  // so that the sums are written where they start instead of zeroed in a pass of their own.
  std::array<bool, 4> marked{};
  const auto marks_of = [&](int f) { return one_numbering && f < 3 ? 0 : f; };
  run_region([&] {
    const int nt = omp_get_num_threads(), id = omp_get_thread_num();
    // The marks of each numbering and the scratch's size, one task each.
    for (int i : thread_cyclic(nfields + 1))
      failure.run([&] {
        if (i == nfields) {
          wk.grad.resize(2 * std::size_t(group_max) * stride * std::size_t(nt));
        } else if (marks_of(i) == i) {
          marked[std::size_t(i)] = wk.first[i].make_for(fvw[i].gnum, fvw[i].n);
        }
      });
      // The marks and the scratch are read by every thread below.
#pragma omp barrier
    const int t_end = int(std::int64_t(npairs) * (id + 1) / nt);
    for (int t = int(std::int64_t(npairs) * id / nt); t < t_end;) {
      const int f = t % nfields, p = t / nfields;
      const int nf = f < 3 ? std::min({group_max, 3 - f, t_end - t}) : 1;
      failure.run([&] {
        std::array<const double*, kGatheredAddFields> in{};
        std::array<double*, kGatheredAddFields> sx{}, sy{};
        double* share = wk.grad.data() + 2 * std::size_t(group_max) * stride * std::size_t(id);
        for (int j = 0; j < nf; ++j) {
          const std::size_t n = std::size_t(fvw[f + j].n);
          in[j] = wk.planes[f + j][0].data() + std::size_t(p) * n;
          sx[j] = share + 2 * std::size_t(j) * stride;
          sy[j] = sx[j] + stride;
        }
        const FieldView& fv = fvw[f];
        const std::size_t mf = std::size_t(marks_of(f));
        if (!marked[mf])
          for (int j = 0; j < nf; ++j) {
            std::fill(sx[j], sx[j] + fv.n, 0.0);
            std::fill(sy[j], sy[j] + fv.n, 0.0);
          }
        sef_plane_grad_sums(ops.derivs, ops.we, fv.gnum,
                            marked[mf] ? wk.first[mf].marks.data() : nullptr, nf, in.data(),
                            sx.data(), sy.data());
        if (nf == 3 && pp.shared) {
          plane_products_uvw(
              pp, p, sx, sy, fv.inv_mg.data(),
              {wk.planes[0][3].data(), wk.planes[1][3].data(), wk.planes[2][3].data()});
          return;
        }
        for (int j = 0; j < nf; ++j)
          plane_products(pp, f + j, p, sx[j], sy[j], fvw[f + j].inv_mg.data(),
                         wk.planes[f + j][3].data());
      });
      t += nf;
    }
  });
  failure.rethrow();

  // The products back to modes, one task per (field, row block), each keeping the stored
  // modes of its rows.
  BlockTasks to_modes;
  for (int f = 0; f < nfields; ++f) to_modes.add(f, 0, *fvw[f].fft);
  std::array<ModeArray*, 4> outs = {&fu, &fv, &fw, fs};
  const double t2 = omp_get_wtime();
  for_static_blocks(to_modes.ntasks, true, [&](int t) {
    failure.run([&] {
      const int i = to_modes.transform_of(t);
      const int f = to_modes.field[i];
      const PlaneTransform& fft = *fvw[f].fft;
      const int b = t - to_modes.first[i];
      const std::size_t n = std::size_t(fvw[f].n);
      const int j0 = fft.block_begin(b), j1 = fft.block_end(b);
      if (direct) {
        wk.dft.to_modes(wk.planes[f][3].data(), n, j0, j1, outs[f]->a.data());
        return;
      }
      fft.forward_block(b, wk.planes[f][3].data(), wk.coef[f][0].data());
      for (int k = 0; k < nm; ++k)
        std::copy(wk.coef[f][0].data() + std::size_t(k) * n + j0,
                  wk.coef[f][0].data() + std::size_t(k) * n + j1, outs[f]->col(k) + j0);
    });
  });
  failure.rethrow();
  timers.time_dft += (omp_get_wtime() - t2) + (t1 - t0);
}

}  // namespace dorun
