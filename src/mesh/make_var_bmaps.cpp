// SPDX-License-Identifier: GPL-2.0-or-later
// Per-field numbering. For each field the geometry numbering of the element-boundary
// nodes is turned into the field's own: periodic partners merged into one unknown, the
// numbers closed up, the Dirichlet unknowns moved last, every unknown given the boundary
// whose condition it obeys; then the free unknowns on the axis are moved behind the free
// ones off it, and the global numberings, Dirichlet lists and cross maps follow.
#include "mesh/make_var_bmaps.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/fatal.hpp"
#include "core/fortran_format.hpp"
#include "mesh/bndry_id.hpp"
#include "mesh/dirichlet_numbering.hpp"
#include "mesh/global_numbering.hpp"
#include "mesh/mesh_data.hpp"
#include "mesh/var_bmaps.hpp"

namespace dorun {
namespace {

constexpr char kVarStr[] = "uvwps";
constexpr const char* kFieldMessage[5] = {
    "     Evaluating global node mapping for u-velocity field.",
    "     Evaluating global node mapping for v-velocity field.",
    "     Evaluating global node mapping for w-velocity field.",
    "     Evaluating global node mapping for pressure field.",
    "     Evaluating global node mapping for scalar field."};
constexpr const char* kRowLabel[5] = {
    "     Vel (u):  ", "     Vel (v):  ", "     Vel (w):  ", "     Pressure: ", "     Scalar:   "};

[[noreturn]] void fail(std::ostream& out, const std::string& msg) {
  fatal_report(out, msg);
}

// Work data of one driver call; column j of every per-field array belongs to field j.
class VarBmapsBuilder {
 public:
  VarBmapsBuilder(MeshData& mesh, bool scalar_active,
                  const std::function<bool(int, int)>& fn_is_temporal, std::ostream& out)
      : mesh_(mesh),
        var_(mesh.var_bmaps),
        out_(out),
        fn_is_temporal_(fn_is_temporal),
        nvars_(scalar_active ? 5 : 4),
        n_(mesh.nqdpts),
        nsides_(mesh.ndimension == 2 ? 4 : 6),
        npos_(static_cast<std::size_t>(mesh.nelem) * mesh.nbperel) {}

  void run() {
    var_ = VarBmaps{};
    make_elems_with_bc_lists();
    for (int j = 0; j < nvars_; ++j) {
      out_ << kFieldMessage[j] << '\n';
      bmap_i_[j].assign(npos_, 0);
      isdirichlet_[j].assign(mesh_.nbndry_x, false);
      for (auto* a : {&bndry_nums_[j], &bndry_elem_[j], &bndry_node_[j]})
        a->assign(mesh_.nbndry_x, 0);
      const std::vector<int> periodic = find_var_periodic_nodes(j);
      pair_var_periodic_nodes(j, periodic);
      mark_var_dirichlet(j);
      find_var_bndry_nums(j);
    }
    for (int j = 0; j < nvars_; ++j) finish_field(j);
    mark_symmetry();
    make_indx_maps();
    report();
  }

 private:
  int code(int b) const {
    return b >= 1 && b <= mesh_.nbndry && static_cast<std::size_t>(b) < mesh_.bndry_id.size()
               ? mesh_.bndry_id[b]
               : 0;
  }
  bool is(int j, const char* cond, int b) const {
    return this_id(std::string_view(&kVarStr[j], 1), cond, code(b));
  }
  int side_bndry(int e, int s) const { return mesh_.msh_elems[e].bndry[s]; }

  // Side (2D) or face (3D) s holds element-boundary node k.
  bool on_side(int s, int k) const {
    const int p = mesh_.local_sort_p[k], q = mesh_.local_sort_q[k];
    const int r = mesh_.ndimension == 2 ? 0 : mesh_.local_sort_r[k];
    const int m = n_ - 1;
    if (mesh_.ndimension == 2) {
      const bool on[4] = {p == 0, q == m, p == m, q == 0};
      return on[s];
    }
    const bool on[6] = {r == 0, p == 0, q == m, p == m, q == 0, r == m};
    return on[s];
  }

