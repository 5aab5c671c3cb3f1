// SPDX-License-Identifier: GPL-2.0-or-later
// Surface integrals over the faces of hexahedral elements by the tensor Gauss-Lobatto-
// Legendre rule: the stored boundary normals carry the surface element, so the integral
// of g n over face f of element e is sum_b wi[b] (sum_a wi[a] g(a, b) n(a, b)). Each
// row's inner sum is completed and weighted before it is added to the running total, the
// order the boundary tables of forces, flow rates and fluxes are summed in.
#pragma once

#include "mesh/mesh_data.hpp"
#include "mesh/nml_vect.hpp"

namespace dorun {

/// total += wi[b] * (sum over a of wi[a] * term(n, nx, ny, nz)) for every row b of face f
/// of element e, in increasing b; n is the element-local node of face node (a, b) and
/// (nx, ny, nz) its scaled outward normal.
template <class Term>
void add_face_rows(const MeshData& m, const BoundaryNormals& nv, int e, int f, double& total,
                   Term term) {
  for (int b = 0; b < m.nqdpts; ++b) {
    double s = 0.0;
    for (int a = 0; a < m.nqdpts; ++a) {
      const std::size_t at = nv.at_3d(a, b, f, e);
      s += m.wi[a] *
           term(face_node(m.elem_num_map, f, a, b), nv.nx_3d[at], nv.ny_3d[at], nv.nz_3d[at]);
    }
    total += m.wi[b] * s;
  }
}

}  // namespace dorun
