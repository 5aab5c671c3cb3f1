// SPDX-License-Identifier: GPL-2.0-or-later
// The block layout of a perturbation field's Arnoldi vector: the concatenation of its
// non-Dirichlet unknowns (free boundary unknowns, then element interiors) in eight blocks:
// u real, v real, w imaginary, scalar real, u imaginary, v imaginary, w real, scalar
// imaginary; the scalar blocks exist with a scalar, the second three with swirl.
#pragma once

#include <array>

namespace dorun {

/// One block of the Arnoldi vector: the component (0 u, 1 v, 2 w, 3 s), whether it is
/// the second (swirl) set, and its length (0 when absent).
struct ArnoldiBlock {
  int comp = 0;
  bool second_set = false;
  int size = 0;
};

/// The block layout of an Arnoldi vector, in the order above.
using ArnoldiBlocks = std::array<ArnoldiBlock, 8>;

}  // namespace dorun
