// SPDX-License-Identifier: GPL-2.0-or-later
// Parametric derivative matrices of one element: d/dxi1, d/dxi2 (and d/dxi3 in 3D) acting
// on the element's nodal values in element-local order. The nodal (collocation)
// derivative of a tensor-product Lagrange basis only couples nodes on one grid line, so
// each row holds the one-dimensional differentiation matrix row of that line (Canuto et
// al., Spectral Methods, 2006, sec. 2.3). The matrices carry no geometry: the spatial
// derivative operators scale their rows by an element's inverse metrics.
#pragma once

namespace dorun {

struct MeshData;

/// Builds mesh.dxi1_csr (along xi1 = second tensor index q), dxi2_csr (along p) and, in
/// three dimensions, dxi3_csr (along r), nperel x nperel, 0-based element-local rows and
/// columns, columns ascending within a row; entries of magnitude up to the zero tolerance
/// double(1e-11f) are left out. In two dimensions dxi3_csr is left unallocated. Needs
/// elem_num_map, local_sort_p/q/r and the basis (dij).
void make_dxis(MeshData& mesh);

}  // namespace dorun
