// SPDX-License-Identifier: GPL-2.0-or-later
// The mesh's one-dimensional Gauss–Lobatto–Legendre basis: points, weights and
// differentiation matrix for the mesh's point count per element side.
#pragma once

namespace dorun {

struct MeshData;

/// Sizes mesh.xi, mesh.wi (mesh.nqdpts values) and mesh.dij (nqdpts^2, row-major,
/// dij[i * nqdpts + j] = derivative of the j-th Lagrange polynomial at xi_i) and fills
/// them. Refuses (Fatal) a point count outside the accepted range before allocating.
void fill_gll_basis(MeshData& mesh);

}  // namespace dorun
