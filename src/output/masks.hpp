// SPDX-License-Identifier: GPL-2.0-or-later
// Velocity masks (the `mask` command): the stored velocity levels multiplied node by node
// by a user expression of t, x, y, z and rkv, for filtering or damping a field.
#pragma once

#include <iosfwd>
#include <string>

#include "core/owner_views.hpp"

namespace dorun {

struct UserVars;
struct FunctionStore;
struct MeshData;
struct RunState;

/// APPLY_MASK on the base flow (field 0) or on perturbation field `field`. Base flow:
/// every stored level (G0..G3) of u and v, and of w in three-dimensional runs and with
/// swirl, is multiplied by the mask evaluated at its nodes; in SE/Fourier runs every mode
/// of every level of u, v and w (z is 0 for the mask there, so it scales the field alike
/// on every plane). Perturbation field k: column k of every level of its first component
/// set, and of the second with swirl; the base flow and the other fields are left alone.
/// The mask is evaluated completely before anything is changed: an expression that does
/// not compile, a domain error or a non-finite value at any node is reported and leaves
/// every field as it was. Returns whether the fields were masked.
bool apply_mask(RunState& state, const MeshData& mesh, const Fields& fields,
                FunctionStore& functions, const UserVars& usrvars, const std::string& function,
                std::ostream& out, int field = 0);

}  // namespace dorun
