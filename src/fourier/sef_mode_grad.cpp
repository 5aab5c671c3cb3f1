// In-plane gradient of one Fourier mode (see sef_mode_grad.hpp).
#include "fourier/sef_mode_grad.hpp"

#include <algorithm>

#include "operators/spatial_derivs.hpp"

namespace dorun {

void sef_mode_grad_xy(const SpatialDerivs& sd, std::span<const double> we,
                      std::span<const int> global_number, std::span<const double> inv_mg,
                      std::span<const Complex> mode, std::span<Complex> dx, std::span<Complex> dy,
                      ModeGradWork& work) {
  const int nperel = sd.nperel;
  const int nelem = nperel > 0 ? int(global_number.size() / std::size_t(nperel)) : 0;
  work.vals.resize(std::size_t(nperel));
  work.dx.resize(std::size_t(nperel));
  work.dy.resize(std::size_t(nperel));
  std::fill(dx.begin(), dx.end(), Complex(0.0, 0.0));
  std::fill(dy.begin(), dy.end(), Complex(0.0, 0.0));
  for (int e = 0; e < nelem; ++e) {
    const std::size_t base = std::size_t(e) * std::size_t(nperel);
    for (int k = 0; k < nperel; ++k) work.vals[k] = mode[std::size_t(global_number[base + k])];
    ddx_cmplx(sd, e, work.vals, work.dx);
    ddy_cmplx(sd, e, work.vals, work.dy);
    for (int k = 0; k < nperel; ++k) {
      const std::size_t g = std::size_t(global_number[base + k]);
      dx[g] += work.dx[k] * we[base + k];
      dy[g] += work.dy[k] * we[base + k];
    }
  }
  for (std::size_t g = 0; g < dx.size(); ++g) {
    dx[g] *= inv_mg[g];
    dy[g] *= inv_mg[g];
  }
}

}  // namespace dorun
