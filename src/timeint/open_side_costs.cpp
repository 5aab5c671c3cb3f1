// SPDX-License-Identifier: GPL-2.0-or-later
#include "timeint/open_side_costs.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "mesh/mesh_data.hpp"
#include "numerics/direct_solver.hpp"
#include "numerics/open_side_influence.hpp"
#include "operators/element.hpp"
#include "operators/solver_prep.hpp"
#include "timeint/substep_setup.hpp"

namespace dorun {

std::size_t open_side_local_count(std::span<const int> elems, std::size_t np,
                                  std::span<const std::span<const int>> numberings) {
  std::size_t n = 0;
  std::vector<int> local;
  for (const std::span<const int> num : numberings) {
    if (num.empty()) continue;
    open_side_element_unknowns(elems, np, num, local);
    n += local.size();
  }
  return n;
}

OpenSideCosts open_side_pass_costs(std::span<const CondensedSystem> systems, int width,
                                   std::size_t nq, std::size_t nlocal) {
  OpenSideCosts c;
  c.nq = nq;
  c.nlocal = nlocal;
  std::vector<const DirectSolver*> seen;
  for (const CondensedSystem& sys : systems) {
    const StatCondSizes& z = sys.sizes;
    const double nb = z.nbperel, ni = z.niperel;
    c.pass_bytes += 8.0 * z.nelem * (2.0 * nb * ni + ni * ni) + 24.0 * width * double(z.nglbl);
    if (!sys.handle || std::find(seen.begin(), seen.end(), sys.handle) != seen.end()) continue;
    seen.push_back(sys.handle);
    const double nnz = double(sys.handle->factor_nnz());
    c.pass_bytes += 24.0 * nnz;
    c.solver_bytes +=
        12.0 * nnz + 8.0 * double(sys.blocks.invle_i.size() + sys.blocks.lc_invli.size());
  }
  return c;
}

OpenSideCosts open_side_pass_costs(const MeshData& mesh, const Operators& ops, SolverPrep& solver,
                                   int k, int ncomp, std::size_t nq, std::size_t nlocal) {
  std::vector<CondensedSystem> systems;
  for (int var = kVarP; var <= std::min(ncomp, 3); ++var)
    if (solver.systems.present(solver.systems.system_of[std::size_t(var)]))
      systems.push_back(condensed_system(mesh, ops, solver, var, k));
  return open_side_pass_costs(systems, 1, nq, nlocal);
}

}  // namespace dorun
