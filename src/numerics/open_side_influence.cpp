// SPDX-License-Identifier: GPL-2.0-or-later
#include "numerics/open_side_influence.hpp"

#include <algorithm>
#include <cmath>

#include "numerics/dense_inverse.hpp"
#include "numerics/element_kernels.hpp"

namespace dorun {

DORUN_AVX2_CLONES void dense_apply(const double* m, std::size_t nr, std::size_t nc, const double* x,
                                   double* __restrict y) {
  for (std::size_t i = 0; i < nr; ++i) y[i] = 0.0;
  for (std::size_t j = 0; j < nc; ++j) {
    const double d = x[j];
    const double* col = m + j * nr;
    for (std::size_t i = 0; i < nr; ++i) y[i] += col[i] * d;
  }
}

void open_side_element_unknowns(std::span<const int> elems, std::size_t np,
                                std::span<const int> numbering, std::vector<int>& out) {
  out.clear();
  for (int e : elems)
    for (std::size_t l = 0; l < np; ++l) out.push_back(numbering[std::size_t(e) * np + l]);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

bool invert_open_side_fix(std::size_t nq, std::vector<double>& fix) {
  if (lapack_matrix_invert_if_conditioned(int(nq), fix, kOpenSideMinRcond)) return true;
  fix.clear();
  return false;
}

bool make_open_side_influences(std::span<const int> elems, std::size_t np,
                               std::span<OpenSideInfluencePart> parts,
                               const std::function<void()>& pass) {
  std::vector<OpenSideInfluencePassPart<double>> of(parts.size());
  for (std::size_t a = 0; a < parts.size(); ++a) {
    const OpenSideInfluencePart& p = parts[a];
    OpenSideInfluence& x = *p.out;
    OpenSideInfluencePassPart<double>& o = of[a];
    for (std::size_t k = 0; k < 4; ++k) {
      x.local[k].clear();
      if (!p.level[k].empty()) {
        open_side_element_unknowns(elems, np, p.numbering[k], x.local[k]);
        o.level[k] = p.level[k].data();
      }
    }
    o.out = &x;
    o.q = p.q;
    o.local = &x.local;
    o.level_q = p.level_q;
  }
  return make_open_side_influences_of<double>(
      std::span<const OpenSideInfluencePassPart<double>>(of), pass,
      [](int, double v) { return v; });
}

}  // namespace dorun
