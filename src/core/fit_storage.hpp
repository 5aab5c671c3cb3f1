// SPDX-License-Identifier: GPL-2.0-or-later
// A vector's storage shrunk to its size, or the failed allocation thrown: the standard
// library's shrink_to_fit keeps the larger storage without a word when the smaller one
// cannot be had, and a command that ran out of memory there would go on as though it had
// not (and hold more than it meant to).
#pragma once

#include <iterator>
#include <vector>

namespace dorun {

template <class T, class Allocator>
void fit_storage(std::vector<T, Allocator>& v) {
  if (v.capacity() == v.size()) return;
  std::vector<T, Allocator>(std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()),
                            v.get_allocator())
      .swap(v);
}

}  // namespace dorun
