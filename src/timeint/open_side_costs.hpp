// SPDX-License-Identifier: GPL-2.0-or-later
// What a pass of the pressure and viscous substeps costs and the solver holds, as counted
// from the prepared systems for the open sides' choice (numerics/open_side_influences.hpp):
// the memory traffic of the solves, the factors read forwards and backwards (12 bytes a
// non-zero, value and index) and each element's condensation blocks twice (condensing the
// right-hand side and recovering the interior), which bound a pass on the machines the
// solver runs on as the influence's products are bound by reading W once.
#pragma once

#include <cstddef>
#include <span>

#include "numerics/open_side_influences.hpp"
#include "timeint/substep_views.hpp"

namespace dorun {

struct MeshData;
struct Operators;
struct SolverPrep;

/// The unknowns of the elements `elems` (np nodes each) in each numbering given, summed.
std::size_t open_side_local_count(std::span<const int> elems, std::size_t np,
                                  std::span<const std::span<const int>> numberings);

/// The costs of a pass that solves each system given once (a factor given twice is read
/// once, its components solved together), `width` real values per unknown (2 for complex
/// modes), for a side of nq unknowns whose influence changes nlocal.
OpenSideCosts open_side_pass_costs(std::span<const CondensedSystem> systems, int width,
                                   std::size_t nq, std::size_t nlocal);

/// The same for field k's pressure and `ncomp` velocity components.
OpenSideCosts open_side_pass_costs(const MeshData& mesh, const Operators& ops, SolverPrep& solver,
                                   int k, int ncomp, std::size_t nq, std::size_t nlocal);

}  // namespace dorun
