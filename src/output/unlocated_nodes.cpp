// SPDX-License-Identifier: GPL-2.0-or-later
// Where the nodes that a load from another mesh could not locate lie, and what they take.
#include "output/unlocated_nodes.hpp"

#include <algorithm>
#include <map>
#include <ostream>
#include <set>
#include <string>

#include "config/config_data.hpp"
#include "core/owner_views.hpp"
#include "core/run_state.hpp"
#include "fourier/se_fourier.hpp"
#include "mesh/bndry_id.hpp"
#include "mesh/mesh_data.hpp"
#include "mesh/nml_vect.hpp"
#include "output/field_reinterp.hpp"
#include "output/restart_format.hpp"
#include "timeint/time_int.hpp"

namespace dorun {

namespace {

struct ReportField {
  BcField field;
  const char* name;
};

// The fields a load places, in the order the report names them.
std::vector<ReportField> report_fields(const RunState& state, const MeshData& mesh) {
  const MeshData& m = mesh;
  std::vector<ReportField> f = {{BcField::u, "u"}, {BcField::v, "v"}};
  if (m.ndimension == 3 || state.wvel_active) f.push_back({BcField::w, "w"});
  f.push_back({BcField::p, "p"});
  if (state.scalar_active && m.var_bmaps.s.built) f.push_back({BcField::s, "s"});
  return f;
}

bool is_dirichlet(const VarNumbering& num, int g) {
  return g >= num.nhomog && g < num.nbndry;
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items) {
  std::string s;
  for (std::size_t i = 0; i < items.size(); ++i)
    s += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  return s;
}

// Element labels (1-based) as ranges: "element 5", "elements 1-16", "elements 3, 5, 9-12";
// past ten ranges the rest is counted.
std::string elements_text(const std::set<int>& labels) {
  std::vector<std::string> ranges;
  int more = 0;
  for (auto it = labels.begin(); it != labels.end();) {
    const int first = *it;
    int last = first;
    for (++it; it != labels.end() && *it == last + 1; ++it) last = *it;
    if (ranges.size() < 10)
      ranges.push_back(first == last ? std::to_string(first)
                                     : std::to_string(first) + "-" + std::to_string(last));
    else
      more += last - first + 1;
  }
  std::string s = labels.size() == 1 ? "element " : "elements ";
  for (std::size_t i = 0; i < ranges.size(); ++i) s += (i ? ", " : "") + ranges[i];
  if (more > 0) s += " and " + std::to_string(more) + " more";
  return s;
}

std::string boundaries_text(const std::vector<int>& nums) {
  std::vector<std::string> items;
  for (int b : nums) items.push_back(std::to_string(b));
  return (nums.size() == 1 ? "on boundary " : "on boundaries ") + listed(items);
}

// What the nodes of one group take, after the colon.
std::string takes_text(const std::vector<std::string>& prescribed,
                       const std::vector<std::string>& free, LoadedInto into) {
  if (into == LoadedInto::added) return "nothing is added to them.";
  if (prescribed.empty()) return "they take the value 0.";
  const bool one = prescribed.size() == 1;
  if (into == LoadedInto::perturbation)
    return "they take the value 0, a perturbation's value where " + listed(prescribed) +
           (one ? " is" : " are") + " prescribed.";
  std::string s = listed(prescribed) +
                  (one ? " takes its boundary value" : " take their boundary values") + " there";
  if (!free.empty()) s += ", " + listed(free) + " the value 0";
  return s + ".";
}

}  // namespace

std::optional<BcField> field_of_record(int whichvar) {
  switch (whichvar) {
    case kWhichU:
      return BcField::u;
    case kWhichV:
      return BcField::v;
    case kWhichW:
      return BcField::w;
    case kWhichP:
      return BcField::p;
    case kWhichS:
      return BcField::s;
  }
  return std::nullopt;
}

UnlocatedNodes::UnlocatedNodes(const RunState& state, const MeshData& mesh,
                               const MeshReinterp& onto) {
  const MeshData& m = mesh;
  total_ = m.nelemental;
  const std::vector<ReportField> fields = report_fields(state, mesh);
  const bool three_d = m.ndimension == 3;
  const int n = m.nqdpts, nsides = three_d ? 6 : 4;
  std::vector<std::int64_t> at = onto.unlocated_positions();
  nodes_.reserve(at.size());
  // Element by element (positions ascend): the boundary numbers of its sides at each of
  // its local nodes.
  std::vector<std::vector<int>> on(std::size_t(m.nperel));
  int current = -1;
  for (std::int64_t k : at) {
    const int e = int(k / m.nperel), i = int(k % m.nperel);
    if (e != current) {
      current = e;
      for (std::vector<int>& b : on) b.clear();
      const MshElem& el = m.msh_elems[std::size_t(e)];
      for (int s = 0; s < nsides; ++s) {
        const int b = el.bndry[std::size_t(s)];
        if (b < 1) continue;
        if (three_d) {
          for (int a = 0; a < n; ++a)
            for (int c = 0; c < n; ++c)
              on[std::size_t(face_node(m.elem_num_map, s, a, c))].push_back(b);
        } else {
          for (int j = 0; j < n; ++j) on[std::size_t(side_node(m.elem_num_map, s, j))].push_back(b);
        }
      }
      for (std::vector<int>& b : on) {
        std::sort(b.begin(), b.end());
        b.erase(std::unique(b.begin(), b.end()), b.end());
      }
    }
    Node node{k, on[std::size_t(i)], 0};
    for (std::size_t j = 0; j < fields.size(); ++j)
      if (const FieldMaps maps = field_maps(m, fields[j].field);
          is_dirichlet(maps.num, maps.global_number[std::size_t(k)]))
        node.prescribed_mask |= 1u << j;
    nodes_.push_back(std::move(node));
  }
}

void UnlocatedNodes::report(const RunState& state, const MeshData& mesh, LoadedInto into,
                            std::ostream& out) const {
  if (nodes_.empty()) return;
  out << "       Warning: " << nodes_.size() << " of the " << total_
      << " element nodes of the current mesh lie in no element of the stored mesh:\n";
  const std::vector<ReportField> fields = report_fields(state, mesh);
  struct Group {
    std::int64_t count = 0;
    std::set<int> elems;
  };
  // Nodes on boundaries first, by their boundary numbers; those inside the flow last.
  auto key_less = [](const std::pair<std::vector<int>, unsigned>& a,
                     const std::pair<std::vector<int>, unsigned>& b) {
    if (a.first.empty() != b.first.empty()) return b.first.empty();
    return a < b;
  };
  std::map<std::pair<std::vector<int>, unsigned>, Group, decltype(key_less)> groups(key_less);
  for (const Node& node : nodes_) {
    Group& g = groups[{node.bndry_nums, node.prescribed_mask}];
    ++g.count;
    g.elems.insert(int(node.at / mesh.nperel) + 1);
  }
  for (const auto& [key, g] : groups) {
    std::vector<std::string> prescribed, free;
    for (std::size_t j = 0; j < fields.size(); ++j)
      (key.second & (1u << j) ? prescribed : free).push_back(fields[j].name);
    out << "         " << g.count << " "
        << (key.first.empty() ? std::string("inside the flow") : boundaries_text(key.first))
        << ", in " << elements_text(g.elems) << ": " << takes_text(prescribed, free, into) << "\n";
  }
}

std::vector<std::pair<std::int64_t, int>> UnlocatedNodes::prescribed(const MeshData& mesh,
                                                                     BcField f) const {
  const FieldMaps maps = field_maps(mesh, f);
  const std::vector<int>& global = maps.global_number;
  const VarNumbering& num = maps.num;
  std::vector<std::pair<std::int64_t, int>> list;
  if (global.empty()) return list;
  for (const Node& node : nodes_) {
    const int g = global[std::size_t(node.at)];
    if (is_dirichlet(num, g)) list.emplace_back(node.at, g);
  }
  return list;
}

std::optional<std::vector<std::pair<std::int64_t, std::complex<double>>>>
UnlocatedNodes::boundary_values(const RunState& state, const MeshData& mesh, const Problem& problem,
                                const SeFourier& sef, BcField f, double t, int mode,
                                std::ostream& out) const {
  const ConfigData& cfg = problem.cfg;
  const FunctionStore& functions = problem.functions;
  const char* const refused = "The file is not loaded.";
  const FieldMaps maps = field_maps(mesh, f);
  const VarNumbering& num = maps.num;
  const std::vector<int>& to_x = maps.to_x;
  std::vector<std::pair<std::int64_t, std::complex<double>>> values;
  std::vector<Complex> modes(std::size_t(std::max(mode + 1, 0)));
  for (const auto& [at, g] : prescribed(mesh, f)) {
    if (mode < 0) {
      const std::optional<double> v =
          dirichlet_value(mesh, cfg, functions, state, f, g, t, refused, out);
      if (!v) return std::nullopt;
      values.emplace_back(at, *v);
      continue;
    }
    const int b = num.dirichlet.global_dirichlet_boundary_types[g - num.nhomog];
    const int x = to_x[g];
    if (!sef_command_modes(sef, functions, state, cfg.usr_def_num(f, b), t, mesh.geom.global_x[x],
                           mesh.geom.global_y[x], modes, {bc_field_name(f), b}, refused, out))
      return std::nullopt;
    values.emplace_back(at, modes[std::size_t(mode)]);
  }
  return values;
}

}  // namespace dorun
