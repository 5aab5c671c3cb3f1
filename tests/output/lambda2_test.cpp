// SPDX-License-Identifier: GPL-2.0-or-later
// lambda2 from nine velocity gradients against closed forms: rest, solid rotation, plane
// strain, a general plane divergence-free gradient (du/dx^2 + du/dy dv/dx), and
// invariance under transposing the gradient.
#include "output/lambda2.hpp"

#include <gtest/gtest.h>

#include <array>
#include <sstream>

namespace dorun {
namespace {

struct Case {
  const char* name;
  std::array<double, 9> g;  // du/dx du/dy du/dz dv/dx ... dw/dz
  double lambda2;
};

TEST(Lambda2, ClosedForms) {
  const double om = 1.7, a = 0.6, ux = 0.3, uy = -1.1, vx = 0.45;
  for (const Case& c :
       {Case{"rest", {}, 0.0},
        Case{"solid rotation about z", {0, -om, 0, om, 0, 0, 0, 0, 0}, -om * om},
        Case{"plane strain", {a, 0, 0, 0, -a, 0, 0, 0, 0}, a * a},
        Case{"plane, divergence-free", {ux, uy, 0, vx, -ux, 0, 0, 0, 0}, ux * ux + uy * vx}}) {
    const auto& g = c.g;
    std::ostringstream out;
    EXPECT_NEAR(get_lambda2(g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7], g[8], out), c.lambda2,
                1e-14)
        << c.name;
    EXPECT_NEAR(get_lambda2(g[0], g[3], g[6], g[1], g[4], g[7], g[2], g[5], g[8], out), c.lambda2,
                1e-14)
        << c.name << " transposed";
    EXPECT_EQ(out.str(), "");
  }
}

}  // namespace
}  // namespace dorun
