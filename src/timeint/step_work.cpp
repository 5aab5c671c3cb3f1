// The work of the step drivers between two `step` commands (see step_work.hpp).
#include "timeint/step_work.hpp"

#include <utility>

namespace dorun {

void StepWork::release_vectors() {
  // The inverses are moved out and back: whatever else a work struct holds, now or later,
  // is released with the rest.
  auto vel_inverse = std::move(velocity_inverse);
  auto p_inverse = std::move(pressure.p_inverse);
  auto p_bndry = std::move(pressure.stat_cond.bndry_inverse);
  auto vel_bndry = std::move(diffusion.stat_cond.bndry_inverse);
  auto vels_bndry = std::move(velocity_diffusion.stat_cond.bndry_inverse);
  auto sym_bndry = std::move(symmetry.bndry_inverse);
  auto s_bndry = std::move(scalar.diffusion.stat_cond.bndry_inverse);
  *this = StepWork{};
  velocity_inverse = std::move(vel_inverse);
  pressure.p_inverse = std::move(p_inverse);
  pressure.stat_cond.bndry_inverse = std::move(p_bndry);
  diffusion.stat_cond.bndry_inverse = std::move(vel_bndry);
  velocity_diffusion.stat_cond.bndry_inverse = std::move(vels_bndry);
  symmetry.bndry_inverse = std::move(sym_bndry);
  scalar.diffusion.stat_cond.bndry_inverse = std::move(s_bndry);
}

}  // namespace dorun
