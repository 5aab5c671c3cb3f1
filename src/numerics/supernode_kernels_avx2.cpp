// SPDX-License-Identifier: GPL-2.0-or-later
// The supernode kernels compiled for AVX2 (this source alone gets -mavx2; see
// supernode_kernels.hpp). Only called when the processor has AVX2.
#include <cstddef>

namespace dorun::supernode_kernels_avx2 {

#include "numerics/supernode_kernels_impl.inc"

}  // namespace dorun::supernode_kernels_avx2