  void make_elems_with_bc_lists() {
    auto collect = [&](auto&& rule) {
      std::vector<int> list;
      for (int e = 0; e < mesh_.nelem; ++e) {
        bool hit = false;
        for (int s = 0; s < nsides_; ++s) hit = hit || rule(side_bndry(e, s));
        if (hit) list.push_back(e);
      }
      return list;
    };
    var_.elems_with_pbc = collect([&](int b) {
      return !(is(3, "dirichlet", b) || is(3, "neumann", b) || is(3, "periodic", b));
    });
    // Any velocity component with an outlet condition puts the element in the list, so no
    // component loses its outlet terms when the components differ.
    var_.elems_with_outletbc_vel = collect(
        [&](int b) { return is(0, "outlet", b) || is(1, "outlet", b) || is(2, "outlet", b); });
    var_.elems_with_outletbc_p = collect([&](int b) { return is(3, "outlet", b); });
  }

  // Geometry numbers of the nodes on the field's periodic sides, once each, in element
  // and local-node order.
  std::vector<int> find_var_periodic_nodes(int j) {
    std::vector<int> list;
    std::vector<bool> listed(mesh_.nbndry_x, false);
    periodic_bndry_.assign(mesh_.nbndry_x, 0);
    for (int e = 0; e < mesh_.nelem; ++e)
      for (int k = 0; k < mesh_.nbperel; ++k) {
        const int x = mesh_.bmap_x[k + static_cast<std::size_t>(e) * mesh_.nbperel];
        for (int s = 0; s < nsides_; ++s)
          if (on_side(s, k) && is(j, "periodic", side_bndry(e, s)) && !listed[x]) {
            listed[x] = true;
            periodic_bndry_[x] = side_bndry(e, s);
            list.push_back(x);
          }
      }
    return list;
  }

  // Smallest element side length over the elements with a periodic side of field j:
  // the length scale of the pairing tolerance.
  double periodic_length_scale(int j) const {
    double h = std::numeric_limits<double>::infinity();
    const int nv = mesh_.ndimension == 2 ? 4 : 8;
    for (int e = 0; e < mesh_.nelem; ++e) {
      bool periodic = false;
      for (int s = 0; s < nsides_; ++s) periodic = periodic || is(j, "periodic", side_bndry(e, s));
      if (!periodic) continue;
      const auto& vert = mesh_.msh_elems[e].vert;
      for (int a = 0; a < nv; ++a)
        for (int b = a + 1; b < nv; ++b) {
          const auto& pa = mesh_.msh_nodes[vert[a]];
          const auto& pb = mesh_.msh_nodes[vert[b]];
          const double d = std::hypot(pa[0] - pb[0], pa[1] - pb[1], pa[2] - pb[2]);
          if (d > 0.0) h = std::min(h, d);
        }
    }
    return h;
  }

  double coord(int c, int x) const {
    const auto& g = mesh_.geom;
    return c == 0 ? g.global_x[x] : c == 1 ? g.global_y[x] : g.global_z[x];
  }

  // The boundary numbers of field j's periodic sides that run along x: two nodes of the
  // side at the same y (and z) but apart in x, so that the side cannot face a partner
  // across x (periodicity along y or z, which the program does not have).
  std::vector<int> periodic_sides_along_x(int j, double tol) const {
    std::vector<int> found;
    std::vector<int> side;
    const bool three_d = mesh_.ndimension != 2;
    for (int e = 0; e < mesh_.nelem; ++e)
      for (int s = 0; s < nsides_; ++s) {
        const int b = side_bndry(e, s);
        if (!is(j, "periodic", b) || std::find(found.begin(), found.end(), b) != found.end())
          continue;
        side.clear();
        for (int k = 0; k < mesh_.nbperel; ++k)
          if (on_side(s, k))
            side.push_back(mesh_.bmap_x[k + static_cast<std::size_t>(e) * mesh_.nbperel]);
        // By y, so that each node meets only the nodes within tol of its y.
        std::sort(side.begin(), side.end(),
                  [&](int a, int c) { return coord(1, a) < coord(1, c); });
        bool along = false;
        for (std::size_t a = 0; a < side.size() && !along; ++a)
          for (std::size_t c = a + 1; c < side.size() && !along; ++c) {
            if (coord(1, side[c]) - coord(1, side[a]) > tol) break;
            along = (!three_d || std::fabs(coord(2, side[c]) - coord(2, side[a])) <= tol) &&
                    std::fabs(coord(0, side[c]) - coord(0, side[a])) > tol;
          }
        if (along) found.push_back(b);
      }
    std::sort(found.begin(), found.end());
    return found;
  }

