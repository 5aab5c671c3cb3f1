// SPDX-License-Identifier: GPL-2.0-or-later
// Per-call scratch of element-sized work arrays without heap traffic in the usual case.
//
// Element kernels run concurrently from parallel loops and must neither share scratch
// nor allocate per call. Their work arrays are sized by the element order, which the
// configuration bounds only loosely, so a fixed stack array serves every realistic order
// and an exceptional order falls back to a heap buffer owned by the call.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace dorun {

/// Work array of n doubles: on the stack when n <= Capacity, else on the heap. The
/// contents start undefined. Never shared: each call (and so each thread) owns its own.
template <std::size_t Capacity>
class SmallBuffer {
 public:
  explicit SmallBuffer(std::size_t n) {
    if (n > Capacity) {
      heap_.resize(n);
      data_ = heap_.data();
    } else {
      data_ = stack_.data();
    }
  }
  SmallBuffer(const SmallBuffer&) = delete;
  SmallBuffer& operator=(const SmallBuffer&) = delete;

  double* data() { return data_; }
  const double* data() const { return data_; }
  double& operator[](std::size_t i) { return data_[i]; }
  double operator[](std::size_t i) const { return data_[i]; }

 private:
  std::array<double, Capacity> stack_;
  std::vector<double> heap_;
  double* data_;
};

}  // namespace dorun
