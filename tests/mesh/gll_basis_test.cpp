// SPDX-License-Identifier: GPL-2.0-or-later
// The mesh's basis is the rule of its point count, and a count without a rule is refused
// before anything is allocated.
#include "mesh/gll_basis.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/fatal.hpp"
#include "mesh/mesh_data.hpp"
#include "numerics/gll.hpp"

namespace dorun {
namespace {

TEST(GllBasis, FillsMeshArraysAndRefusesBadCounts) {
  MeshData mesh;
  mesh.nqdpts = 6;
  fill_gll_basis(mesh);
  std::vector<double> xi(6), wi(6), dij(36);
  get_gll_pts(xi, wi, dij);
  EXPECT_EQ(mesh.xi, xi);
  EXPECT_EQ(mesh.wi, wi);
  EXPECT_EQ(mesh.dij, dij);
  for (int q : {1, 0, -3, kMaxGllPoints + 1}) {
    MeshData bad;
    bad.nqdpts = q;
    testing::internal::CaptureStdout();
    EXPECT_THROW(fill_gll_basis(bad), Fatal) << q;
    EXPECT_NE(testing::internal::GetCapturedStdout().find("\n     ***** ERROR! gvar_n = "),
              std::string::npos);
    EXPECT_TRUE(bad.xi.empty());
  }
}

}  // namespace
}  // namespace dorun
