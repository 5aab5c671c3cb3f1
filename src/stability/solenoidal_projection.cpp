// SPDX-License-Identifier: GPL-2.0-or-later
// The energy-orthogonal projection of a perturbation velocity onto the fields free of
// divergence (see solenoidal_projection.hpp).
#include "stability/solenoidal_projection.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "config/config_data.hpp"
#include "core/memory_limit.hpp"
#include "core/thread_failure.hpp"
#include "numerics/csr_matrix.hpp"
#include "numerics/direct_solver.hpp"
#include "numerics/incomplete_cholesky.hpp"
#include "numerics/ordered_assembly.hpp"
#include "operators/operators.hpp"
#include "operators/solver_prep.hpp"
#include "operators/spatial_derivs.hpp"
#include "stability/ti_step_pert.hpp"
#include "timeint/ti_symmetry.hpp"

namespace dorun {
namespace {

using CSpan = std::span<const double>;
using Span = std::span<double>;

// The inverse energy masses of one velocity component: those of the solver in planar runs;
// in axisymmetric runs the r-weighted masses of the energy (the 2 pi they share cancels in
// the projection), zero on the axis, where a field carries no energy: the projection leaves
// the axis values as they are, so a field that vanishes there keeps doing so.
std::vector<double> inverse_masses(const MeshData& me, const Operators& ops, bool axisymmetric,
                                   const std::vector<int>& num, int nglobal,
                                   const std::vector<double>& solver_inverse,
                                   const std::vector<char>& axis) {
  if (!axisymmetric) return solver_inverse;
  std::vector<double> mass(std::size_t(std::max(nglobal, 0)), 0.0);
  for (std::size_t p = 0; p < std::size_t(me.nelemental); ++p)
    mass[std::size_t(num[p])] += ops.we[p] * me.geom.local_y[p];
  for (std::size_t i = 0; i < mass.size(); ++i)
    mass[i] = axis[i] || !(mass[i] > 0.0) ? 0.0 : 1.0 / mass[i];
  return mass;
}

// The unknowns of one velocity component that the viscous solves hold at zero on symmetry
// sides (timeint/ti_symmetry.hpp): a field of the flow has no velocity through the side, and
// one with it would be read by the step's first stages (the scalar's coupling -u'.grad S,
// the pressure condition's du/dt) before the solves clear it, so that the growth over such
// fields is not the flow's. Both the field's values there and their inverse masses, which
// hold them out of the projection's correction, are cleared.
void clear_held(Span x, const HeldUnknowns& held) {
  const int end = std::min<int>(held.end, int(x.size()));
  for (int i = std::max(held.first, 0); i < end; ++i) x[std::size_t(i)] = 0.0;
}

std::vector<double> held_out(std::vector<double> inv, const HeldUnknowns& held) {
  clear_held(inv, held);
  return inv;
}

// The radius at or below which a node lies on the axis (that of the radial masks).
constexpr double kAxisTol = double(1e-11f);

// The divergence is held where the pressure substep solves the pressure. In axisymmetric
// runs off azimuthal number 0 the pressure is zero on the axis and the divergence there,
// which reads the axis values (i m w) that carry no energy and that the projection leaves
// as they are, is not held: holding it would bend the field off the axis for values that
// no energy measures. At 0 the pressure on the axis is solved, and its divergence reads
// d(r v)/dr of the values off the axis, which does not vanish with the radius there: left
// free, it lets through fields that the step's first pressure substep corrects at once
// near the axis, and so G stood above the flow's by an amount falling only as DT^2.
std::vector<char> axis_free_rows(const MeshData& me, bool axisymmetric, double m) {
  if (!axisymmetric || !(std::fabs(m) > kAxisTol)) return {};
  std::vector<char> keep(std::size_t(std::max(me.nglobal_p, 0)), 1);
  for (std::size_t p = 0; p < std::size_t(me.nelemental); ++p)
    if (me.geom.local_y[p] <= kAxisTol) keep[std::size_t(me.global_number_p[p])] = 0;
  return keep;
}

// Work storage of one projection, taken once and shared by its component sets, so that
// the passes of its iterations allocate nothing: the iteration's vectors, the element-local
// slots of the element loops and each numbering's positions grouped by unknown, which sum
// every unknown's slots in the serial order whatever the number of threads.
struct ProjectionWork {
  std::vector<double> r, z, l, p, q, best, sz, tu, tv, tw, zero_u, zero_v, zero_w;
  std::vector<double> slots_u, slots_v, slots_w, slots_p, scratch;
  ScatterInverse by_u, by_v, by_w, by_p;
  int team = 1;
};

// The team of the projection's element loops: each element node costs up to 4 (2n - 1)
// multiply-adds in the transposed divergence (the entries of its element derivatives' rows,
// n nodes a side), so the loops take the team of an element loop over that many light
// entries.
int projection_team(const MeshData& me) {
  const int row = 2 * me.nqdpts - 1;
  return element_team(std::int64_t(me.nelem) * me.nperel * std::max(row / 4, 1));
}

// out[g] = scale[g] * (the slots of g in ascending position) for every unknown g (scale
// empty: none), unknowns split among the team.
void gather(const ScatterInverse& by, CSpan slots, Span out, CSpan scale, int t, int nt) {
  const int n = int(out.size());
  const int g0 = int(std::int64_t(n) * t / nt), g1 = int(std::int64_t(n) * (t + 1) / nt);
  for (int g = g0; g < g1; ++g) {
    const double s = by.sum(slots, g);
    out[std::size_t(g)] = scale.empty() ? s : scale[std::size_t(g)] * s;
  }
}

// The divergence and its transpose on one component set of wavenumber m, whose w part
// enters the divergence with the factor cw (-m for the first set's Im w, +m for the second
// set's Re w). In axisymmetric runs u and v take their radius factor first, as the
// intermediate field of the pressure substep does: r du/dx + d(r v)/dr + cw w.
struct Divergence {
  const MeshData& me;
  const Operators& ops;
  const ElementDerivatives& d;
  double cw;
  std::span<const double> ru, rv;  // node radius of u and v (axisymmetric runs), else empty
  std::vector<double> inv_u, inv_v, inv_w;
  std::vector<char> free_rows;  // pressure unknowns whose divergence is held (empty: all)
  ProjectionWork& work;

