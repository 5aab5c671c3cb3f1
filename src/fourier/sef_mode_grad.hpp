// In-plane gradient of one Fourier mode of an SE/Fourier field: the x and y derivatives of
// its complex coefficients, continuous across elements.
//
// Each element differentiates its own nodal values (real and imaginary parts alike); at a
// node shared by several elements the element derivatives are averaged with the element
// mass weights, sum_e(w_e d_e) / sum_e(w_e), the weighted mean that the assembled
// diagonal mass of the numbering gives. Nodes inside one element keep that element's own
// derivative. The out-of-plane derivative of mode m is i k_m times the mode and needs no
// operator.
#pragma once

#include <span>
#include <vector>

#include "fourier/sef_fft.hpp"

namespace dorun {

struct SpatialDerivs;

/// Work vectors of sef_mode_grad_xy (one element's values and derivatives), reused
/// across calls so that the element loop does not allocate.
struct ModeGradWork {
  std::vector<Complex> vals, dx, dy;
};

/// x and y derivatives of one mode held in a numbering of n = mode.size() nodes:
/// global_number maps element-local node k of element e (entry k + e * nperel) to its
/// node, we holds the element mass weights in the same order and inv_mg the inverse of
/// their sums per node. dx and dy (n values each) are overwritten.
void sef_mode_grad_xy(const SpatialDerivs& sd, std::span<const double> we,
                      std::span<const int> global_number, std::span<const double> inv_mg,
                      std::span<const Complex> mode, std::span<Complex> dx, std::span<Complex> dy,
                      ModeGradWork& work);

}  // namespace dorun
