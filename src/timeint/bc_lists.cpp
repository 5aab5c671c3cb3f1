// SPDX-License-Identifier: GPL-2.0-or-later
// Boundary-condition node lists of quadrilateral and hexahedral meshes.
#include "timeint/bc_lists.hpp"

#include <algorithm>
#include <vector>

#include "mesh/bndry_id.hpp"
#include "mesh/mesh_data.hpp"
#include "mesh/nml_vect.hpp"

namespace dorun {
namespace {

// The own field of each kind, by the field order u, v, w, p, s (0..4) of the numberings.
constexpr int kOwnField[12] = {-1, 3, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4};

std::span<const int> numbering(const MeshData& mesh, int field) {
  switch (field) {
    case 0:
      return mesh.global_number_u;
    case 1:
      return mesh.global_number_v;
    case 2:
      return mesh.global_number_w;
    case 3:
      return mesh.global_number_p;
    default:
      return mesh.global_number_s;
  }
}

int code_of(const MeshData& mesh, int bndry_num) {
  if (bndry_num < 1 || bndry_num >= int(mesh.bndry_id.size())) bndry_num = 0;
  return mesh.bndry_id.empty() ? 0 : mesh.bndry_id[bndry_num];
}

// One node of a selected side or face: its element-local number, quadrature weight and
// position in the normal arrays.
struct SideNode {
  int local;
  double weight;
  std::size_t at;
};

// One element's boundary-integral contribution at a node of own-field number g.
struct SideContribution {
  int g;
  int el;  // element-local position e * nperel + local
  double nx, ny, nz;
};

// Gathers the contributions element by element: within an element one per local node
// (its selected domain-boundary sides summed in side order), elements ascending.
class SideContributions {
 public:
  explicit SideContributions(int nbperel) : slot_(std::size_t(nbperel), -1) {}
  void add(int g, int e, int nperel, int local, double nx, double ny, double nz) {
    int& k = slot_[std::size_t(local)];
    if (k < 0) {
      k = int(all_.size());
      all_.push_back({g, int(std::size_t(e) * nperel + local), 0.0, 0.0, 0.0});
      touched_.push_back(local);
    }
    SideContribution& c = all_[std::size_t(k)];
    c.nx += nx;
    c.ny += ny;
    c.nz += nz;
  }
  // Ends an element: its local nodes may be met again only in later elements' numbering.
  void end_element() {
    for (int local : touched_) slot_[std::size_t(local)] = -1;
    touched_.clear();
  }
  // Fills the list's side arrays for its nodes (own-field numbers own_list) in list order,
  // each node's contributions in element order.
  void finish(const std::vector<int>& own_list, std::size_t nb_field, int nperel, bool three_d,
              BcList& list) const {
    std::vector<int> start(nb_field + 1, 0);
    for (const SideContribution& c : all_) ++start[std::size_t(c.g) + 1];
    for (std::size_t g = 0; g < nb_field; ++g) start[g + 1] += start[g];
    std::vector<int> order(all_.size()), fill(start.begin(), start.end() - 1);
    for (std::size_t k = 0; k < all_.size(); ++k) order[std::size_t(fill[all_[k].g]++)] = int(k);
    list.side_start.assign(1, 0);
    std::vector<char> has_elem;
    for (int g : own_list) {
      for (int k = start[g]; k < start[g + 1]; ++k) {
        const SideContribution& c = all_[std::size_t(order[std::size_t(k)])];
        list.side_el.push_back(c.el);
        list.side_nml_x.push_back(c.nx);
        list.side_nml_y.push_back(c.ny);
        if (three_d) list.side_nml_z.push_back(c.nz);
        const std::size_t e = std::size_t(c.el / nperel);
        if (has_elem.size() <= e) has_elem.resize(e + 1, 0);
        has_elem[e] = 1;
      }
      list.side_start.push_back(int(list.side_el.size()));
    }
    for (std::size_t e = 0; e < has_elem.size(); ++e)
      if (has_elem[e]) list.side_elems.push_back(int(e));
  }