  // Pairs every periodic node with the unpaired node facing it across x (same y, and z in
  // three dimensions), smallest geometry number first; partners share the first node's
  // number, and the numbers are closed up to 0 .. M-1.
  void pair_var_periodic_nodes(int j, const std::vector<int>& nodes) {
    const std::string field = std::string(1, kVarStr[j]);
    if (!nodes.empty()) {
      const std::vector<int> along = periodic_sides_along_x(j, 1e-6 * periodic_length_scale(j));
      if (!along.empty()) {
        std::ostringstream m;
        m << "Periodic " << (along.size() == 1 ? "boundary " : "boundaries ");
        for (std::size_t k = 0; k < along.size(); ++k)
          m << (k == 0 ? "" : k + 1 == along.size() ? " and " : ", ") << along[k];
        m << " of field \"" << field << "\" " << (along.size() == 1 ? "runs" : "run")
          << " along x, so " << (along.size() == 1 ? "it is" : "they are")
          << " no translation along x of another side: only x is periodic";
        fail(out_, m.str());
      }
    }
    const int npairs = static_cast<int>(nodes.size() / 2);
    if (npairs >= 1)
      out_ << "     Number of periodic \"" << field << "\" global node pairs = " << npairs << '\n';
    if (nodes.size() % 2 != 0) {
      std::ostringstream m;
      m << "Periodic boundaries of field \"" << field << "\" hold an odd number of nodes ("
        << nodes.size() << "): boundary " << periodic_bndry_[nodes.back()]
        << " has no matching periodic boundary";
      fail(out_, m.str());
    }
    std::vector<int> rep(mesh_.nbndry_x);
    for (int x = 0; x < mesh_.nbndry_x; ++x) rep[x] = x;
    if (npairs >= 1) {
      const double tol = 1e-6 * periodic_length_scale(j);
      std::vector<int> order(nodes);
      std::sort(order.begin(), order.end());
      std::vector<bool> paired(mesh_.nbndry_x, false);
      const bool three_d = mesh_.ndimension != 2;
      // Candidates by (y, z) cells of the tolerance's size: a partner lies in the node's
      // cell or a neighbouring one, so the search stays linear in the node count.
      auto cell = [&](int x, int c) { return std::floor(coord(c, x) / tol); };
      auto key = [](double cy, double cz) {
        return std::hash<double>{}(cy)*31u + std::hash<double>{}(cz);
      };
      std::unordered_map<std::size_t, std::vector<int>> cells;
      for (int b : nodes) cells[key(cell(b, 1), three_d ? cell(b, 2) : 0.0)].push_back(b);
      double shift = -1.0;  // |x| separation of the first pair: one translation for all
      for (int a : order) {
        if (paired[a]) continue;
        paired[a] = true;
        int best = -1;
        double best_dist = std::numeric_limits<double>::infinity();
        const double cy = cell(a, 1), cz = three_d ? cell(a, 2) : 0.0;
        for (double oy = -1; oy <= 1; ++oy)
          for (double oz = three_d ? -1 : 0; oz <= (three_d ? 1 : 0); ++oz) {
            const auto it = cells.find(key(cy + oy, cz + oz));
            if (it == cells.end()) continue;
            for (int b : it->second) {
              if (paired[b] || !(std::fabs(coord(0, a) - coord(0, b)) > tol)) continue;
              const double dy = coord(1, a) - coord(1, b);
              const double dz = three_d ? coord(2, a) - coord(2, b) : 0.0;
              const double d = std::hypot(dy, dz);
              if (d < best_dist || (d == best_dist && b < best)) best_dist = d, best = b;
            }
          }
        if (best < 0 || !(best_dist <= tol)) {
          std::ostringstream m;
          m << "Periodic node at (" << coord(0, a) << ", " << coord(1, a);
          if (three_d) m << ", " << coord(2, a);
          m << ") on boundary " << periodic_bndry_[a] << " of field \"" << field
            << "\" has no partner across x at the same " << (three_d ? "y and z" : "y");
          fail(out_, m.str());
        }
        const double dx = std::fabs(coord(0, best) - coord(0, a));
        if (shift < 0.0) shift = dx;
        if (!(std::fabs(dx - shift) <= tol)) {
          std::ostringstream m;
          m << "Periodic nodes on boundary " << periodic_bndry_[a] << " of field \"" << field
            << "\" are not one translation along x from their partners";
          fail(out_, m.str());
        }
        paired[best] = true;
        rep[best] = a;
      }
    }
    std::vector<int>& col = bmap_i_[j];
    std::vector<bool> present(mesh_.nbndry_x, false);
    for (std::size_t k = 0; k < npos_; ++k) present[col[k] = rep[mesh_.bmap_x[k]]] = true;
    std::vector<int> closed(mesh_.nbndry_x, 0);
    for (int x = 0, next = 0; x < mesh_.nbndry_x; ++x)
      if (present[x]) closed[x] = next++;
    for (auto& v : col) v = closed[v];
  }

