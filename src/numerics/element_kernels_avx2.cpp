// SPDX-License-Identifier: GPL-2.0-or-later
// The element kernels compiled for AVX2 (this source alone gets -mavx2; see
// element_kernels.hpp). Only called when the processor has AVX2.
#include <cstddef>

namespace dorun::element_kernels_avx2 {

#include "numerics/element_kernels_impl.inc"

}  // namespace dorun::element_kernels_avx2
