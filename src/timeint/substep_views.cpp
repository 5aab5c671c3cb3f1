// SPDX-License-Identifier: GPL-2.0-or-later
// Evaluation of per-boundary user functions for the elliptic substeps.
#include "timeint/substep_views.hpp"

#include <array>
#include <cstddef>

#include "config/config_data.hpp"
#include "mesh/mesh_data.hpp"
#include "mesh/nml_vect.hpp"
#include "operators/spatial_derivs.hpp"
#include "parser/math_parser.hpp"
#include "timeint/user_fn_check.hpp"

namespace dorun {

double BoundaryFunctions::eval(int bndrynum, std::span<const double> vars) const {
  if (store == nullptr || bndrynum < 1) return 0.0;
  int h = 0;
  if (cfg != nullptr) {
    h = cfg->usr_def_num(field, bndrynum);
  } else {
    if (bndrynum >= int(handle.size())) return 0.0;
    h = handle[bndrynum];
  }
  // Evaluated inside a step's task, where no stop can be made: a failing value is noted
  // (where a record is given) and reported once the tasks have ended.
  return noted_fn_value(*store, h, vars, {bc_field_name(field), bndrynum}, three_d, fault);
}

namespace {

// visit(node) at each node of every Neumann side (face) of the field at a free unknown.
template <class Visit>
void visit_neumann_side_nodes(const MeshData& m, const NeumannSides& sides, Visit&& visit) {
  const int n = m.nqdpts;
  const bool three_d = m.ndimension == 3;
  const int nsides = three_d ? 6 : 4, nnodes = three_d ? n * n : n;
  for (int e = 0; e < m.nelem; ++e) {
    const std::size_t off = std::size_t(e) * m.nperel;
    for (int s = 0; s < nsides; ++s) {
      const int bn = m.msh_elems[e].bndry[s];
      if (bn < 1 || bn >= int(m.bndry_id.size())) continue;
      if (!this_id(sides.field, BcCond::neumann, m.bndry_id[bn])) continue;
      for (int k = 0; k < nnodes; ++k) {
        const int ka = k % n, kb = k / n;
        const int l =
            three_d ? face_node(m.elem_num_map, s, ka, kb) : side_node(m.elem_num_map, s, k);
        const std::size_t el = off + l;
        const int g = sides.gnum[el];
        if (g >= sides.nhomog) continue;
        const double w = three_d ? m.wi[ka] * m.wi[kb] : m.wi[k];
        const std::size_t at = std::size_t(k) + std::size_t(nnodes) * (s + std::size_t(nsides) * e);
        visit(NeumannNode{g, int(el), bn, w * sides.n_mag[at]});
      }
    }
  }
}

}  // namespace

void add_neumann_side_terms(const MeshData& m, const NeumannSides& sides,
                            const BoundaryFunctions& fns, double t, double rkv,
                            std::span<const double> local_x, std::span<const double> local_y,
                            std::span<const double> local_z, std::span<const double> p_g,
                            std::span<const int> gnum_p, bool axisymmetric, std::span<double> b) {
  const bool three_d = m.ndimension == 3;
  std::array<double, 7> vars{};
  visit_neumann_side_nodes(m, sides, [&](const NeumannNode& q) {
    const std::size_t el = std::size_t(q.el);
    const double p = p_g.empty() ? 0.0 : p_g[gnum_p[el]];
    vars = {t, local_x[el], local_y[el], three_d ? local_z[el] : 0.0, p, rkv, 0.0};
    const double r = axisymmetric ? local_y[el] : 1.0;
    b[q.g] += r * (q.weight * fns.eval(q.bndry, vars));
  });
}

void neumann_side_nodes(const MeshData& m, const NeumannSides& sides,
                        std::vector<NeumannNode>& out) {
  out.clear();
  visit_neumann_side_nodes(m, sides, [&](const NeumannNode& q) { out.push_back(q); });
}

void add_outlet_terms(const MeshData& m, const SpatialDerivs& sd, std::span<const int> gnum,
                      std::span<const double> f, std::span<const int> elems, const BcListView& list,
                      std::span<const double> local_y, bool axisymmetric,
                      std::array<std::vector<double>, 3>& grad, std::span<double> b) {
  // Without outlet nodes there is nothing to add, and nothing to clear on every step.
  if (list.n == 0) return;
  const int np = m.nperel;
  const bool three_d = m.ndimension == 3;
  const int ndir = three_d ? 3 : 2;
  // Only the listed elements' slices are written, every call, and only those are read:
  // the arrays are cleared when made, not on every step.
  for (int d = 0; d < ndir; ++d)
    if (grad[d].size() != std::size_t(m.nelemental)) grad[d].assign(std::size_t(m.nelemental), 0.0);
  std::vector<double> fe(np);
  for (int e : elems) {
    const std::size_t off = std::size_t(e) * np;
    for (int j = 0; j < np; ++j) fe[j] = f[gnum[off + j]];
    for (int d = 0; d < ndir; ++d)
      deriv_real(sd, sd.deriv_method, d, e, fe, std::span<double>(grad[d]).subspan(off, np));
  }
  for (int i = 0; i < list.n; ++i) {
    const int el = list.indx_el[i];
    double term = list.nml_x[i] * grad[0][el] + list.nml_y[i] * grad[1][el];
    if (three_d) term += list.nml_z[i] * grad[2][el];
    b[gnum[el]] += (axisymmetric ? local_y[el] : 1.0) * term;
  }
}

}  // namespace dorun
