// SPDX-License-Identifier: GPL-2.0-or-later
// How much of a field's energy sits in the highest polynomial degrees of the elements. A
// resolved field's Legendre coefficients decay with the degree, so it has almost none
// there; an instability of the time step grows at the scale of the grid, where most of its
// energy lies in those degrees.
#pragma once

#include <span>
#include <vector>

namespace dorun {

struct MeshData;

/// Energy of one component field (its values by global unknown, global_number mapping each
/// element's nodes to them) in the Legendre modes of each planar element whose degree in
/// either direction is one of the two highest, and its whole energy, each element weighted
/// by its mass weights we (a field of constant value has all of it in degree 0). Added to
/// high and total.
void add_high_degree_energy(const MeshData& m, const std::vector<double>& we,
                            const std::vector<int>& global_number, std::span<const double> field,
                            double& high, double& total);

}  // namespace dorun
