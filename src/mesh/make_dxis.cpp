// SPDX-License-Identifier: GPL-2.0-or-later
// Parametric derivative matrices.
#include "mesh/make_dxis.hpp"

#include <cmath>
#include <vector>

#include "mesh/mesh_data.hpp"
#include "numerics/csr_matrix.hpp"

namespace dorun {
namespace {

// The system's zero tolerance is the single-precision constant 1e-11.
const double kZeroTol = double(1e-11f);

// Work rows of one build, reused for every row so that the build allocates once.
struct RowWork {
  std::vector<double> vals, vals_out;
  std::vector<int> cols;
};

// Sets row `node` of `a`: the derivative along tensor axis `axis` (0 = p, 1 = q, 2 = r).
void row_step(CsrMatrix& a, const MeshData& mesh, int node, int axis, RowWork& w) {
  const int n = mesh.nqdpts;
  const ElemNumMap& map = mesh.elem_num_map;
  int idx[3] = {mesh.local_sort_p[node], mesh.local_sort_q[node], mesh.local_sort_r[node]};
  const int s = idx[axis];
  std::fill(w.vals.begin(), w.vals.end(), 0.0);
  for (int k = 0; k < n; ++k) {
    idx[axis] = k;
    w.vals[map(idx[0], idx[1], idx[2])] = mesh.dij[static_cast<std::size_t>(s) * n + k];
  }
  w.cols.clear();
  w.vals_out.clear();
  for (int m = 0; m < mesh.nperel; ++m)
    if (std::abs(w.vals[m]) > kZeroTol) {
      w.cols.push_back(m);
      w.vals_out.push_back(w.vals[m]);
    }
  set_row_csr(a, node, w.cols, w.vals_out);
}

}  // namespace

void make_dxis(MeshData& mesh) {
  const int nperel = mesh.nperel;
  const int ndir = mesh.ndimension == 3 ? 3 : 2;
  CsrMatrix* const dxi[3] = {&mesh.dxi1_csr, &mesh.dxi2_csr, &mesh.dxi3_csr};
  // xi1 runs along the second tensor index, xi2 along the first, xi3 along the third.
  const int axis_of[3] = {1, 0, 2};
  for (CsrMatrix* a : dxi) flush_csr(*a);
  RowWork work;
  work.vals.assign(nperel, 0.0);
  work.cols.reserve(mesh.nqdpts);
  work.vals_out.reserve(mesh.nqdpts);
  for (int dir = 0; dir < ndir; ++dir) {
    init_csr(*dxi[dir], nperel, mesh.nqdpts * nperel);
    for (int node = 0; node < nperel; ++node) row_step(*dxi[dir], mesh, node, axis_of[dir], work);
    trim_csr(*dxi[dir]);
  }
}

}  // namespace dorun
