// SPDX-License-Identifier: GPL-2.0-or-later
// Matching of items (element blocks, element operators) that agree to their rounding with
// earlier ones, without comparing every pair.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace dorun {

/// For items 0 .. n-1 in ascending order: an earlier item r, itself standing for itself,
/// that same(i, r) accepts, else i. Candidates are looked up by magnitude(i) (a sum of
/// magnitudes, positive) on a logarithmic scale in steps far wider than any tolerance
/// `same` applies: a match lies in its own step or a neighbouring one. A step holding many
/// items that all differ is searched only so far: a missed match costs work, never a
/// result. An item whose magnitude is not positive and finite matches nothing and stands
/// for no later item. same(i, r) is asked right after magnitude(i), and stands(i) is told
/// when item i becomes one that later items may take (before any same(., i)).
template <class Magnitude, class Same, class Stands>
std::vector<int> first_alike(int n, const Magnitude& magnitude, const Same& same,
                             const Stands& stands) {
  constexpr double kStepsPerOctave = double(1 << 24);
  constexpr int kMaxCompared = 8;
  std::vector<int> of(std::size_t(std::max(n, 0)));
  std::unordered_map<std::int64_t, std::vector<int>> standing;
  for (int i = 0; i < n; ++i) {
    of[std::size_t(i)] = i;
    const double m = magnitude(i);
    if (!(m > 0.0) || !std::isfinite(m)) continue;
    const std::int64_t key = std::int64_t(std::floor(std::log2(m) * kStepsPerOctave));
    int found = -1;
    for (std::int64_t k = key - 1; k <= key + 1 && found < 0; ++k) {
      const auto it = standing.find(k);
      if (it == standing.end()) continue;
      int compared = 0;
      for (int r : it->second) {
        if (compared++ == kMaxCompared) break;
        if (same(i, r)) {
          found = r;
          break;
        }
      }
    }
    if (found >= 0) {
      of[std::size_t(i)] = found;
    } else {
      stands(i);
      standing[key].push_back(i);
    }
  }
  return of;
}

}  // namespace dorun