  void mark_var_dirichlet(int j) {
    for (int e = 0; e < mesh_.nelem; ++e)
      for (int k = 0; k < mesh_.nbperel; ++k)
        for (int s = 0; s < nsides_; ++s)
          if (on_side(s, k) &&
              holds_dirichlet(std::string_view(&kVarStr[j], 1), code(side_bndry(e, s))))
            isdirichlet_[j][bmap_i_[j][k + static_cast<std::size_t>(e) * mesh_.nbperel]] = true;
    renumber_bmap_for_dirichlet(bmap_i_[j], isdirichlet_[j]);
  }

  void find_var_bndry_nums(int j) {
    const std::string_view name(&kVarStr[j], 1);
    for (int e = 0; e < mesh_.nelem; ++e)
      for (int k = 0; k < mesh_.nbperel; ++k) {
        const int n = bmap_i_[j][k + static_cast<std::size_t>(e) * mesh_.nbperel];
        for (int s = 0; s < nsides_; ++s) {
          if (!on_side(s, k)) continue;
          get_boundary_number(name, bndry_nums_[j][n], side_bndry(e, s), mesh_.bndry_id);
          bndry_elem_[j][n] = e;
          bndry_node_[j][n] = k;
        }
      }
  }

  // The velocity component (0 x, 1 y, 2 z) normal to side s of element e when the side
  // lies in a plane x_c = const (to rounding, relative to its extent), else -1.
  int normal_axis(int e, int s) const {
    std::array<double, 3> lo, hi;
    lo.fill(std::numeric_limits<double>::infinity());
    hi.fill(-std::numeric_limits<double>::infinity());
    const int nd = mesh_.ndimension;
    for (int k = 0; k < mesh_.nbperel; ++k) {
      if (!on_side(s, k)) continue;
      const int x = mesh_.bmap_x[k + static_cast<std::size_t>(e) * mesh_.nbperel];
      for (int c = 0; c < nd; ++c) {
        lo[c] = std::min(lo[c], coord(c, x));
        hi[c] = std::max(hi[c], coord(c, x));
      }
    }
    double extent = 0.0;
    for (int c = 0; c < nd; ++c) extent = std::max(extent, hi[c] - lo[c]);
    for (int c = 0; c < nd; ++c)
      if (hi[c] - lo[c] <= 1e-10 * extent) return c;
    return -1;
  }

  // Free unknowns of velocity component j that a symmetry side normal to that component
  // holds at zero in the viscous solves: no flow crosses such a side, and a solve that
  // left the normal component free would give it a zero normal gradient instead, a wrong
  // value next to the side that the correction after the solve only mends on the side.
  std::vector<char> held_by_symmetry(int j, int nhomog) const {
    std::vector<char> held(static_cast<std::size_t>(nhomog), 0);
    if (j >= mesh_.ndimension) return held;
    const std::vector<int>& col = bmap_i_[j];
    for (int e = 0; e < mesh_.nelem; ++e)
      for (int s = 0; s < nsides_; ++s) {
        if (!is(0, "symmetry", side_bndry(e, s)) || normal_axis(e, s) != j) continue;
        for (int k = 0; k < mesh_.nbperel; ++k) {
          const int g = col[k + static_cast<std::size_t>(e) * mesh_.nbperel];
          if (on_side(s, k) && g < nhomog) held[static_cast<std::size_t>(g)] = 1;
        }
      }
    return held;
  }

