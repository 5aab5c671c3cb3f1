// SPDX-License-Identifier: GPL-2.0-or-later
// Thread-count-independent assembly and element-loop team sizes (see ordered_assembly.hpp).
#include "numerics/ordered_assembly.hpp"

#include <omp.h>

#include <algorithm>

namespace dorun {

int element_team(std::int64_t nodes) {
  return nodes / kMinNodesPerThread >= 2 ? omp_get_max_threads() : 1;
}

int entry_blocks(std::size_t n, bool parallel) {
  if (!parallel || omp_in_parallel()) return 1;
  return std::int64_t(n) / kMinEntriesPerThread >= 2 ? omp_get_max_threads() : 1;
}

int step_team(std::int64_t nodes) {
  if (nodes < kMinStepNodes) return 1;
  const std::int64_t want = nodes / kMinNodesPerThread;
  return static_cast<int>(std::clamp<std::int64_t>(want, 1, omp_get_max_threads()));
}

void ScatterInverse::build_for(std::span<const int> map, int nunknowns_,
                               std::uint64_t generation_) {
  if (built && generation == generation_ && source == map.data() && source_size == map.size() &&
      nunknowns == nunknowns_) {
    return;
  }
  built = true;
  generation = generation_;
  source = map.data();
  source_size = map.size();
  nunknowns = nunknowns_;
  start.assign(std::size_t(nunknowns) + 1, 0);
  for (int g : map)
    if (g >= 0 && g < nunknowns) ++start[std::size_t(g) + 1];
  for (std::size_t g = 0; g < std::size_t(nunknowns); ++g) start[g + 1] += start[g];
  pos.resize(std::size_t(start.back()));
  std::vector<std::int64_t> next(start.begin(), start.end() - 1);
  for (std::size_t p = 0; p < map.size(); ++p) {
    const int g = map[p];
    if (g >= 0 && g < nunknowns) pos[std::size_t(next[std::size_t(g)]++)] = std::int64_t(p);
  }
  alone.assign(map.size(), 0);
  gathered.clear();
  for (int g = 0; g < nunknowns; ++g) {
    if (start[std::size_t(g) + 1] - start[std::size_t(g)] == 1) {
      alone[std::size_t(pos[std::size_t(start[std::size_t(g)])])] = 1;
    } else {
      gathered.push_back(g);
    }
  }
}

void ScatterInverse::gather_add(std::span<const double> slots, std::span<double> out,
                                std::span<const double> scale, int g0, int g1) const {
  for (int g = g0; g < g1; ++g) {
    const double s = sum(slots, g, out[g]);
    out[g] = scale.empty() ? s : scale[g] * s;
  }
}

}  // namespace dorun
