// SPDX-License-Identifier: GPL-2.0-or-later
// Local minima and maxima of a user expression of the flow (the `getminmax` command).
//
// The expression is evaluated at every element node, made continuous by a mass-weighted
// projection, and every node whose pure parametric second derivatives all have the sign
// of a minimum (maximum), with enough curvature, starts a Newton iteration for a zero of
// the parametric gradient inside its element. Converged points are screened by curvature
// and value, kept once per element, printed and appended to a text table, optionally with
// the principal strain rate of the flow there.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "core/owner_views.hpp"

namespace dorun {

struct UserVars;
struct FunctionStore;
struct RunState;
struct InputFiles;

/// The arguments of one search, with the command's defaults.
struct MinMaxRequest {
  int k = 0;  ///< perturbation field k in 1..nfloq_modes, else base flow
  std::string filename = "minmax.dat";
  std::string function = "dvdx-dudy";   ///< over t x y z p rkv sr u v w and the nine gradients
  bool strain_flag = false;             ///< principal strain rate at every accepted point
  double cutoff = 0.0;                  ///< squared parametric curvature must exceed it
  double level = 0.0, level_tol = 0.0;  ///< points with |value - level| < |level_tol| dropped
};

/// One accepted turning point: position, expression value, element (0-based) and, when
/// asked for, the principal strain rate.
struct Extremum {
  double x = 0, y = 0, z = 0;  ///< z: of a hexahedral mesh, or the SE/Fourier plane
  double mag = 0;
  double curv_mag_sqr = 0;
  int elem = 0;
  double strain = 0;
};

struct MinMaxResult {
  bool searched = false;  ///< false when the expression was refused and nothing was searched
  std::vector<Extremum> maxima, minima;
  bool written = false;  ///< rows appended to the table
};

/// SCALAR_MIN_MAX: the whole search on an initialised run; prints its console lines and
/// appends one table row per point (minima first). The field searched is the base flow or,
/// for 1 <= k <= nfloq_modes, perturbation field k (its first component set, after a
/// four-line notice). An SE/Fourier run is searched plane by plane on its transform
/// planes, each point reported with the plane's z (and z in the table). An expression that does not
/// compile or fails to evaluate at some node is reported and nothing is searched; a table that
/// cannot be written is reported and the command returns.
MinMaxResult scalar_min_max(const RunState& state, const MeshOps& mesh_ops,
                            const FieldsRead& fields, FunctionStore& functions,
                            const UserVars& usrvars, const InputFiles& files,
                            const MinMaxRequest& req, std::ostream& out);

}  // namespace dorun