 private:
  std::vector<int> slot_;
  std::vector<int> touched_;
  std::vector<SideContribution> all_;
};

}  // namespace

bool bc_side_selected(int bc_kind, int code) {
  switch (bc_kind) {
    case kBcPbc:
      // An outlet side holds the pressure (its nodes are fixed unknowns, see
      // holds_dirichlet), so it takes no normal-gradient flux of any kind.
      return !(this_id(BcField::p, BcCond::dirichlet, code) ||
               this_id(BcField::p, BcCond::neumann, code) ||
               this_id(BcField::p, BcCond::periodic, code) ||
               this_id(BcField::p, BcCond::outlet, code));
    case kBcUnbc:
      return this_id(BcField::u, BcCond::neumann, code);
    case kBcVnbc:
      return this_id(BcField::v, BcCond::neumann, code);
    case kBcWnbc:
      return this_id(BcField::w, BcCond::neumann, code);
    case kBcPnbc:
      return this_id(BcField::p, BcCond::neumann, code);
    case kBcSnbc:
      return this_id(BcField::s, BcCond::neumann, code);
    case kBcUoutlet:
      return this_id(BcField::u, BcCond::outlet, code);
    case kBcVoutlet:
      return this_id(BcField::v, BcCond::outlet, code);
    case kBcWoutlet:
      return this_id(BcField::w, BcCond::outlet, code);
    case kBcPoutlet:
      return this_id(BcField::p, BcCond::outlet, code);
    case kBcSoutlet:
      return this_id(BcField::s, BcCond::outlet, code);
    default:
      return false;
  }
}

BcOutputs standard_bc_outputs(int bc_kind, int ndimension) {
  BcOutputs w;
  const bool z = ndimension == 3;
  switch (bc_kind) {
    case kBcPbc:
      w.nml_x = w.nml_y = true;
      w.nml_z = z;
      w.indx_u = w.indx_v = w.indx_w = w.indx_p = w.indx_el = true;
      w.sides = true;
      break;
    case kBcUnbc:
    case kBcVnbc:
    case kBcWnbc:
      w.nml_mag = w.nml_bndrynum = w.indx_u = w.indx_p = w.indx_el = true;
      break;
    case kBcPnbc:
      w.nml_mag = w.nml_bndrynum = w.indx_p = w.indx_el = true;
      break;
    case kBcSnbc:
      w.nml_mag = w.nml_bndrynum = w.indx_p = w.indx_s = w.indx_el = true;
      break;
    case kBcUoutlet:
    case kBcVoutlet:
    case kBcWoutlet:
      w.nml_x = w.nml_y = true;
      w.nml_z = z;
      w.indx_u = w.indx_el = true;
      break;
    case kBcPoutlet:
      w.nml_x = w.nml_y = true;
      w.nml_z = z;
      w.indx_p = w.indx_el = true;
      break;
    default:
      break;
  }
  return w;
}

void make_neumann_bc_vectors(int bc_kind, std::span<const int> global_num, int nbndry_field,
                             int nhomog_field, const BcOutputs& want, BcList& list,
                             const MeshData& mesh, const BoundaryNormals& nv) {
  list = BcList();
  const bool three_d = mesh.ndimension == 3;
  const int nsides = three_d ? 6 : 4;
  const int n = mesh.nqdpts;
  const std::size_t nb_field = std::size_t(std::max(nbndry_field, 0));
  const bool own_kind = bc_kind >= 1 && bc_kind <= 11;

  // Sums and boundary numbers by own-field number; `listed` marks numbers already listed.
  std::vector<double> sum_x(want.nml_x ? nb_field : 0), sum_y(want.nml_y ? nb_field : 0),
      sum_z(want.nml_z ? nb_field : 0), sum_mag(want.nml_mag ? nb_field : 0);
  std::vector<int> bndrynum(want.nml_bndrynum ? nb_field : 0, 0);
  std::vector<char> listed(nb_field, 0);
  std::vector<int> own_list;  // own-field number of each listed node
  std::vector<char> candidate(std::size_t(mesh.nbperel));
  std::vector<SideNode> nodes;
  nodes.reserve(std::size_t(n) * n);
  SideContributions contributions(std::max(mesh.nbperel, 0));

  const std::array<std::pair<bool, std::span<const int>>, 5> other = {
      std::pair{want.indx_u, numbering(mesh, 0)}, std::pair{want.indx_v, numbering(mesh, 1)},
      std::pair{want.indx_w, numbering(mesh, 2)}, std::pair{want.indx_p, numbering(mesh, 3)},
      std::pair{want.indx_s, numbering(mesh, 4)}};
  std::array<std::vector<int>*, 5> other_out = {&list.indx_u, &list.indx_v, &list.indx_w,
                                                &list.indx_p, &list.indx_s};

  for (int e = 0; own_kind && e < mesh.nelem; ++e) {
    const MshElem& el = mesh.msh_elems[e];
    bool any = false;
    std::array<bool, 6> selected{};
    for (int s = 0; s < nsides; ++s) {
      selected[s] = bc_side_selected(bc_kind, code_of(mesh, el.bndry[s]));
      any = any || selected[s];
    }
    if (!any) continue;
    const int* gnum = global_num.data() + std::size_t(e) * mesh.nperel;
    std::fill(candidate.begin(), candidate.end(), 0);

    for (int s = 0; s < nsides; ++s) {
      if (!selected[s]) continue;
      nodes.clear();
      if (three_d) {
        for (int b = 0; b < n; ++b)
          for (int a = 0; a < n; ++a)
            nodes.push_back({face_node(mesh.elem_num_map, s, a, b), mesh.wi[a] * mesh.wi[b],
                             nv.at_3d(a, b, s, e)});
      } else {
        for (int k = 0; k < n; ++k)
          nodes.push_back({side_node(mesh.elem_num_map, s, k), mesh.wi[k], nv.at_2d(k, s, e)});
      }
      for (const SideNode& sn : nodes) {
        const int g = gnum[sn.local];
        if (g < 0 || std::size_t(g) >= nb_field) continue;  // not a boundary unknown
        if (three_d) {
          if (want.nml_x) sum_x[g] += sn.weight * nv.nx_3d[sn.at];
          if (want.nml_y) sum_y[g] += sn.weight * nv.ny_3d[sn.at];
          if (want.nml_z) sum_z[g] += sn.weight * nv.nz_3d[sn.at];
          if (want.nml_mag) sum_mag[g] += sn.weight * nv.n_mag_3d[sn.at];
        } else {
          if (want.nml_x) sum_x[g] += sn.weight * nv.nx_2d[sn.at];
          if (want.nml_y) sum_y[g] += sn.weight * nv.ny_2d[sn.at];
          if (want.nml_mag) sum_mag[g] += sn.weight * nv.n_mag_2d[sn.at];
        }
        if (want.nml_bndrynum) bndrynum[g] = el.bndry[s];
        if (g < nhomog_field) candidate[sn.local] = 1;
        // Sides off the domain boundary have zero normals and contribute nothing.
        if (want.sides && el.bndry[s] >= 1) {
          if (three_d)
            contributions.add(g, e, mesh.nperel, sn.local, sn.weight * nv.nx_3d[sn.at],
                              sn.weight * nv.ny_3d[sn.at], sn.weight * nv.nz_3d[sn.at]);
          else
            contributions.add(g, e, mesh.nperel, sn.local, sn.weight * nv.nx_2d[sn.at],
                              sn.weight * nv.ny_2d[sn.at], 0.0);
        }
      }
    }
    contributions.end_element();

    // New nodes in ascending local number; a number met before (in an earlier element or
    // at a periodic partner of this one) is not listed again.
    for (int i = 0; i < mesh.nbperel; ++i) {
      if (!candidate[i]) continue;
      const int g = gnum[i];
      if (listed[g]) continue;
      listed[g] = 1;
      own_list.push_back(g);
      for (int f = 0; f < 5; ++f)
        if (other[f].first)
          other_out[f]->push_back(other[f].second[std::size_t(e) * mesh.nperel + i]);
      if (want.indx_el) list.indx_el.push_back(int(std::size_t(e) * mesh.nperel + i));
    }
  }

  list.n = int(own_list.size());
  auto finish = [&](bool wanted, const auto& sums, auto& outv) {
    if (!wanted) return;
    outv.resize(own_list.size());
    for (std::size_t k = 0; k < own_list.size(); ++k) outv[k] = sums[own_list[k]];
  };
  finish(want.nml_x, sum_x, list.nml_x);
  finish(want.nml_y, sum_y, list.nml_y);
  finish(want.nml_z, sum_z, list.nml_z);
  finish(want.nml_mag, sum_mag, list.nml_mag);
  finish(want.nml_bndrynum, bndrynum, list.nml_bndrynum);
  if (want.sides) contributions.finish(own_list, nb_field, mesh.nperel, three_d, list);
}

void make_bc_lists(BcLists& bl, const MeshData& mesh, const BoundaryNormals& nv,
                   bool scalar_active) {
  for (int kind = 1; kind <= 11; ++kind) {
    const int f = kOwnField[kind];
    BcList& list = bl.kind(kind);
    if (f == 4 && !scalar_active) {
      // No scalar numbering: nothing to list (kind 6 keeps whatever it never had).
      list = BcList();
      continue;
    }
    const VarNumbering& var = mesh.var_bmaps.field(f);
    make_neumann_bc_vectors(kind, numbering(mesh, f), var.nbndry, var.nhomog,
                            standard_bc_outputs(kind, mesh.ndimension), list, mesh, nv);
  }
  const bool three_d = mesh.ndimension == 3;
  make_open_sides(bl.open, mesh, nv, three_d, OpenCorners::whole_sides);
  bl.open_perturbation = OpenSides{};
  bl.open_modes = OpenSides{};
  if (three_d) return;
  make_open_sides(bl.open_perturbation, mesh, nv, false, OpenCorners::nodes);
  make_open_sides(bl.open_modes, mesh, nv, true, OpenCorners::whole_sides);
}

namespace {

// The boundary numbers of the mesh's sides whose code `pick` takes, ascending.
template <class Pick>
std::vector<int> mesh_sides_where(const MeshData& mesh, Pick&& pick) {
  std::vector<bool> on_mesh(mesh.bndry_id.size(), false);
  for (const MshElem& e : mesh.msh_elems)
    for (int b : e.bndry)
      if (b >= 1 && b < int(on_mesh.size())) on_mesh[std::size_t(b)] = true;
  std::vector<int> sides;
  for (int b = 1; b < int(on_mesh.size()); ++b)
    if (on_mesh[std::size_t(b)] && pick(mesh.bndry_id[std::size_t(b)])) sides.push_back(b);
  return sides;
}

}  // namespace

std::vector<int> open_sides_without_pressure(const MeshData& mesh) {
  return mesh_sides_where(mesh, [&](int code) {
    return free_velocity(code, mesh.ndimension == 3) && !holds_dirichlet("p", code);
  });
}

bool has_open_sides(const MeshData& mesh, bool with_w) {
  return !mesh_sides_where(mesh, [&](int code) { return open_side(code, with_w); }).empty();
}

}  // namespace dorun
