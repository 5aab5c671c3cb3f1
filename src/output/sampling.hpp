// SPDX-License-Identifier: GPL-2.0-or-later
// Point sampling of planar, axisymmetric and three-dimensional runs (the `sample` command,
// and particle sampling one particle at a time): the flow at a physical point, from the
// one element that holds it, appended as a row to a text table.
#pragma once

#include <array>
#include <iosfwd>
#include <optional>
#include <string>

#include "core/owner_views.hpp"

namespace dorun {

struct RunState;
struct InputFiles;
class PointLocator;

/// The flow at a sampled point. grad[i][j] = d u_i / d x_j (u_0 = u, u_1 = v, u_2 = w);
/// w, s and the z and scalar derivatives are 0 where the run does not form them.
struct PointSample {
  int elem = -1;  ///< element (0-based) that holds the point
  std::array<double, 3> para{};
  double u = 0, v = 0, w = 0, s = 0, p = 0;
  std::array<std::array<double, 3>, 3> grad{};
  std::array<double, 3> grad_s{};
  double sr = 0;  ///< principal strain rate (largest eigenvalue of the strain-rate tensor)
};

/// GET_SAMPLED_POINT: locates (x, y[, z]) in the mesh, evaluates the base flow, or for
/// 1 <= k <= nfloq_modes perturbation field k (its first component set, after a four-line
/// notice), there and appends one row to `filename`, with the particle identifier as a last column
/// when one is given. Two-dimensional tables carry w and its in-plane derivatives when the
/// run solves the swirl velocity or holds perturbation fields. A point outside the mesh prints a
/// warning and writes nothing; so does a table that cannot be written, with an error line. Returns
/// the sample when a row was written. A caller sampling many points passes a locator of the mesh,
/// which finds the same element as the full scan without visiting every node.
std::optional<PointSample> get_sampled_point(const RunState& state, const MeshOps& mesh_ops,
                                             const FieldsRead& fields, const InputFiles& files,
                                             int k, const std::string& filename,
                                             const std::array<double, 3>& point,
                                             std::optional<int> ptcl_id, std::ostream& out,
                                             const PointLocator* locator = nullptr);

}  // namespace dorun
