// SPDX-License-Identifier: GPL-2.0-or-later
#include "timeint/open_side_fixed_point.hpp"

#include <algorithm>

#include "mesh/mesh_data.hpp"
#include "numerics/element_kernels.hpp"

namespace dorun {

void open_side_unknowns(const MeshData& mesh, std::span<const int> elems, bool with_w,
                        std::array<std::vector<int>, 4>& local) {
  const std::vector<int>* gn[4] = {&mesh.global_number_u, &mesh.global_number_v,
                                   &mesh.global_number_w, &mesh.global_number_p};
  for (std::size_t k = 0; k < 4; ++k) {
    local[k].clear();
    if (k != 2 || with_w)
      open_side_element_unknowns(elems, std::size_t(mesh.nperel), *gn[k], local[k]);
  }
}

// A complex x: the real and imaginary parts of y summed as real ones into `planar` (re
// then im), in ascending j, four columns of m at a time (the matrix is read once).
DORUN_AVX2_CLONES void dense_apply(const double* m, std::size_t nr, std::size_t nc,
                                   const std::complex<double>* x,
                                   std::complex<double>* __restrict y, double* __restrict planar) {
  const double* xr = reinterpret_cast<const double*>(x);
  double* __restrict re = planar;
  double* __restrict im = planar + nr;
  for (std::size_t i = 0; i < nr; ++i) re[i] = im[i] = 0.0;
  std::size_t j = 0;
  for (; j + 4 <= nc; j += 4) {
    const double* a = xr + 2 * j;
    const double *c0 = m + j * nr, *c1 = c0 + nr, *c2 = c1 + nr, *c3 = c2 + nr;
    for (std::size_t i = 0; i < nr; ++i) {
      re[i] = (((re[i] + c0[i] * a[0]) + c1[i] * a[2]) + c2[i] * a[4]) + c3[i] * a[6];
      im[i] = (((im[i] + c0[i] * a[1]) + c1[i] * a[3]) + c2[i] * a[5]) + c3[i] * a[7];
    }
  }
  for (; j < nc; ++j) {
    const double a = xr[2 * j], b = xr[2 * j + 1];
    const double* col = m + j * nr;
    for (std::size_t i = 0; i < nr; ++i) {
      re[i] += col[i] * a;
      im[i] += col[i] * b;
    }
  }
  for (std::size_t i = 0; i < nr; ++i) y[i] = std::complex<double>(re[i], im[i]);
}

}  // namespace dorun