  // Orders the free unknowns: those off the axis (y below the threshold) first, the free
  // ones on the axis behind them, the first met taking the last free number. Unknowns
  // held by a symmetry side go last, in the order met: for u and w (and v in 3D) behind
  // the axis block, so that a system fixing the axis fixes them too; for v in 2D those
  // off the axis ahead of it, so that an axisymmetric field of nonzero azimuthal number,
  // whose v and w are solved in combinations that a condition on v alone would break,
  // keeps them free while fixing the axis (number 0, which solves v alone, fixes them with
  // the axis), and those on the axis (a symmetry side along y = 0) at the very end.
  // Planar systems fix the held unknowns that form the end of the free range. Where v is
  // free at nodes on y = 0 (an open or Neumann side along that line, which an axisymmetric
  // run cannot have: there y = 0 is the axis, a symmetry line) the axis block would part
  // v's held unknowns, and the planar solves would leave v free on the symmetry sides off
  // y = 0 (a box open below with a free-slip side above: the perturbation step fell back to
  // the side correction, not symmetric in the energy, and G stood 2 % above |mu|^2 where
  // its mirror image gave 3e-7). There v's held unknowns go behind the axis block, as
  // u's do.
  void order_free_unknowns(int j, VarNumbering& f) {
    double ymax = 0.0, ymin = 0.0;
    for (const auto& p : mesh_.msh_nodes) {
      ymax = std::max(ymax, std::fabs(p[1]));
      ymin = std::min(ymin, p[1]);
    }
    // The axis threshold scales with the mesh, so a mesh in other units places the same
    // nodes on the axis.
    const double threshold = double(1e-11f) * (ymax > 0.0 ? ymax : 1.0);
    const std::vector<int>& col = bmap_i_[j];
    std::vector<std::size_t> first(f.nhomog, npos_);
    for (std::size_t k = 0; k < npos_; ++k)
      if (col[k] < f.nhomog && first[col[k]] == npos_) first[col[k]] = k;
    const std::vector<char> held = held_by_symmetry(j, f.nhomog);
    const bool any_held = std::find(held.begin(), held.end(), 1) != held.end();
    // With held unknowns, a mesh that no axisymmetric run could use (3D, or one reaching
    // below y = 0) has no axis block: there it would only part the held ones.
    const bool axis_block = !any_held || (mesh_.ndimension == 2 && !(ymin < -threshold));
    enum Kind { kFree, kHeldOff, kAxis, kHeldAxis };
    std::array<int, 4> count{};
    std::vector<int> kind(f.nhomog);
    for (int g = 0; g < f.nhomog; ++g) {
      const bool on_axis =
          axis_block && !(mesh_.geom.global_y[mesh_.bmap_x[first[g]]] >= threshold);
      kind[g] = !held[g] ? (on_axis ? kAxis : kFree) : (j == 1 && on_axis) ? kHeldAxis : kHeldOff;
      ++count[kind[g]];
    }
    // Blocks in numbering order: v in 2D puts its held unknowns off the axis ahead of
    // the axis block, unless v is free on y = 0.
    const bool held_first =
        j == 1 && mesh_.ndimension == 2 && !(count[kAxis] > 0 && count[kHeldOff] > 0);
    const std::array<Kind, 4> order = held_first
                                          ? std::array<Kind, 4>{kFree, kHeldOff, kAxis, kHeldAxis}
                                          : std::array<Kind, 4>{kFree, kAxis, kHeldOff, kHeldAxis};
    std::array<int, 4> start{};
    for (int b = 0, at = 0; b < 4; ++b) {
      start[order[b]] = at;
      at += count[order[b]];
    }
    std::vector<int> renum(f.nhomog);
    int axis_next = start[kAxis] + count[kAxis];
    std::array<int, 4> next = start;
    for (int g = 0; g < f.nhomog; ++g) renum[g] = kind[g] == kAxis ? --axis_next : next[kind[g]]++;
    if (axis_next != start[kAxis]) {
      out_ << "\n     ***** WARNING! An inconsistency found while assembling \"bmap_" << kVarStr[j]
           << "\" vector. *****\n"
           << "                    Please report this error to the Dorun developers.\n\n";
    }
    for (std::size_t k = 0; k < npos_; ++k)
      if (col[k] < f.nhomog) f.bmap[k] = renum[col[k]];
    // Axisymmetric systems that fix the axis solve the unknowns ahead of the axis block.
    f.nhomog_axis = start[kAxis];
    f.ndirichlet_axis = f.nbndry - f.nhomog_axis;
    // Planar systems fix the held unknowns at the end of the free range (all of them: the
    // axis block parts v's only where it is empty); axisymmetric ones without the axis
    // rule fix those behind the axis block.
    f.nheld_planar = count[kHeldAxis] + count[kHeldOff];
    f.nheld_axisym = held_first ? 0 : count[kHeldOff] + count[kHeldAxis];
    // Azimuthal number 0 solves v by itself, so its axisymmetric v system holds them too.
    f.nheld_axis_mode0 = held_first ? count[kHeldOff] : 0;
  }

