// Static condensation solves for real and complex fields (see static_condensation.hpp).
#include "numerics/static_condensation.hpp"

#include <omp.h>

#include <Eigen/Core>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

#include "core/fatal.hpp"

namespace dorun {

namespace {

using MatMap = Eigen::Map<const Eigen::MatrixXd>;
using VecMap = Eigen::Map<Eigen::VectorXd>;
using ConstVecMap = Eigen::Map<const Eigen::VectorXd>;

// Grows a work vector only when it is too short: steady-state solves allocate nothing.
void ensure(std::vector<double>& v, std::size_t n) {
  if (v.size() < n) v.resize(n);
}

[[noreturn]] void refuse(const std::string& why) {
  std::fflush(stdout);
  fatal_report(std::cout, "Static condensation solve: " + why);
}

void check_sizes(const StatCondSizes& s, const DirectSolver& handle, std::span<const double> rhs,
                 std::span<const double> soln, std::span<const int> loc_bmap,
                 const ElementBlocksView& blk) {
  const std::size_t ni = std::size_t(s.niperel);
  const std::size_t nb = std::size_t(s.nbperel);
  const std::size_t ne = std::size_t(s.nelem);
  if (s.nbndry_glbl != s.nmh + s.nmd ||
      std::int64_t(s.nglbl) != std::int64_t(s.nbndry_glbl) + std::int64_t(ne * ni) ||
      rhs.size() < std::size_t(s.nglbl) || soln.size() < std::size_t(s.nglbl) ||
      loc_bmap.size() < ne * nb) {
    refuse("inconsistent field sizes");
  }
  if (!handle.ready() || (handle.n() != s.nmh && handle.n() != s.nmh + 1)) {
    refuse("the boundary system is not factorised for this field");
  }
  if (ni > 0 && (blk.invle_i.size() < ni * ni * ne || blk.lc_invli.size() < nb * ni * ne ||
                 blk.invli_lct.size() < ni * nb * ne)) {
    refuse("element blocks missing");
  }
}

// g = f_B - sum_e P_e^T LC_INVLI_e f_I,e into work.glbl_rhs_prdct; copies the interior
// right-hand sides into work.rhs_inner. On one thread the element products add straight
// into g. On several, each element's product goes to its own slots and every boundary
// unknown then sums its slots in ascending position: the serial order, so the same bits
// on any number of threads.
void condense_rhs(std::span<const double> rhs, const StatCondSizes& s, const ElementBlocksView& blk,
                  std::span<const int> loc_bmap, bool parallel, StatCondWork& work) {
  const std::size_t nbg = std::size_t(s.nbndry_glbl);
  double* g = work.glbl_rhs_prdct.data();
  std::fill(g, g + nbg, 0.0);
  const int ni = s.niperel;
  const int nb = s.nbperel;
  if (ni >= 1) {
    const std::size_t nbe = std::size_t(nb);
    const int team = parallel ? element_team(std::int64_t(s.nelem) * (nb + ni)) : 1;
    auto element = [&](int e, double* prod) {
      const std::size_t ie = std::size_t(e) * std::size_t(ni);
      std::copy_n(rhs.data() + nbg + ie, ni, work.rhs_inner.data() + ie);
      const MatMap lc(blk.lc_invli.data() + std::size_t(e) * nbe * std::size_t(ni), nb, ni);
      VecMap(prod, nb).noalias() = lc * ConstVecMap(work.rhs_inner.data() + ie, ni);
    };
    if (team == 1) {
      ensure(work.scratch, nbe);
      for (int e = 0; e < s.nelem; ++e) {
        element(e, work.scratch.data());
        const int* map = loc_bmap.data() + std::size_t(e) * nbe;
        for (int k = 0; k < nb; ++k) g[map[k]] += work.scratch[k];
      }
    } else {
      const std::size_t nslots = std::size_t(s.nelem) * nbe;
      ensure(work.partial, nslots);
      work.bndry_inverse.build_for(loc_bmap.first(nslots), int(nbg));
      const int ng = int(nbg);
#pragma omp parallel num_threads(team)
      {
#pragma omp for schedule(static)
        for (int e = 0; e < s.nelem; ++e) element(e, work.partial.data() + std::size_t(e) * nbe);
#pragma omp for schedule(static)
        for (int i = 0; i < ng; ++i)
          work.bndry_inverse.gather_add(std::span<const double>(work.partial.data(), nslots),
                                        std::span<double>(g, nbg), {}, i, i + 1);
      }
    }
  }
  for (std::size_t i = 0; i < nbg; ++i) g[i] = rhs[i] - g[i];
}

// u_I,e = INVLE_I_e f_I,e - INVLI_LCT_e P_e u_B for every element.
void recover_interiors(std::span<double> soln, const StatCondSizes& s, const ElementBlocksView& blk,
                       std::span<const int> loc_bmap, bool parallel, StatCondWork& work) {
  const int ni = s.niperel;
  const int nb = s.nbperel;
  if (ni < 1) return;
  const std::size_t nbg = std::size_t(s.nbndry_glbl);
  const int team = parallel ? element_team(std::int64_t(s.nelem) * (nb + ni)) : 1;
  // Every thread's vectors start at the same offset modulo 64 bytes: the vectorised
  // symmetric product groups its sums by the alignment of its result, so this keeps the
  // round-off the same on every thread.
  const std::size_t stride = (std::size_t(nb + ni) + 7) / 8 * 8;
  ensure(work.scratch, std::size_t(team) * stride);
#pragma omp parallel num_threads(team) if (team > 1)
  {
    const std::size_t tid = std::size_t(omp_get_thread_num());
    double* base = work.scratch.data() + tid * stride;
    VecMap ub(base, nb);
    VecMap ui(base + nb, ni);
#pragma omp for schedule(static)
    for (int e = 0; e < s.nelem; ++e) {
      const std::size_t ie = std::size_t(e) * std::size_t(ni);
      const MatMap inv(blk.invle_i.data() + std::size_t(e) * std::size_t(ni) * std::size_t(ni), ni,
                       ni);
      ui.noalias() =
          inv.selfadjointView<Eigen::Upper>() * ConstVecMap(work.rhs_inner.data() + ie, ni);
      const int* map = loc_bmap.data() + std::size_t(e) * std::size_t(nb);
      for (int k = 0; k < nb; ++k) ub[k] = soln[std::size_t(map[k])];
      const MatMap lct(blk.invli_lct.data() + std::size_t(e) * std::size_t(ni) * std::size_t(nb),
                       ni, nb);
      ui.noalias() -= lct * ub;
      std::copy_n(ui.data(), ni, soln.data() + nbg + ie);
    }
  }
}

}  // namespace

void stat_cond_real(std::span<const double> vect_glbl_rhs, std::span<double> vect_glbl_soln,
                    const StatCondSizes& sizes, DirectSolver& handle, const CsrMatrix& ahd,
                    const ElementBlocksView& blocks, std::span<const int> loc_bmap,
                    double& time_solve, bool elem_loop_parallel, StatCondWork& work) {
  check_sizes(sizes, handle, vect_glbl_rhs, vect_glbl_soln, loc_bmap, blocks);
  const std::size_t nmh = std::size_t(sizes.nmh);
  const std::size_t nmd = std::size_t(sizes.nmd);
  const std::size_t n = std::size_t(handle.n());
  ensure(work.rhs_inner, std::size_t(sizes.nelem) * std::size_t(sizes.niperel));
  ensure(work.glbl_rhs_prdct, std::size_t(sizes.nbndry_glbl));
  ensure(work.rhs_bndry_h, nmh + 1);
  ensure(work.soln_bndry, nmh + 1);
  ensure(work.soln_d, nmd);

  condense_rhs(vect_glbl_rhs, sizes, blocks, loc_bmap, elem_loop_parallel, work);

  // r = g_H - A_HD u_D; the bordering row of a bordered system gets 0.
  double* r = work.rhs_bndry_h.data();
  if (nmd != 0) {
    std::copy_n(vect_glbl_soln.data() + nmh, nmd, work.soln_d.data());
    matmul_csr_vect(ahd, std::span<const double>(work.soln_d.data(), nmd), int(nmh),
                    std::span<double>(r, nmh));
    for (std::size_t i = 0; i < nmh; ++i) r[i] = work.glbl_rhs_prdct[i] - r[i];
  } else {
    std::copy_n(work.glbl_rhs_prdct.data(), nmh, r);
  }
  r[nmh] = 0.0;

  const double t0 = omp_get_wtime();
  const int error =
      handle.solve(std::span<const double>(r, n), std::span<double>(work.soln_bndry.data(), n));
  const double dt = omp_get_wtime() - t0;
#pragma omp atomic update
  time_solve += dt;
  if (error != 0) {
    // A failed solve must never leave unset values in a field.
    pardiso_err_msg(error, false, nullptr, handle.library());
    refuse("the sparse direct solve failed");
  }
  std::copy_n(work.soln_bndry.data(), nmh, vect_glbl_soln.data());

  recover_interiors(vect_glbl_soln, sizes, blocks, loc_bmap, elem_loop_parallel, work);
}

void stat_cond_complex(std::span<const std::complex<double>> vect_glbl_rhs,
                       std::span<std::complex<double>> vect_glbl_soln, const StatCondSizes& sizes,
                       DirectSolver& handle, const CsrMatrix& ahd, const ElementBlocksView& blocks,
                       std::span<const int> loc_bmap, double& time_solve, StatCondWork& work) {
  const std::size_t ng = std::size_t(std::max(sizes.nglbl, 0));
  if (vect_glbl_rhs.size() < ng || vect_glbl_soln.size() < ng) refuse("inconsistent field sizes");
  ensure(work.part_rhs, ng);
  ensure(work.part_soln, ng);
  const std::span<const double> prhs(work.part_rhs.data(), ng);
  const std::span<double> psoln(work.part_soln.data(), ng);
  // The operators are real: the complex solve is the real solve of the real parts and
  // then of the imaginary parts, with the same factorisation.
  for (int part = 0; part < 2; ++part) {
    for (std::size_t i = 0; i < ng; ++i) {
      work.part_rhs[i] = part == 0 ? vect_glbl_rhs[i].real() : vect_glbl_rhs[i].imag();
      work.part_soln[i] = part == 0 ? vect_glbl_soln[i].real() : vect_glbl_soln[i].imag();
    }
    stat_cond_real(prhs, psoln, sizes, handle, ahd, blocks, loc_bmap, time_solve, false, work);
    for (std::size_t i = 0; i < ng; ++i) {
      if (part == 0) {
        vect_glbl_soln[i].real(work.part_soln[i]);
      } else {
        vect_glbl_soln[i].imag(work.part_soln[i]);
      }
    }
  }
}

}  // namespace dorun