  static double radius(std::span<const double> r, int g) {
    return r.empty() ? 1.0 : r[std::size_t(g)];
  }

  // Runs element(e, a, b, c) for every element, the elements shared out among the team
  // (a, b, c: the thread's scratch vectors of np values), then, once all are done,
  // gathered(t, nt) on every thread t of the nt.
  template <class Element, class Gathered>
  void element_pass(Element&& element, Gathered&& gathered) const {
    const std::size_t n = std::size_t(me.nperel);
    const std::size_t stride = thread_share_stride(3 * n);
    TeamBarrier barrier;
    run_on_team(work.team, [&](int t, int nt) {
      const Span sp = Span(work.scratch).subspan(stride * std::size_t(t), 3 * n);
      const int e0 = int(std::int64_t(me.nelem) * t / nt);
      const int e1 = int(std::int64_t(me.nelem) * (t + 1) / nt);
      for (int e = e0; e < e1; ++e) element(e, sp.first(n), sp.subspan(n, n), sp.subspan(2 * n, n));
      barrier.arrive_and_wait(nt);
      gathered(t, nt);
    });
  }

  // out = D (u, v, w): the mass-weighted divergence at the pressure unknowns, zero at the
  // pressure's Dirichlet values.
  void apply(CSpan u, CSpan v, CSpan w, std::vector<double>& out) const {
    const int np = me.nperel;
    out.resize(std::size_t(me.nglobal_p));
    element_pass(
        [&](int e, Span a, Span ux, Span vy) {
          const std::size_t off = std::size_t(e) * np;
          for (int i = 0; i < np; ++i) {
            const int g = me.global_number_u[off + i];
            a[std::size_t(i)] = radius(ru, g) * u[std::size_t(g)];
          }
          ddx_real(ops.derivs, e, a, ux);
          for (int i = 0; i < np; ++i) {
            const int g = me.global_number_v[off + i];
            a[std::size_t(i)] = radius(rv, g) * v[std::size_t(g)];
          }
          ddy_real(ops.derivs, e, a, vy);
          for (int i = 0; i < np; ++i) {
            const double div = (ux[std::size_t(i)] + vy[std::size_t(i)]) +
                               cw * w[std::size_t(me.global_number_w[off + i])];
            work.slots_p[off + i] = ops.we[off + i] * div;
          }
        },
        [&](int t, int nt) { gather(work.by_p, work.slots_p, out, {}, t, nt); });
    held_zero(out, me.var_bmaps.p);
    if (!free_rows.empty())
      for (std::size_t i = 0; i < out.size(); ++i)
        if (!free_rows[i]) out[i] = 0.0;
  }

  // (u, v, w) = M^-1 D^T l, zero at the velocity's Dirichlet values and where M^-1 is zero.
  void transposed(CSpan l, std::vector<double>& u, std::vector<double>& v,
                  std::vector<double>& w) const {
    const int np = me.nperel;
    u.resize(std::size_t(me.nglobal_u));
    v.resize(std::size_t(me.nglobal_v));
    w.resize(std::size_t(me.nglobal_w));
    element_pass(
        [&](int e, Span s, Span tx, Span ty) {
          const std::size_t off = std::size_t(e) * np;
          for (int i = 0; i < np; ++i)
            s[std::size_t(i)] = ops.we[off + i] * l[std::size_t(me.global_number_p[off + i])];
          d.transposed_element(e, s, tx, ty);
          for (int j = 0; j < np; ++j) {
            const int gu = me.global_number_u[off + j], gv = me.global_number_v[off + j];
            work.slots_u[off + j] = radius(ru, gu) * tx[std::size_t(j)];
            work.slots_v[off + j] = radius(rv, gv) * ty[std::size_t(j)];
            work.slots_w[off + j] = cw * s[std::size_t(j)];
          }
        },
        [&](int t, int nt) {
          gather(work.by_u, work.slots_u, u, inv_u, t, nt);
          gather(work.by_v, work.slots_v, v, inv_v, t, nt);
          gather(work.by_w, work.slots_w, w, inv_w, t, nt);
        });
    held_zero(u, me.var_bmaps.u);
    held_zero(v, me.var_bmaps.v);
    held_zero(w, me.var_bmaps.w);
  }

  // The element sums of the diagonal of D M^-1 D^T (its entries taken element by element,
  // without the products of two elements' terms): the iteration's preconditioner where the
  // system has no factor.
  std::vector<double> diagonal() const {
    const int np = me.nperel;
    std::vector<double> diag(std::size_t(me.nglobal_p), 0.0);
    const auto free = [](const VarNumbering& num, int g) {
      return g < num.nhomog || g >= num.nbndry;
    };
    const VarBmaps& vb = me.var_bmaps;
    for (int e = 0; e < me.nelem; ++e) {
      const std::size_t off = std::size_t(e) * np;
      for (int i = 0; i < np; ++i) {
        const double wi = ops.we[off + i];
        double sum = 0.0;
        // Both rows' entries by ascending column, d/dx's before d/dy's at a column both
        // hold: the order of the dense rows, whose zeros added nothing.
        std::size_t kx = d.dx.first(e, i), ky = d.dy.first(e, i);
        const std::size_t ex = d.dx.last(e, i), ey = d.dy.last(e, i);
        while (kx < ex || ky < ey) {
          const int lx = kx < ex ? d.dx.at[kx] : np, ly = ky < ey ? d.dy.at[ky] : np;
          if (lx <= ly) {
            const int gu = me.global_number_u[off + lx];
            const double a = wi * d.dx.val[kx++] * radius(ru, gu);
            if (free(vb.u, gu)) sum += a * a * inv_u[std::size_t(gu)];
          }
          if (ly <= lx) {
            const int gv = me.global_number_v[off + ly];
            const double b = wi * d.dy.val[ky++] * radius(rv, gv);
            if (free(vb.v, gv)) sum += b * b * inv_v[std::size_t(gv)];
          }
        }
        const int gw = me.global_number_w[off + i];
        if (free(vb.w, gw)) sum += (wi * cw) * (wi * cw) * inv_w[std::size_t(gw)];
        diag[std::size_t(me.global_number_p[off + i])] += sum;
      }
    }
    return diag;
  }