  std::vector<int>& global_number_of(int j) {
    std::vector<int>* g[5] = {&mesh_.global_number_u, &mesh_.global_number_v,
                              &mesh_.global_number_w, &mesh_.global_number_p,
                              &mesh_.global_number_s};
    return *g[j];
  }
  int& nglobal_of(int j) {
    int* g[5] = {&mesh_.nglobal_u, &mesh_.nglobal_v, &mesh_.nglobal_w, &mesh_.nglobal_p,
                 &mesh_.nglobal_s};
    return *g[j];
  }

  void finish_field(int j) {
    VarNumbering& f = var_.field(j);
    f.built = true;
    f.bmap = bmap_i_[j];
    f.nbndry = 0;
    for (int v : f.bmap) f.nbndry = std::max(f.nbndry, v + 1);
    f.ndirichlet = static_cast<int>(
        std::count(isdirichlet_[j].begin(), isdirichlet_[j].begin() + f.nbndry, true));
    f.nhomog = f.nbndry - f.ndirichlet;
    nglobal_of(j) = mesh_.nelem * mesh_.niperel + f.nbndry;
    order_free_unknowns(j, f);
    make_var_global_number(global_number_of(j), f.nbndry, f.bmap, mesh_);
    const std::span<const int> rows_elem(bndry_elem_[j].data(), f.nbndry);
    const std::span<const int> rows_node(bndry_node_[j].data(), f.nbndry);
    const std::span<const int> rows_nums(bndry_nums_[j].data(), f.nbndry);
    build_boundary_indexing_vectors(
        std::string_view(&kVarStr[j], 1), f.nbndry, f.nhomog, f.bmap, rows_elem, rows_node,
        rows_nums, mesh_.bndry_id, mesh_.nbperel, [&](int b) { return fn_is_temporal_(j, b); },
        f.dirichlet, var_.symmetry_bndry_present);
  }

  // The symmetry flag from the sides present in the mesh, so it does not depend on which
  // boundary a corner node happened to record.
  void mark_symmetry() {
    for (int e = 0; e < mesh_.nelem; ++e)
      for (int s = 0; s < nsides_; ++s)
        for (int j = 0; j < 3; ++j)
          if (is(j, "symmetry", side_bndry(e, s))) var_.symmetry_bndry_present = true;
  }

