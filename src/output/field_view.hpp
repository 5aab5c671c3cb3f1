// SPDX-License-Identifier: GPL-2.0-or-later
// The newest level of the field an analysis command measures: the base flow, or one
// perturbation field of a two-dimensional run, each component read through its own
// numbering. A perturbation field holds its components in two sets (see floquet.hpp): the
// first (u, v real parts, the imaginary part of w) always, the second only with swirl.
#pragma once

#include <span>

#include "core/owner_views.hpp"

namespace dorun {

struct MeshData;
struct PertFields;
struct RunState;

/// Read-only views of one field's newest level; an empty span is a component the field
/// does not have (w of a planar base flow, the scalar without one, the second set without
/// swirl).
struct FieldLevelView {
  int field = 0;  ///< 0 the base flow, k >= 1 perturbation field k
  std::span<const double> u, v, w, p, s;
  std::span<const double> u2, v2, w2;  ///< second component set (perturbation field, swirl)
};

/// The field a command's field number selects: k when perturbation field k is held
/// (1 <= k <= nfloq_modes, in a two-dimensional run that is not SE/Fourier), else 0, the
/// base flow.
int selected_field(const RunState& st, const MeshData& m, const PertFields& pert, int k);

/// The newest level of field k as selected_field chose it (k = 0: the base flow).
FieldLevelView newest_field_level(const RunState& state, const MeshData& mesh,
                                  const FieldsRead& fields, int k);

}  // namespace dorun