  static void held_zero(std::vector<double>& x, const VarNumbering& num) {
    const int lo = std::max(num.nhomog, 0), hi = std::min<int>(num.nbndry, int(x.size()));
    for (int i = lo; i < hi; ++i) x[std::size_t(i)] = 0.0;
  }
};

// The growth of the squared residual over its least value at which the conjugate
// gradients count as lost (a residual a thousand times its best): converging, their
// residual falls without such rises.
constexpr double kDrift = 1e6;

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// Sizes every vector of the work storage for the mesh (the element loops' slots and
// scratch, the numberings' positions), before any of the iterations.
void size_work(ProjectionWork& w, const MeshData& me) {
  const std::size_t nel = std::size_t(me.nelem) * std::size_t(me.nperel);
  for (std::vector<double>* x : {&w.r, &w.z, &w.l, &w.p, &w.q, &w.best, &w.sz})
    x->assign(std::size_t(me.nglobal_p), 0.0);
  w.tu.assign(std::size_t(me.nglobal_u), 0.0);
  w.tv.assign(std::size_t(me.nglobal_v), 0.0);
  w.tw.assign(std::size_t(me.nglobal_w), 0.0);
  w.zero_u = w.tu;
  w.zero_v = w.tv;
  w.zero_w = w.tw;
  for (std::vector<double>* x : {&w.slots_u, &w.slots_v, &w.slots_w, &w.slots_p})
    x->assign(nel, 0.0);
  w.team = projection_team(me);
  w.scratch.assign(thread_share_stride(3 * std::size_t(me.nperel)) * std::size_t(w.team), 0.0);
  const auto first = [nel](const std::vector<int>& num) { return std::span(num).first(nel); };
  w.by_u.build_for(first(me.global_number_u), me.nglobal_u, me.numbering_generation);
  w.by_v.build_for(first(me.global_number_v), me.nglobal_v, me.numbering_generation);
  w.by_w.build_for(first(me.global_number_w), me.nglobal_w, me.numbering_generation);
  w.by_p.build_for(first(me.global_number_p), me.nglobal_p, me.numbering_generation);
}

// The relative weight added to the diagonal of the assembled D M^-1 D^T before its
// Cholesky factorisation: the system is singular (a constant pressure between walls and
// periodic sides, the pressure modes whose collocated gradient vanishes), and its factor
// serves the conjugate gradients as their preconditioner, which their iteration needs
// symmetric and positive only. The modes whose eigenvalue lies below it take the passes.
constexpr double kShift = 1e-10;

// With a wavenumber, D M^-1 D^T is definite: its w part, cw^2 times a mass at every row
// whose w is free, needs no shift, and those rows take none beyond kShift's least pivot.
// The rows whose w is held (on sides of prescribed velocity) still need one, and there it
// sets the factor's accuracy both ways: the pivot of such a row taken before its
// velocities is the shift alone, whose inverse the factor's rounding grows with, while
// the shift itself moves the modes that live there. On the outlet channel and the
// cylinder the first pass left 5e-7 of the residual at 1e-10 (three passes), 3e-5 at
// 1e-12, 2e-6 at 1e-7; at 1e-9 at most 5.5e-8 there and on two closed channels, with and
// without swirl: two passes everywhere.
constexpr double kHeldShift = 1e-9;

// The relative weight added to the diagonal of the assembled D M^-1 D^T before its
// incomplete factorisation, where the complete one is not kept (doubled where a pivot is not
// positive). A larger weight than the complete factor's: the incomplete factor is no
// inverse of the system anyway, and the part of a residual along the null space that its
// solve multiplies by the inverse of the weight stays far below the tolerance.
constexpr double kIncompleteShift = 1e-4;

// The preconditioner's factor for one mesh (its numberings' generation), wavenumber (cw^2:
// both component sets share it) and geometry, over the pressure unknowns whose divergence
// is held: the complete factor of the saddle point whose Schur complement is the shifted
// D M^-1 D^T where it is small enough to keep, else the incomplete Cholesky factor of
// D M^-1 D^T assembled, on its own pattern.
struct SchurFactor {
  const MeshData* mesh = nullptr;
  std::uint64_t generation = 0;
  bool axisymmetric = false;
  double cw2 = 0.0;
  std::vector<int> row_of;  ///< per pressure unknown: its row in the system, -1: none
  DirectSolver solver;      ///< the saddle point's factor, its velocity rows first
  bool factorised = false;
  int pressure_at = 0;  ///< the saddle point's first pressure row
  IncompleteCholesky incomplete;
  bool incompletely = false;
  std::vector<double> b, x;
};

// The inverse masses as the transpose takes them: zero at the velocity's Dirichlet values.
std::vector<double> effective_inverse(std::vector<double> inv, const VarNumbering& num) {
  Divergence::held_zero(inv, num);
  return inv;
}

// Per row of the system (row_of), its pressure unknown.
std::vector<int> unknowns_of_rows(const std::vector<int>& row_of, int nrows) {
  std::vector<int> unknown_of(static_cast<std::size_t>(nrows), 0);
  for (std::size_t g = 0; g < row_of.size(); ++g)
    if (row_of[g] >= 0) unknown_of[std::size_t(row_of[g])] = int(g);
  return unknown_of;
}

// The rows of a sparse matrix, assembled by the team, rows split evenly among it:
// terms(row, add) adds the row's terms by column (add(c, x), c in [0, ncols); a negative c
// adds nothing); then keep(row, c, x, put) sees the row's columns in ascending order with
// their sums, and put(c, x) stores an entry. Each row is summed in one fixed order, so the
// matrix is the same on any team.
template <class Terms, class Keep>
CsrMatrix assemble_rows(int team, int nrows, std::size_t ncols, Terms&& terms, Keep&& keep) {
  std::vector<std::vector<int>> cols(static_cast<std::size_t>(team));
  std::vector<std::vector<double>> vals(static_cast<std::size_t>(team));
  std::vector<int> length(static_cast<std::size_t>(nrows), 0);
  ThreadFailure failure;
  run_on_team(team, [&](int t, int nt) {
    failure.run([&] {
      std::vector<double> acc(ncols, 0.0);
      std::vector<char> seen(ncols, 0);
      std::vector<int> touched;
      const auto add = [&](int c, double x) {
        if (c < 0) return;
        if (!seen[std::size_t(c)]) {
          seen[std::size_t(c)] = 1;
          touched.push_back(c);
        }
        acc[std::size_t(c)] += x;
      };
      const int r0 = int(std::int64_t(nrows) * t / nt),
                r1 = int(std::int64_t(nrows) * (t + 1) / nt);
      for (int row = r0; row < r1; ++row) {
        const auto put = [&](int c, double x) {
          cols[std::size_t(t)].push_back(c);
          vals[std::size_t(t)].push_back(x);
          ++length[std::size_t(row)];
        };
        terms(row, add);
        std::ranges::sort(touched);
        for (int c : touched) {
          keep(row, c, acc[std::size_t(c)], put);
          acc[std::size_t(c)] = 0.0;
          seen[std::size_t(c)] = 0;
        }
        touched.clear();
      }
    });
  });
  failure.rethrow();
  CsrMatrix s;
  s.rowindex.assign(std::size_t(nrows) + 1, 0);
  for (int row = 0; row < nrows; ++row)
    s.rowindex[std::size_t(row) + 1] = s.rowindex[std::size_t(row)] + length[std::size_t(row)];
  for (int t = 0; t < team; ++t) {
    s.col.insert(s.col.end(), cols[std::size_t(t)].begin(), cols[std::size_t(t)].end());
    s.val.insert(s.val.end(), vals[std::size_t(t)].begin(), vals[std::size_t(t)].end());
  }
  s.settled = nrows;
  return s;
}

// The upper triangle of D M^-1 D^T over the rows of f.row_of, with the relative shift on
// its diagonal. Row P adds, over the velocity unknowns g of its divergence, D(P, g) M^-1(g)
// D(Q, g) into every Q: each row in one fixed order, rows spread over the threads (the
// rows' numbers ascend with their unknowns', so a row's columns ascend with those).
CsrMatrix assembled_schur(const Divergence& div, const ProjectionWork& w, const SchurFactor& f,
                          int nrows) {
  const MeshData& me = div.me;
  const int np = me.nperel;
  const std::span<const double> we = div.ops.we;
  // The derivatives' entries by column, beside the derivatives' own by row.
  const ElementRows cols_x = div.d.dx.transposed(), cols_y = div.d.dy.transposed();
  const std::vector<double> mu = effective_inverse(div.inv_u, me.var_bmaps.u),
                            mv = effective_inverse(div.inv_v, me.var_bmaps.v),
                            mw = effective_inverse(div.inv_w, me.var_bmaps.w);
  const std::vector<int> unknown_of = unknowns_of_rows(f.row_of, nrows);
  const auto terms = [&](int row, const auto& add_term) {
    const auto add = [&](int q, double x) { add_term(f.row_of[std::size_t(q)] < 0 ? -1 : q, x); };
    // The velocity component of numbering gnum with radius rad and inverse masses m,
    // through its derivative's entries by row and by column.
    const auto through = [&](int e, int i, double wi, const std::vector<int>& gnum,
                             std::span<const double> rad, const std::vector<double>& m,
                             const ScatterInverse& by, const ElementRows& rows,
                             const ElementRows& cols) {
      for (std::size_t k = rows.first(e, i); k < rows.last(e, i); ++k) {
        const int g = gnum[std::size_t(e) * np + rows.at[k]];
        const double mg = m[std::size_t(g)];
        if (mg == 0.0) continue;
        const double rg = Divergence::radius(rad, g);
        const double a = wi * rows.val[k] * rg * mg * rg;
        for (std::int64_t j = by.start[std::size_t(g)]; j < by.start[std::size_t(g) + 1]; ++j) {
          const std::size_t pos = std::size_t(by.pos[std::size_t(j)]);
          const std::size_t fe = pos / std::size_t(np);
          for (std::size_t kk = cols.start[pos]; kk < cols.start[pos + 1]; ++kk) {
            const std::size_t q = fe * std::size_t(np) + cols.at[kk];
            add(me.global_number_p[q], a * we[q] * cols.val[kk]);
          }
        }
      }
    };
    const int pu = unknown_of[std::size_t(row)];
    const ScatterInverse& bp = w.by_p;
    for (std::int64_t j = bp.start[std::size_t(pu)]; j < bp.start[std::size_t(pu) + 1]; ++j) {
      const std::size_t pos = std::size_t(bp.pos[std::size_t(j)]);
      const int e = int(pos / std::size_t(np)), i = int(pos % std::size_t(np));
      const double wi = we[pos];
      through(e, i, wi, me.global_number_u, div.ru, mu, w.by_u, div.d.dx, cols_x);
      through(e, i, wi, me.global_number_v, div.rv, mv, w.by_v, div.d.dy, cols_y);
      const int gw = me.global_number_w[pos];
      const double mg = mw[std::size_t(gw)];
      if (mg != 0.0) {
        const double a = wi * div.cw * mg * div.cw;
        const ScatterInverse& bw = w.by_w;
        for (std::int64_t jj = bw.start[std::size_t(gw)]; jj < bw.start[std::size_t(gw) + 1];
             ++jj) {
          const std::size_t q = std::size_t(bw.pos[std::size_t(jj)]);
          add(me.global_number_p[q], a * we[q]);
        }
      }
    }
  };
  const auto keep = [&](int row, int q, double x, const auto& put) {
    const int cq = f.row_of[std::size_t(q)];
    if (cq >= row) put(cq, cq == row ? (1.0 + kShift) * x : x);
  };
  return assemble_rows(w.team, nrows, f.row_of.size(), terms, keep);
}

// The system without its empty rows, which row_of then leaves out (-1): a pressure unknown
// whose divergence reads no velocity the projection may change (every one its lines reach
// held at a Dirichlet value, or carrying no energy) has a zero row and column, which neither
// factor takes (on the cylinder of examples/cylinder 2 of 2069 rows, and the diagonal
// served there). Its residual is the field's divergence there, which nothing can change, so
// that it is left out of the preconditioner as of the system. S being semi-definite, a zero
// diagonal entry marks such a row; its other entries are zeros and are dropped too.
CsrMatrix without_empty_rows(CsrMatrix s, std::vector<int>& row_of) {
  const int n = s.nrows();
  std::vector<int> kept_as(std::size_t(n), -1);
  int kept = 0;
  for (int r = 0; r < n; ++r) {
    const int b = s.rowindex[std::size_t(r)];
    if (b < s.rowindex[std::size_t(r) + 1] && s.col[std::size_t(b)] == r &&
        s.val[std::size_t(b)] > 0.0)
      kept_as[std::size_t(r)] = kept++;
  }
  if (kept == n) return s;
  CsrMatrix c;
  c.rowindex.assign(std::size_t(kept) + 1, 0);
  for (int r = 0; r < n; ++r) {
    const int to = kept_as[std::size_t(r)];
    if (to < 0) continue;
    for (int k = s.rowindex[std::size_t(r)]; k < s.rowindex[std::size_t(r) + 1]; ++k) {
      const int cto = kept_as[std::size_t(s.col[std::size_t(k)])];
      if (cto < 0) continue;
      c.col.push_back(cto);
      c.val.push_back(s.val[std::size_t(k)]);
    }
    c.rowindex[std::size_t(to) + 1] = c.nnz();
  }
  c.settled = kept;
  for (int& row : row_of)
    if (row >= 0) row = kept_as[std::size_t(row)];
  return c;
}

// The divergence's rows over the velocity unknowns the projection may change, and the
// diagonal of D M^-1 D^T they give, for the rows of f.row_of: row P holds D(P, g), summed
// over the element nodes of P in ascending position, at the velocity unknown's index in
// the saddle point (u's, then v's, then w's where cw is not zero); exact zeros (the two
// elements' terms of an interface node's own derivative cancel on a uniform mesh) are
// dropped. Rows spread over the threads, each in one fixed order.
struct DivergenceRows {
  CsrMatrix rows;              ///< nrows rows; columns: velocity indices
  std::vector<double> masses;  ///< M of each velocity index (the inverse of M^-1)
  std::vector<double> diag;    ///< per row: (D M^-1 D^T)(P, P)
  int first_w = 0;             ///< the first w index (u's and v's before it)
  /// Per row: its share of D M^-1 D^T through w, where every w index is read by one row
  /// alone (w_diag then not empty).
  std::vector<double> w_diag;
};

// The w indices' part of D M^-1 D^T where it is diagonal: the divergence reads w at its own
// node only (cw w), so that where each w index is read by one pressure row, eliminating the
// w unknowns first adds D(P, g)^2 M^-1(g) to that row's diagonal and nothing else. Empty
// where an index is read by two rows (numberings of w and p that differ at a node).
std::vector<double> diagonal_w_part(const DivergenceRows& dr, const std::vector<double>& inv_of) {
  const CsrMatrix& d = dr.rows;
  const int nw = int(dr.masses.size()) - dr.first_w;
  if (nw <= 0) return {};
  std::vector<int> reader(std::size_t(nw), -1);
  std::vector<double> part(std::size_t(d.nrows()), 0.0);
  for (int r = 0; r < d.nrows(); ++r)
    for (int j = d.rowindex[std::size_t(r)]; j < d.rowindex[std::size_t(r) + 1]; ++j) {
      const int c = d.col[std::size_t(j)];
      if (c < dr.first_w) continue;
      int& at = reader[std::size_t(c - dr.first_w)];
      if (at >= 0 && at != r) return {};
      at = r;
      const double a = d.val[std::size_t(j)];
      part[std::size_t(r)] += a * a * inv_of[std::size_t(c)];
    }
  return part;
}

DivergenceRows divergence_rows(const Divergence& div, const ProjectionWork& w, const SchurFactor& f,
                               int nrows) {
  const MeshData& me = div.me;
  const int np = me.nperel;
  const std::span<const double> we = div.ops.we;
  DivergenceRows out;
  // The saddle point's velocity index of every unknown M^-1 does not hold at zero.
  std::vector<double> inv_of;
  const auto index = [&](const std::vector<double>& m, bool take) {
    std::vector<int> at(m.size(), -1);
    if (!take) return at;
    for (std::size_t g = 0; g < m.size(); ++g)
      if (m[g] != 0.0) {
        at[g] = int(out.masses.size());
        out.masses.push_back(1.0 / m[g]);
        inv_of.push_back(m[g]);
      }
    return at;
  };
  const std::vector<int> iu = index(effective_inverse(div.inv_u, me.var_bmaps.u), true),
                         iv = index(effective_inverse(div.inv_v, me.var_bmaps.v), true);
  out.first_w = int(out.masses.size());
  const std::vector<int> iw = index(effective_inverse(div.inv_w, me.var_bmaps.w), div.cw != 0.0);
  const std::vector<int> unknown_of = unknowns_of_rows(f.row_of, nrows);
  out.diag.assign(std::size_t(nrows), 0.0);
  const auto terms = [&](int row, const auto& add) {
    const ScatterInverse& bp = w.by_p;
    const int pu = unknown_of[std::size_t(row)];
    for (std::int64_t j = bp.start[std::size_t(pu)]; j < bp.start[std::size_t(pu) + 1]; ++j) {
      const std::size_t pos = std::size_t(bp.pos[std::size_t(j)]);
      const int e = int(pos / std::size_t(np)), i = int(pos % std::size_t(np));
      const std::size_t off = std::size_t(e) * std::size_t(np);
      const double wi = we[pos];
      for (std::size_t k = div.d.dx.first(e, i); k < div.d.dx.last(e, i); ++k) {
        const int g = me.global_number_u[off + std::size_t(div.d.dx.at[k])];
        add(iu[std::size_t(g)], wi * div.d.dx.val[k] * Divergence::radius(div.ru, g));
      }
      for (std::size_t k = div.d.dy.first(e, i); k < div.d.dy.last(e, i); ++k) {
        const int g = me.global_number_v[off + std::size_t(div.d.dy.at[k])];
        add(iv[std::size_t(g)], wi * div.d.dy.val[k] * Divergence::radius(div.rv, g));
      }
      add(iw[std::size_t(me.global_number_w[pos])], wi * div.cw);
    }
  };
  const auto keep = [&](int row, int j, double a, const auto& put) {
    if (a == 0.0) return;
    put(j, a);
    out.diag[std::size_t(row)] += a * a * inv_of[std::size_t(j)];
  };
  out.rows = assemble_rows(w.team, nrows, out.masses.size(), terms, keep);
  out.w_diag = diagonal_w_part(out, inv_of);
  return out;
}

// The regularised saddle point [M D^T; D -E] (upper triangle) of the rows kept: the
// velocity unknowns first with their masses, then the pressure rows, E the shift's share of
// the diagonal of D M^-1 D^T. Its solve with [0; r] gives -(D M^-1 D^T + E)^-1 r in its
// pressure rows, the shifted inverse that the Cholesky factor of D M^-1 D^T would give;
// but the saddle point, ordered as one graph, leaves far less fill: a velocity node's
// divergence terms reach only the pressure nodes of its lines, where D M^-1 D^T couples a
// node to every one of the next element's lines (on the planar channel of 4 x 50 elements
// of 9 nodes, 1.65M entries against 3.76M; ordering each node's velocity and pressure as
// one, 3.61M). Rows whose divergence reads nothing (row_of then -1) are left out, as of the
// Schur system. Where the w part of D M^-1 D^T is diagonal (DivergenceRows::w_diag), the w
// unknowns are eliminated beforehand, a quarter of the system: the pressure block is then
// -max(D_w M_w^-1 D_w^T, kShift's share) at the rows whose w is free, which makes the Schur
// complement D M^-1 D^T itself there, and -kHeldShift's share at the rows whose w is held.
// The pressure pivots that an order takes before their velocities' are then those of the
// cw^2 mass rather than of a shift alone, whose inverse the factor's rounding grows with.
struct SaddlePoint {
  CsrMatrix k;
  int pressure_at = 0;  ///< the first pressure row
};

SaddlePoint saddle_point(DivergenceRows&& dr, std::vector<int>& row_of) {
  const int nrows = dr.rows.nrows();
  std::vector<int> kept_as(std::size_t(nrows), -1);
  int kept = 0;
  for (int r = 0; r < nrows; ++r)
    if (dr.diag[std::size_t(r)] > 0.0) kept_as[std::size_t(r)] = kept++;
  const bool eliminated = !dr.w_diag.empty();
  const int nv = eliminated ? dr.first_w : int(dr.masses.size());
  SaddlePoint sp;
  sp.pressure_at = nv;
  CsrMatrix& k = sp.k;
  // D^T by rows of the velocity unknowns, the kept pressure rows ascending in each.
  std::vector<int> start(std::size_t(nv) + 1, 0);
  const CsrMatrix& d = dr.rows;
  for (int r = 0; r < nrows; ++r)
    if (kept_as[std::size_t(r)] >= 0)
      for (int j = d.rowindex[std::size_t(r)]; j < d.rowindex[std::size_t(r) + 1]; ++j)
        if (d.col[std::size_t(j)] < nv) ++start[std::size_t(d.col[std::size_t(j)]) + 1];
  k.rowindex.assign(std::size_t(nv + kept) + 1, 0);
  for (int j = 0; j < nv; ++j)
    k.rowindex[std::size_t(j) + 1] = k.rowindex[std::size_t(j)] + 1 + start[std::size_t(j) + 1];
  for (int r = 0; r < kept; ++r)
    k.rowindex[std::size_t(nv + r) + 1] = k.rowindex[std::size_t(nv + r)] + 1;
  k.col.resize(std::size_t(k.rowindex.back()));
  k.val.resize(k.col.size());
  std::vector<int> at(k.rowindex.begin(), k.rowindex.begin() + nv);
  for (int j = 0; j < nv; ++j) {
    k.col[std::size_t(at[std::size_t(j)])] = j;
    k.val[std::size_t(at[std::size_t(j)]++)] = dr.masses[std::size_t(j)];
  }
  for (int r = 0; r < nrows; ++r) {
    const int to = kept_as[std::size_t(r)];
    if (to < 0) continue;
    for (int j = d.rowindex[std::size_t(r)]; j < d.rowindex[std::size_t(r) + 1]; ++j) {
      if (d.col[std::size_t(j)] >= nv) continue;
      const std::size_t q = std::size_t(at[std::size_t(d.col[std::size_t(j)])]++);
      k.col[q] = nv + to;
      k.val[q] = d.val[std::size_t(j)];
    }
    const std::size_t q = std::size_t(k.rowindex[std::size_t(nv + to)]);
    k.col[q] = nv + to;
    const double wd = eliminated ? dr.w_diag[std::size_t(r)] : 0.0;
    const double shift = eliminated && wd == 0.0 ? kHeldShift : kShift;
    k.val[q] = -std::max(wd, shift * dr.diag[std::size_t(r)]);
  }
  k.settled = nv + kept;
  dr = {};
  for (int& row : row_of)
    if (row >= 0) row = kept_as[std::size_t(row)];
  return sp;
}

}  // namespace

// The factors of a run's projections: one per wavenumber, for the numberings of one init.
struct SolenoidalFactors {
  SolenoidalFactorCap cap;
  std::vector<std::unique_ptr<SchurFactor>> factors;
};

std::shared_ptr<SolenoidalFactors> make_solenoidal_factors(SolenoidalFactorCap cap) {
  auto kept = std::make_shared<SolenoidalFactors>();
  kept->cap = cap;
  return kept;
}

void give_up_fallback_factors(SolenoidalFactors& factors) {
  std::erase_if(factors.factors, [](const std::unique_ptr<SchurFactor>& f) {
    return f->factorised && f->solver.ordering_fell_back();
  });
}

std::int64_t solenoidal_factor_entries(const SolenoidalFactors& factors) {
  std::int64_t n = 0;
  for (const std::unique_ptr<SchurFactor>& f : factors.factors)
    n += f->factorised ? f->solver.factor_nnz() : f->incompletely ? f->incomplete.entries() : 0;
  return n;
}

namespace {

// The most entries the complete factor may hold: the cap's per element node (a 2D mesh's
// factor holds some hundreds), and values filling at most an eighth of the memory the run
// may hold.
std::int64_t most_factor_entries(const MeshData& me, const SolenoidalFactorCap& cap) {
  const std::int64_t memory = std::int64_t(machine_memory_bytes());
  return std::min<std::int64_t>(cap.complete_per_node * std::int64_t(me.nelemental), memory / 64);
}

// The factor of D M^-1 D^T for this divergence, from `kept` when it holds it, else made
// (and kept there): a factor of an older generation of the numberings, or of another mesh,
// is given up.
SchurFactor& schur_factor(const Divergence& div, const ProjectionWork& w, bool axi,
                          SolenoidalFactors& kept) {
  const MeshData& me = div.me;
  const double cw2 = div.cw * div.cw;
  std::erase_if(kept.factors, [&](const std::unique_ptr<SchurFactor>& f) {
    return f->mesh != &me || f->generation != me.numbering_generation;
  });
  for (const std::unique_ptr<SchurFactor>& f : kept.factors)
    if (f->axisymmetric == axi && f->cw2 == cw2 && f->row_of.size() == std::size_t(me.nglobal_p))
      return *f;
  auto f = std::make_unique<SchurFactor>();
  f->mesh = &me;
  f->generation = me.numbering_generation;
  f->axisymmetric = axi;
  f->cw2 = cw2;
  f->row_of.assign(std::size_t(me.nglobal_p), -1);
  int nrows = 0;
  const VarNumbering& pn = me.var_bmaps.p;
  for (int g = 0; g < me.nglobal_p; ++g) {
    const bool held = g >= std::max(pn.nhomog, 0) && g < pn.nbndry;
    const bool free = div.free_rows.empty() || div.free_rows[std::size_t(g)];
    if (!held && free) f->row_of[std::size_t(g)] = nrows++;
  }
  const std::vector<int> rows_held = f->row_of;
  SaddlePoint sp = saddle_point(divergence_rows(div, w, *f, nrows), f->row_of);
  f->pressure_at = sp.pressure_at;
  const int error =
      prep_quasi_definite_quiet(f->solver, std::move(sp.k), 1, most_factor_entries(me, kept.cap));
  sp = {};
  // Memory that runs out costs the command, as anywhere else; a system whose factor would
  // be too large, or whose factorisation meets a zero pivot, takes the incomplete factor
  // of D M^-1 D^T, and the diagonal where that breaks down too.
  if (error == kDirectSolverMemory) throw std::bad_alloc();
  f->factorised = error == 0;
  if (!f->factorised) {
    f->row_of = rows_held;
    CsrMatrix s = without_empty_rows(assembled_schur(div, w, *f, nrows), f->row_of);
    nrows = s.nrows();
    if (kept.cap.incomplete)
      f->incompletely = f->incomplete.factorise(std::move(s), kIncompleteShift);
  }
  const std::size_t n = f->factorised ? std::size_t(f->solver.n()) : std::size_t(nrows);
  f->b.assign(n, 0.0);
  f->x.assign(n, 0.0);
  kept.factors.push_back(std::move(f));
  return *kept.factors.back();
}

// The preconditioner of the iteration, C S C with C = (S + E)^-1, S = D M^-1 D^T, by the
// saddle point's factor: the iteration then ends in a few passes where the element sums of the
// diagonal took thousands. C alone would do on the fields' divergence, but it multiplies
// the part of a residual along the null space of S, which rounding puts there, by the
// inverse of the shift: near the tolerance (and on fields already free of divergence)
// that part then outweighed the rest, and the iteration stalled above its tolerance. S
// removes it before the second solve. Where the complete factor is not kept, the solve by
// the incomplete factor serves alone (its larger shift keeps that part small): some 300
// passes on a channel of 20 x 10 elements (its complete factor refused) where the diagonal
// takes 1443, the complete factor 2 or 3, and the solve of the pressure system 735 (D M^-1
// D^T is close to the pressure Laplacian on smooth fields, not on those varying at the
// element scale). Where it breaks down, the element sums of the diagonal serve. The rows
// the iteration leaves at zero stay so.
class Preconditioner {
 public:
  Preconditioner(const Divergence& div, const ProjectionWork& w, bool axi, SolenoidalFactors& kept)
      : factor_(schur_factor(div, w, axi, kept)) {
    if (!factor_.factorised && !factor_.incompletely) {
      inv_diag_ = div.diagonal();
      for (double& x : inv_diag_) x = x > 0.0 ? 1.0 / x : 0.0;
    }
  }

