// SPDX-License-Identifier: GPL-2.0-or-later
// Principal strain rate: largest signed eigenvalue of flows with known strain (shear,
// extension, rotation, 3D stretching), upper-triangle reading, the principal direction
// (an eigenvector of unit length, the expected axis for shear and extension), untouched
// inputs, and the failure line of the eigen-solver.
#include "output/strain_rate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct StrainCase {
  const char* name;
  int n;
  std::vector<double> grad;  // column-major d u_i / d x_j
  double rate;
  std::vector<double> axis;  // expected direction up to sign; empty: not unique
};

// Gradients of planar and 3D flows with known principal strain.
const StrainCase strain_cases[] = {
    {"shear_2d", 2, {0, 0, 3.0, 0}, 1.5, {M_SQRT1_2, M_SQRT1_2}},
    {"negative_shear_2d", 2, {0, 0, -4.0, 0}, 2.0, {M_SQRT1_2, -M_SQRT1_2}},
    {"extension_2d", 2, {2.5, 0, 0, -2.5}, 2.5, {1, 0}},
    {"compression_2d", 2, {-2.5, 0, 0, 2.5}, 2.5, {0, 1}},
    {"rigid_rotation_2d", 2, {0, 0.7, -0.7, 0}, 0.0, {}},
    {"shear_3d", 3, {0, 0, 0, 3.0, 0, 0, 0, 0, 0}, 1.5, {M_SQRT1_2, M_SQRT1_2, 0}},
    {"stretching_3d", 3, {-1, 0, 0, 0, -2, 0, 0, 0, -3}, -1.0, {1, 0, 0}},
    {"mixed_signs_3d", 3, {-3, 0, 0, 0, 1, 0, 0, 0, 2}, 2.0, {0, 0, 1}},
};

class StrainOfFlow : public testing::TestWithParam<StrainCase> {};

TEST_P(StrainOfFlow, RateAndDirection) {
  const StrainCase& c = GetParam();
  std::vector<double> s(c.n * c.n);
  dorun::make_strain_matrix(c.n, c.grad, s);
  const std::vector<double> s_before = s;

  EXPECT_NEAR(dorun::get_strain_rate('N', c.n, s), c.rate, 1e-14);
  std::vector<double> dir(c.n, 0.0);
  const double rate_v = dorun::get_strain_rate('V', c.n, s, dir);
  EXPECT_NEAR(rate_v, c.rate, 1e-14);
  EXPECT_EQ(s, s_before);

  // A unit eigenvector of the largest eigenvalue: S d = rate d.
  double len2 = 0;
  for (int i = 0; i < c.n; ++i) {
    double sd = 0;
    for (int j = 0; j < c.n; ++j) sd += s[i + c.n * j] * dir[j];
    EXPECT_NEAR(sd, rate_v * dir[i], 1e-14) << "row " << i;
    len2 += dir[i] * dir[i];
  }
  EXPECT_NEAR(len2, 1.0, 1e-15);
  if (!c.axis.empty()) {
    double dot = 0;
    for (int i = 0; i < c.n; ++i) dot += dir[i] * c.axis[i];
    EXPECT_NEAR(std::abs(dot), 1.0, 1e-14);
  }
}

INSTANTIATE_TEST_SUITE_P(StrainRate, StrainOfFlow, testing::ValuesIn(strain_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StrainRate, ReadsOnlyTheUpperTriangle) {
  // Rows (1, 5) and (0, 1): read as the symmetric matrix with rows (1, 5), (5, 1).
  const std::vector<double> a = {1, 0, 5, 1};
  EXPECT_NEAR(dorun::get_strain_rate('N', 2, a), 6.0, 1e-14);
}

TEST(StrainRate, JobNLeavesTheDirectionUntouched) {
  const std::vector<double> a = {1, 2, 2, -1};
  std::vector<double> dir = {7.0, 8.0};
  dorun::get_strain_rate('N', 2, a, dir);
  EXPECT_EQ(dir, (std::vector<double>{7.0, 8.0}));
}

TEST(StrainRate, DirectionOfAZeroTensorIsAUnitAxis) {
  // All eigenvalues 0: dsyev returns a unit vector, kept at unit length.
  const std::vector<double> zero(9, 0.0);
  std::vector<double> dir(3, 5.0);
  EXPECT_EQ(dorun::get_strain_rate('V', 3, zero, dir), 0.0);
  EXPECT_NEAR(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2], 1.0, 1e-15);
}

TEST(StrainRate, SolverFailurePrintsOneLineAndGivesZeros) {
  // An illegal job letter is the eigen-solver's first argument.
  const std::vector<double> a = {4, 1, 1, 3};
  std::vector<double> dir = {7.0, 8.0};
  std::ostringstream out;
  EXPECT_EQ(dorun::get_strain_rate('X', 2, a, dir, out), 0.0);
  EXPECT_EQ(out.str(), "     STRAIN EIGENVECTOR ERROR: Parameter 1 has an illegal value\n");
  EXPECT_EQ(dir, (std::vector<double>{0.0, 0.0}));
}

}  // namespace
