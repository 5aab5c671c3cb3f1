// SPDX-License-Identifier: GPL-2.0-or-later
// The viscous solve of an axisymmetric perturbation off azimuthal number 0 with its radial
// velocity held at zero on the symmetry sides r = const off the axis.
//
// There the substep solves v - w and v + w, whose operators decouple, while a free-slip
// side r = const asks for v = 0 with w free, which neither combination holds by itself.
// The held solve is that of the coupled (v, w) system without the side's v unknowns, the
// solution of K x = D b that minimises the system's quadratic form over the fields with
// B x = 0 (B reads v at the held unknowns): x = x0 - Z C^-1 B x0, where x0 = S b is the
// plain solve (S = K^-1 D, D the diagonal mass weights of the right-hand side), Z the
// plain solves of unit right-hand sides at the held unknowns (S B^T, columns K^-1 B^T
// scaled by D's entries, which C^-1 undoes) and C = B Z. The map keeps the symmetry of S in
// the mass inner product, so the step of a fluid at rest stays symmetric in the energy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace dorun {

struct IndxMaps;

/// What the columns were solved with: they serve a later solve of the same key only.
struct HeldWallKey {
  std::uint64_t generation = 0;  ///< of the mesh's numberings
  const void* v_system = nullptr;
  const void* w_system = nullptr;
  double coef = 0.0, m = 0.0;
  int order = 0, full = 0, split = 0;
  bool operator==(const HeldWallKey&) const = default;
};

/// The plain solves of columns of v - w (in the v numbering) and v + w (in the w numbering),
/// at most kHeldWallBatch of each, solved together: each holds its right-hand side on entry
/// and its solution on return.
inline constexpr std::size_t kHeldWallBatch = 6;
using CombinedSolve = std::function<void(std::span<const std::span<double>> diff,
                                         std::span<const std::span<double>> sum)>;

/// The columns of one key, kept between steps.
struct HeldWall {
  HeldWallKey key;
  std::vector<int> held;            ///< the v unknowns held
  std::vector<int> w_of_v, v_of_w;  ///< the partner of each v (w) unknown at its node, or -1
  std::vector<double> zv, zw;       ///< Z for the w sign +1: column j at j * nv (j * nw)
  std::vector<double> c_inv;        ///< C^-1, column-major
  std::vector<double> y, lambda;    ///< work of one application
};

/// The entry of `kept` built for key, built now if there is none: the v unknowns held are
/// the free ones in [first, end) of the v numbering (nv unknowns, nw of w). A field's
/// forward and transposed steps of every order of a start-up take their own keys; the
/// entries of the last kHeldWallKept keys are kept.
inline constexpr std::size_t kHeldWallKept = 8;
HeldWall& held_wall_for(std::vector<HeldWall>& kept, const HeldWallKey& key, const IndxMaps& indx,
                        int first, int end, std::size_t nv, std::size_t nw,
                        const CombinedSolve& solve);

/// x0 (the plain solve of a component set of w sign ws) becomes x, in place.
void apply_held_wall(HeldWall& h, double ws, std::span<double> v, std::span<double> w);

/// The transpose in the mass-matrix inner product, in place: given the adjoints (av, aw)
/// of x, those of x0 (a - M^-1 B^T C^-T Z^T M a).
void apply_held_wall_transposed(HeldWall& h, double ws, std::span<const double> inv_mg_v,
                                std::span<const double> inv_mg_w, std::span<double> av,
                                std::span<double> aw);

}  // namespace dorun
