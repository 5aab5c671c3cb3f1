// SPDX-License-Identifier: GPL-2.0-or-later
// The brick connectivity of SE/Fourier Tecplot files on one element of 3 x 3 nodes: the
// layers stacked on a sub-quadrilateral, the extra plane that closes an open span, and
// the last layer of a full circle closing onto the first plane.
#include "output/tec_fourier.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "mesh/elem_num_map.hpp"

namespace dorun {
namespace {

struct OneElement {
  ElemNumMap map;
  std::vector<int> global_number = std::vector<int>(9);
  OneElement() {
    make_elem_num_map(map, 2, 3);
    // Geometry node = element-local node: g(p, q) = map(p, q).
    std::iota(global_number.begin(), global_number.end(), 0);
  }
  // Output node (from 1) of tensor indices (p, q) on plane k.
  int node(int p, int q, int k) const { return k * 9 + map(p, q) + 1; }
};

std::vector<int> brick(const std::vector<std::int32_t>& c, int b) {
  return {c.begin() + 8 * b, c.begin() + 8 * b + 8};
}

TEST(TecFourierConnectivity, LayersOfOneQuadrilateralAreConsecutive) {
  const OneElement el;
  for (const bool circle : {false, true}) {
    const auto c = tec_fourier_connectivity(el.map, el.global_number, 9, 2, circle);
    ASSERT_EQ(c.size(), 8u * 8u) << circle;  // 4 quadrilaterals x 2 layers
    const int top = circle ? 0 : 2;          // upper plane of the second layer
    EXPECT_EQ(brick(c, 0), (std::vector<int>{el.node(0, 0, 0), el.node(0, 1, 0), el.node(1, 1, 0),
                                             el.node(1, 0, 0), el.node(0, 0, 1), el.node(0, 1, 1),
                                             el.node(1, 1, 1), el.node(1, 0, 1)}));
    EXPECT_EQ(brick(c, 1),
              (std::vector<int>{el.node(0, 0, 1), el.node(0, 1, 1), el.node(1, 1, 1),
                                el.node(1, 0, 1), el.node(0, 0, top), el.node(0, 1, top),
                                el.node(1, 1, top), el.node(1, 0, top)}));
    // The last quadrilateral, (1, 1), in its first layer.
    EXPECT_EQ(brick(c, 6)[2], el.node(2, 2, 0));
  }
}

TEST(TecFourierConnectivity, OneLayerOfAFullCircleIsFlat) {
  const OneElement el;
  const auto c = tec_fourier_connectivity(el.map, el.global_number, 9, 1, true);
  ASSERT_EQ(c.size(), 4u * 8u);
  for (int b = 0; b < 4; ++b)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(c[8 * b + k], c[8 * b + 4 + k]) << b;
}

}  // namespace
}  // namespace dorun
