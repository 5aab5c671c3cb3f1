// SPDX-License-Identifier: GPL-2.0-or-later
// Which records a restart file holds for each kind of run: the announced count agrees
// with the records written, and the records come in file order with their codes.
#include "output/restart_format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorun {
namespace {

// One record as "var level type plane", e.g. "u3r1"; t = real, i = imaginary part held as
// reals, c = complex.
std::string code(const RecordPlan& r) {
  static const char vars[] = "uvwpsxyz";
  static const char types[] = "ric";
  std::string s(1, vars[r.whichvar]);
  s += std::to_string(r.vartime);
  s += types[r.vartype];
  s += std::to_string(r.varplane);
  return s;
}

std::string codes(const RestartLayout& lay) {
  std::string s;
  for (const RecordPlan& r : restart_data_records(lay)) s += code(r) + " ";
  return s;
}

struct LayoutCase {
  const char* name;
  RestartLayout lay;
  int num_fields;
  const char* records;  // the data records, or "" to check the count alone
};

class RestartLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(RestartLayoutTest, CountAndRecords) {
  const LayoutCase& c = GetParam();
  EXPECT_EQ(restart_num_fields(c.lay), c.num_fields);
  // The announced count is exactly the six parameter records plus the records written.
  EXPECT_EQ(int(restart_data_records(c.lay).size()) + 6, c.num_fields);
  if (*c.records) {
    EXPECT_EQ(codes(c.lay), c.records);
  }
}

RestartLayout lay(int ndim, bool fourier, int planes, bool wvel, bool scalar, int k, bool coords) {
  return {ndim, fourier, planes, wvel, scalar, k, coords};
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RestartLayoutTest,
    ::testing::Values(
        LayoutCase{"planar", lay(2, false, 1, false, false, 0, false), 13,
                   "p3r1 u3r1 u2r1 u1r1 v3r1 v2r1 v1r1 "},
        LayoutCase{"swirl_scalar", lay(2, false, 1, true, true, 0, false), 19,
                   "s3r1 s2r1 s1r1 p3r1 u3r1 u2r1 u1r1 v3r1 v2r1 v1r1 w3r1 w2r1 w1r1 "},
        LayoutCase{"three_d", lay(3, false, 1, false, false, 0, false), 16,
                   "p3r1 u3r1 u2r1 u1r1 v3r1 v2r1 v1r1 w3r1 w2r1 w1r1 "},
        LayoutCase{"pert_real", lay(2, false, 1, false, false, 2, false), 16,
                   "p3r1 u3r1 u2r1 u1r1 v3r1 v2r1 v1r1 w3i1 w2i1 w1i1 "},
        LayoutCase{"pert_complex", lay(2, false, 1, true, false, 1, false), 16,
                   "p3c1 u3c1 u2c1 u1c1 v3c1 v2c1 v1c1 w3c1 w2c1 w1c1 "},
        LayoutCase{"fourier_p4", lay(2, true, 4, false, false, 0, false), 36,
                   "p3c1 p3c2 p3c3 u3c1 u3c2 u3c3 u2c1 u2c2 u2c3 u1c1 u1c2 u1c3 v3c1 v3c2 v3c3 "
                   "v2c1 v2c2 v2c3 v1c1 v1c2 v1c3 w3c1 w3c2 w3c3 w2c1 w2c2 w2c3 w1c1 w1c2 w1c3 "},
        // A perturbation field number changes nothing in an SE/Fourier run.
        LayoutCase{"fourier_p5_k1", lay(2, true, 5, false, false, 1, false), 36, ""},
        LayoutCase{"fourier_p1", lay(2, true, 1, false, false, 0, false), 16, ""},
        LayoutCase{"planar_coords", lay(2, false, 1, false, false, 0, true), 15,
                   "p3r1 u3r1 u2r1 u1r1 v3r1 v2r1 v1r1 x3r1 y3r1 "},
        LayoutCase{"three_d_coords", lay(3, false, 1, false, false, 0, true), 19, ""}),
    [](const ::testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace dorun