  void apply(const std::vector<double>& r, std::vector<double>& z, const Divergence& div,
             ProjectionWork& w) {
    if (factor_.incompletely) {
      solve(r, z);
      return;
    }
    if (!factor_.factorised) {
      for (std::size_t i = 0; i < r.size(); ++i) z[i] = inv_diag_[i] * r[i];
      return;
    }
    solve(r, z);
    div.transposed(z, w.tu, w.tv, w.tw);
    div.apply(w.tu, w.tv, w.tw, w.sz);
    solve(w.sz, z);
  }

  void solve(const std::vector<double>& r, std::vector<double>& z) {
    const std::vector<int>& row = factor_.row_of;
    const std::size_t at = factor_.factorised ? std::size_t(factor_.pressure_at) : 0;
    for (std::size_t i = 0; i < r.size(); ++i)
      if (row[i] >= 0) factor_.b[at + std::size_t(row[i])] = r[i];
    if (factor_.incompletely)
      factor_.incomplete.solve(factor_.b, factor_.x);
    else if (factor_.solver.solve(factor_.b, factor_.x) != 0)
      std::ranges::fill(factor_.x, 0.0);
    // The saddle point's pressure rows hold -(S + E)^-1 r.
    const double sign = factor_.factorised ? -1.0 : 1.0;
    for (std::size_t i = 0; i < z.size(); ++i)
      z[i] = row[i] >= 0 ? sign * factor_.x[at + std::size_t(row[i])] : 0.0;
  }

