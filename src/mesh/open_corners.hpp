// SPDX-License-Identifier: GPL-2.0-or-later
// The corners where two open sides (pressure held, velocity free) meet at an angle.
//
// Each open side's traction terms fix the pressure at its nodes and the velocity's normal
// gradient there from the velocity of the pass before. Where two open sides meet at an
// angle their two tractions fix the corner's pressure twice over, and held at either's
// value, or at their mean, it lets energy grow (a box open on every side, at rest: G 0.6 %
// above |mu|^2). Next to the corner each side's normal gradient is then set by the other's
// (du/dx from dv/dy on x = const, dv/dy from du/dx on y = const), a loop of gain one from
// pass to pass that SE/Fourier runs amplify without bound (a vortex through two adjacent
// sides, the corner's pressure alone left out, grows by 3 % a step at dt 0.05), unless
// the element sides at the corner keep the plain conditions too.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace dorun {

/// The mark of a corner's pressure unknown.
inline constexpr int kOpenCorner = -2;

/// Marks with kOpenCorner, in `mark` (left with nglobal_p entries), the pressure unknowns
/// where entries (open-side nodes with unit normals nx, ny, and nz on faces of hexahedral
/// meshes) of non-parallel normals meet;
/// `unknown_of` gives an entry's pressure unknown. True if there is one.
template <class Entry, class UnknownOf>
bool mark_open_corners(const std::vector<Entry>& entries, std::vector<int>& mark, int nglobal_p,
                       UnknownOf unknown_of) {
  constexpr int kFree = -1;
  mark.assign(std::size_t(nglobal_p), kFree);
  bool any = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    int& first = mark[std::size_t(unknown_of(entries[i]))];
    if (first == kFree) {
      first = int(i);
    } else if (first >= 0) {
      const Entry &x = entries[i], &y = entries[std::size_t(first)];
      // |x cross y|: its z part alone where the entries are in the plane.
      double cross = std::fabs(x.nx * y.ny - x.ny * y.nx);
      if constexpr (requires { x.nz; }) {
        const double cx = x.ny * y.nz - x.nz * y.ny, cy = x.nz * y.nx - x.nx * y.nz;
        cross = std::sqrt(cross * cross + cx * cx + cy * cy);
      }
      if (cross > 1e-8) {
        first = kOpenCorner;
        any = true;
      }
    }
  }
  return any;
}

/// Removes from `entries` those at a corner's pressure unknown: the corner keeps the sides'
/// own conditions, the pressure held at its given value and no flux.
template <class Entry, class UnknownOf>
void erase_open_corners(std::vector<Entry>& entries, std::vector<int>& mark, int nglobal_p,
                        UnknownOf unknown_of) {
  if (!mark_open_corners(entries, mark, nglobal_p, unknown_of)) return;
  std::erase_if(entries,
                [&](const Entry& x) { return mark[std::size_t(unknown_of(x))] == kOpenCorner; });
}

}  // namespace dorun
