// SPDX-License-Identifier: GPL-2.0-or-later
// The work of the step drivers between two `step` commands (see step_work.hpp).
#include "timeint/step_work.hpp"

#include <array>
#include <tuple>
#include <utility>

namespace dorun {

namespace {

// Every numbering inverse the work keeps, in one fixed order.
auto kept_inverses(StepWork& w) {
  return std::array{&w.velocity_inverse[0],
                    &w.velocity_inverse[1],
                    &w.velocity_inverse[2],
                    &w.pressure.p_inverse,
                    &w.pressure.stat_cond.bndry_inverse,
                    &w.diffusion.stat_cond.bndry_inverse,
                    &w.velocity_diffusion.stat_cond.bndry_inverse,
                    &w.symmetry.bndry_inverse[0],
                    &w.symmetry.bndry_inverse[1],
                    &w.symmetry.bndry_inverse[2],
                    &w.scalar.diffusion.stat_cond.bndry_inverse};
}

constexpr std::size_t kKeptInverses =
    std::tuple_size_v<decltype(kept_inverses(std::declval<StepWork&>()))>;

}  // namespace

void StepWork::release_vectors() {
  // The inverses are moved out and back: whatever else a work struct holds, now or later,
  // is released with the rest.
  std::array<ScatterInverse, kKeptInverses> kept;
  auto from = kept_inverses(*this);
  for (std::size_t i = 0; i < kKeptInverses; ++i) kept[i] = std::move(*from[i]);
  OpenSideInfluences influences = std::move(open_sides.influences);
  *this = StepWork{};
  open_sides.influences = std::move(influences);
  auto to = kept_inverses(*this);
  for (std::size_t i = 0; i < kKeptInverses; ++i) *to[i] = std::move(kept[i]);
}

}  // namespace dorun