 private:
  SchurFactor& factor_;
  std::vector<double> inv_diag_;
};

// One component set's projection (its levels u, v, w; cw as in Divergence).
SolenoidalProjection project_set(const RunState& state, const MeshSolve& mesh_solve, int k,
                                 const ElementDerivatives& d, PertLevels& lu, PertLevels& lv,
                                 PertLevels& lw, double cw, int most_passes, ProjectionWork& w,
                                 SolenoidalFactors& kept) {
  const MeshData& me = mesh_solve.mesh;
  const SolverPrep& sp = mesh_solve.solver;
  const RadialArrays& ra = mesh_solve.ops.radial;
  const bool axi = state.axisymmetric;
  const VarBmaps& vb = me.var_bmaps;
  // An axisymmetric v is held on the sides r = const at every wavenumber (solved by itself
  // at 0, through the held solve of v and w at the others).
  const HeldUnknowns hu = unknowns_held_on_sides(vb.u, axi, false, true),
                     hv = unknowns_held_on_sides(vb.v, axi, true, true),
                     hw = unknowns_held_on_sides(vb.w, axi, false, true);
  const Divergence div{me,
                       mesh_solve.ops,
                       d,
                       cw,
                       axi ? CSpan(ra.radius_u) : CSpan(),
                       axi ? CSpan(ra.radius_v) : CSpan(),
                       held_out(inverse_masses(me, mesh_solve.ops, axi, me.global_number_u,
                                               me.nglobal_u, sp.inv_mg_u, ra.radial_mask_u),
                                hu),
                       held_out(inverse_masses(me, mesh_solve.ops, axi, me.global_number_v,
                                               me.nglobal_v, sp.inv_mg_v, ra.radial_mask_v),
                                hv),
                       held_out(inverse_masses(me, mesh_solve.ops, axi, me.global_number_w,
                                               me.nglobal_w, sp.inv_mg_w, ra.radial_mask_w),
                                hw),
                       axis_free_rows(me, axi, cw),
                       w};
  const Span u = lu.g[3].col(k), v = lv.g[3].col(k), wv = lw.g[3].col(k);
  clear_held(u, hu);
  clear_held(v, hv);
  clear_held(wv, hw);
  std::vector<double>& r = w.r;
  // The size of the divergence's terms before they cancel: a residual at 1e-13 of it is at
  // the rounding of the divergence, however small the divergence itself is.
  double terms = 0.0;
  for (int part = 0; part < 3; ++part) {
    div.apply(part == 0 ? CSpan(u) : CSpan(w.zero_u), part == 1 ? CSpan(v) : CSpan(w.zero_v),
              part == 2 ? CSpan(wv) : CSpan(w.zero_w), r);
    terms = std::max(terms, dot(r, r));
  }
  div.apply(u, v, wv, r);
  // Preconditioned conjugate gradients on D M^-1 D^T l = D x from l = 0 (the rows the
  // preconditioner does not reach, Dirichlet values of the pressure, stay zero).
  Preconditioner precond(div, w, axi, kept);
  const double r0 = dot(r, r), stop = kSolenoidalTol * kSolenoidalTol * r0;
  std::vector<double>&l = w.l, &z = w.z, &p = w.p, &q = w.q, &best = w.best;
  std::ranges::fill(l, 0.0);
  double rr = dot(r, r), rz = 0.0;
  if (rr > stop && rr > 0.0) {
    precond.apply(r, z, div, w);
    std::ranges::copy(z, p.begin());
    rz = dot(r, z);
  }
  int passes = 0;
  const int most = most_passes > 0 ? most_passes : 10 * std::max(me.nglobal_p, 1);
  // A field nearly free of divergence can ask for a residual below what rounding of its
  // divergence allows; past that floor the iteration has only rounding to work on, whose
  // part along the null space of D M^-1 D^T (a constant pressure between walls and periodic
  // sides) it cannot reduce: l then grows along that space without bound and D^T l, in
  // rounding, puts back a divergence larger than the one removed. The best iterate is kept
  // and the iteration ends once its residual has grown well past that best.
  std::ranges::copy(l, best.begin());
  double best_rr = rr;
  while (rr > stop && rr > 0.0 && passes < most) {
    div.transposed(p, w.tu, w.tv, w.tw);
    div.apply(w.tu, w.tv, w.tw, q);
    const double pq = dot(p, q);
    if (!(pq > 0.0)) break;
    const double alpha = rz / pq;
    for (std::size_t i = 0; i < l.size(); ++i) l[i] += alpha * p[i];
    for (std::size_t i = 0; i < r.size(); ++i) r[i] -= alpha * q[i];
    rr = dot(r, r);
    ++passes;
    if (rr < best_rr) {
      best_rr = rr;
      std::ranges::copy(l, best.begin());
    } else if (rr > kDrift * best_rr) {
      break;
    }
    // The next direction only for a next pass: its solve would be the last pass's largest
    // cost.
    if (!(rr > stop && rr > 0.0 && passes < most)) break;
    precond.apply(r, z, div, w);
    const double rz_new = dot(r, z);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = z[i] + (rz_new / rz) * p[i];
    rz = rz_new;
  }
  div.transposed(best, w.tu, w.tv, w.tw);
  const auto take = [&](PertLevels& c, const std::vector<double>& t) {
    const Span x = c.g[3].col(k);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] -= t[i];
    for (int lev = 0; lev < 3; ++lev) std::ranges::copy(x, c.g[std::size_t(lev)].col(k).begin());
  };
  take(lu, w.tu);
  take(lv, w.tv);
  take(lw, w.tw);
  const double tol2 = kSolenoidalTol * kSolenoidalTol;
  SolenoidalProjection res;
  res.passes = passes;
  res.short_of_tol = best_rr > stop && best_rr > tol2 * terms;
  res.residual = best_rr > 0.0 && r0 > 0.0 ? std::sqrt(best_rr / r0) : 0.0;
  return res;
}

}  // namespace

SolenoidalProjection project_solenoidal(const RunState& state, const MeshSolve& mesh_solve,
                                        PertFields& pert, int k, const ElementDerivatives& d,
                                        int most_passes, SolenoidalFactors* factors) {
  PertFields& pf = pert;
  const double m = pf.floq_modes[std::size_t(k - 1)];
  SolenoidalFactors own;
  SolenoidalFactors& kept = factors != nullptr ? *factors : own;
  ProjectionWork work;
  size_work(work, mesh_solve.mesh);
  SolenoidalProjection res =
      project_set(state, mesh_solve, k, d, pf.up, pf.vp, pf.wp_imag, -m, most_passes, work, kept);
  // With swirl, the second set (Im u, Im v, Re w): i m w contributes +m Re w to Im div.
  if (state.wvel_active) {
    const SolenoidalProjection second = project_set(state, mesh_solve, k, d, pf.up_imag, pf.vp_imag,
                                                    pf.wp, m, most_passes, work, kept);
    res.passes += second.passes;
    res.short_of_tol = res.short_of_tol || second.short_of_tol;
    res.residual = std::max(res.residual, second.residual);
  }
  return res;
}

}  // namespace dorun
