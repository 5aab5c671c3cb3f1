// SPDX-License-Identifier: GPL-2.0-or-later
// Flow-vector creation rules and time-level rotation.
#include "config/ti_vect.hpp"

#include <gtest/gtest.h>

namespace {

using dorun::FlowVectorNeeds;
using dorun::FlowVectors;

FlowVectorNeeds two_d() {
  FlowVectorNeeds n;
  n.nglobal_u = 7;
  n.nglobal_v = 7;
  n.nglobal_w = 7;
  n.nglobal_p = 5;
  n.nglobal_s = 6;
  n.nelemental = 9;
  return n;
}

TEST(FlowVectors, TwoDimensionalStartUp) {
  FlowVectors fv;
  dorun::alloc_flow_vectors(fv, two_d());
  ASSERT_TRUE(fv.u.exists());
  for (int k = 0; k < 4; ++k) EXPECT_EQ(fv.u.g[k]->size(), 7u);
  EXPECT_EQ(fv.p_g->size(), 5u);
  EXPECT_FALSE(fv.w.exists());
  EXPECT_FALSE(fv.s.exists());
  ASSERT_TRUE(fv.dvdy_el3.has_value());
  EXPECT_EQ(fv.dvdy_el3->size(), 9u);
  EXPECT_FALSE(fv.dwdx_el3.has_value());
}

TEST(FlowVectors, SecondCallKeepsValuesAndAddsNewlyNeeded) {
  FlowVectors fv;
  auto n = two_d();
  dorun::alloc_flow_vectors(fv, n);
  fv.u.g3()[2] = 4.5;
  const double* before = fv.u.g3().data();
  n.wvel_active = true;
  n.nglobal_u = 100;  // a changed count never resizes an existing vector
  dorun::alloc_flow_vectors(fv, n);
  EXPECT_EQ(fv.u.g3().data(), before);
  EXPECT_EQ(fv.u.g3().size(), 7u);
  EXPECT_EQ(fv.u.g3()[2], 4.5);
  ASSERT_TRUE(fv.w.exists());
  for (double x : fv.w.g0()) EXPECT_EQ(x, 0.0);
  EXPECT_TRUE(fv.dwdx_el3.has_value());
  EXPECT_TRUE(fv.dwdy_el3.has_value());
}

TEST(FlowVectors, ThreeDimensionalAndScalarAndEmptyCounts) {
  FlowVectors fv;
  auto n = two_d();
  n.ndimension = 3;
  n.scalar_active = true;
  n.nglobal_p = 0;
  n.nglobal_s = -3;
  dorun::alloc_flow_vectors(fv, n);
  EXPECT_TRUE(fv.w.exists());
  ASSERT_TRUE(fv.s.exists());
  EXPECT_EQ(fv.s.g2().size(), 0u);
  ASSERT_TRUE(fv.p_g.has_value());  // present, of length 0
  EXPECT_EQ(fv.p_g->size(), 0u);
  EXPECT_FALSE(fv.dudx_el3.has_value());
}

TEST(FlowVectors, RotationMovesBlocksWithoutCopying) {
  FlowVectors fv;
  dorun::alloc_flow_vectors(fv, two_d());
  const double* blocks[4];
  for (int k = 0; k < 4; ++k) {
    (*fv.u.g[k])[0] = k;
    blocks[k] = fv.u.g[k]->data();
  }
  dorun::rotate_levels(fv.u);
  // The newest block becomes _G2, the oldest block is reused as the new _G3.
  EXPECT_EQ(fv.u.g3().data(), blocks[0]);
  EXPECT_EQ(fv.u.g2().data(), blocks[3]);
  EXPECT_EQ(fv.u.g1().data(), blocks[2]);
  EXPECT_EQ(fv.u.g0().data(), blocks[1]);
  EXPECT_EQ(fv.u.g2()[0], 3.0);
  for (int k = 0; k < 3; ++k) dorun::rotate_levels(fv.u);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(fv.u.g[k]->data(), blocks[k]);
}

}  // namespace
