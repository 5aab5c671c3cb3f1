// SPDX-License-Identifier: GPL-2.0-or-later
// The direct span transforms compiled for AVX2 (this source alone gets -mavx2; see
// span_dft.hpp). Only called when the processor has AVX2.
#include <algorithm>

#include "fourier/span_dft.hpp"

namespace dorun::span_dft_avx2 {

#include "fourier/span_dft_kernels_impl.inc"

}  // namespace dorun::span_dft_avx2