  void make_indx_maps() {
    IndxMaps& m = var_.indx;
    const std::size_t nel = static_cast<std::size_t>(mesh_.nelemental);
    for (auto* v : {&m.indx_u_to_x, &m.indx_u_to_p, &m.indx_u_to_el}) v->assign(mesh_.nglobal_u, 0);
    for (auto* v : {&m.indx_v_to_x, &m.indx_v_to_p, &m.indx_v_to_el}) v->assign(mesh_.nglobal_v, 0);
    for (auto* v : {&m.indx_w_to_x, &m.indx_w_to_el}) v->assign(mesh_.nglobal_w, 0);
    for (auto* v : {&m.indx_p_to_x, &m.indx_p_to_el}) v->assign(mesh_.nglobal_p, 0);
    for (auto* v : {&m.indx_x_to_u, &m.indx_x_to_v, &m.indx_x_to_w, &m.indx_x_to_p})
      v->assign(mesh_.nglobal_x, 0);
    m.indx_el_to_x.assign(nel, 0);
    for (std::size_t l = 0; l < nel; ++l) {
      const int x = mesh_.global_number[l], u = mesh_.global_number_u[l],
                v = mesh_.global_number_v[l], w = mesh_.global_number_w[l],
                p = mesh_.global_number_p[l];
      const int li = static_cast<int>(l);
      m.indx_u_to_x[u] = x, m.indx_v_to_x[v] = x, m.indx_w_to_x[w] = x, m.indx_p_to_x[p] = x;
      m.indx_u_to_p[u] = p, m.indx_v_to_p[v] = p;
      m.indx_x_to_u[x] = u, m.indx_x_to_v[x] = v, m.indx_x_to_w[x] = w, m.indx_x_to_p[x] = p;
      m.indx_u_to_el[u] = li, m.indx_v_to_el[v] = li, m.indx_w_to_el[w] = li;
      m.indx_p_to_el[p] = li;
      m.indx_el_to_x[l] = x;
    }
    if (nvars_ < 5) return;
    m.indx_u_to_s.assign(mesh_.nglobal_u, 0);
    for (auto* v :
         {&m.indx_s_to_x, &m.indx_s_to_u, &m.indx_s_to_v, &m.indx_s_to_w, &m.indx_s_to_el})
      v->assign(mesh_.nglobal_s, 0);
    m.indx_x_to_s.assign(mesh_.nglobal_x, 0);
    for (std::size_t l = 0; l < nel; ++l) {
      const int x = mesh_.global_number[l], u = mesh_.global_number_u[l],
                v = mesh_.global_number_v[l], w = mesh_.global_number_w[l],
                s = mesh_.global_number_s[l];
      m.indx_u_to_s[u] = s, m.indx_s_to_x[s] = x, m.indx_s_to_u[s] = u;
      m.indx_s_to_v[s] = v, m.indx_s_to_w[s] = w, m.indx_x_to_s[x] = s;
      m.indx_s_to_el[s] = static_cast<int>(l);
    }
  }

  void report() {
    out_ << "   Global boundary nodes:  Homogeneous:  Dirichlet: (steady/transient):\n";
    for (int j = 0; j < nvars_; ++j) {
      const VarNumbering& f = var_.field(j);
      out_ << kRowLabel[j] << format_i(f.nbndry, 10) << format_i(f.nhomog, 14)
           << format_i(f.ndirichlet, 12) << " (" << format_i(f.n_static_dirichlet(), 6) << "/"
           << format_i(f.n_transient_dirichlet(), 9) << ")\n";
    }
    out_ << "   Number of global boundary nodes for cylindrical modes requiring zero Dirichlet "
            "boundaries on axis:\n"
         << "                 Homogeneous:    Dirichlet:\n";
    for (int j = 0; j < nvars_; ++j) {
      const VarNumbering& f = var_.field(j);
      out_ << kRowLabel[j] << format_i(f.nhomog_axis, 14) << format_i(f.ndirichlet_axis, 14)
           << '\n';
    }
    long long total = static_cast<long long>(mesh_.nglobal_u) + mesh_.nglobal_p + mesh_.nglobal_v;
    if (mesh_.ndimension == 3) total += mesh_.nglobal_w;
    if (nvars_ == 5) total += mesh_.nglobal_s;
    out_ << "   Total degrees of freedom = " << total << '\n';
  }

  MeshData& mesh_;
  VarBmaps& var_;
  std::ostream& out_;
  const std::function<bool(int, int)>& fn_is_temporal_;
  const int nvars_;
  const int n_;
  const int nsides_;
  const std::size_t npos_;
  std::vector<int> bmap_i_[5];
  std::vector<bool> isdirichlet_[5];
  std::vector<int> bndry_nums_[5], bndry_elem_[5], bndry_node_[5];
  std::vector<int> periodic_bndry_;  // boundary through which a periodic node was found
};

}  // namespace

void make_var_bmaps(MeshData& mesh, bool scalar_active,
                    const std::function<bool(int, int)>& fn_is_temporal, std::ostream& out) {
  VarBmapsBuilder(mesh, scalar_active, fn_is_temporal, out).run();
}

}  // namespace dorun
