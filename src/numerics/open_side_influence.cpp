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

void invert_open_side_fix(std::size_t nq, std::vector<double>& fix) {
  lapack_matrix_invert(int(nq), fix, "open-side influence");
}

void make_open_side_influences(std::span<const int> elems, std::size_t np,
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
  make_open_side_influences_of<double>(std::span<const OpenSideInfluencePassPart<double>>(of), pass,
                                       [](int, double v) { return v; });
}

void add_open_side_fixed_point(const OpenSideInfluence& x, std::span<const double> qa,
                               std::span<double> qn, const std::array<std::span<double>, 4>& level,
                               OpenSideFixWork& w) {
  const std::size_t nq = qa.size();
  w.dq.resize(nq);
  for (std::size_t i = 0; i < nq; ++i) qn[i] = qn[i] - qa[i];
  dense_apply(x.fix.data(), nq, nq, qn.data(), w.dq.data());
  for (std::size_t k = 0; k < 4; ++k) {
    const std::vector<int>& li = x.local[k];
    const std::size_t nl = li.size();
    if (nl == 0) continue;
    w.sum.resize(nl);
    dense_apply(x.change[k].data(), nl, nq, w.dq.data(), w.sum.data());
    const std::span<double> v = level[k];
    for (std::size_t i = 0; i < nl; ++i) v[std::size_t(li[i])] += w.sum[i];
  }
}

void open_side_fixed_point_transposed(const OpenSideInfluence& x,
                                      const std::array<std::span<const double>, 4>& y,
                                      const std::array<std::span<const double>, 4>& inv_mass,
                                      OpenSideFixWork& w, std::vector<double>& g) {
  const std::size_t nq = std::size_t(std::lround(std::sqrt(double(x.fix.size()))));
  w.dq.assign(nq, 0.0);
  for (std::size_t k = 0; k < 4; ++k) {
    const std::vector<int>& li = x.local[k];
    const std::size_t nl = li.size();
    if (nl == 0 || y[k].empty()) continue;
    w.sum.resize(nl);
    for (std::size_t i = 0; i < nl; ++i)
      w.sum[i] = y[k][std::size_t(li[i])] / inv_mass[k][std::size_t(li[i])];
    for (std::size_t j = 0; j < nq; ++j) {
      const double* col = x.change[k].data() + j * nl;
      double s = 0.0;
      for (std::size_t i = 0; i < nl; ++i) s += col[i] * w.sum[i];
      w.dq[j] += s;
    }
  }
  g.assign(nq, 0.0);
  for (std::size_t i = 0; i < nq; ++i) {
    const double* col = x.fix.data() + i * nq;
    double s = 0.0;
    for (std::size_t j = 0; j < nq; ++j) s += col[j] * w.dq[j];
    g[i] = s;
  }
}

}  // namespace dorun
