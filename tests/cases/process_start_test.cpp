// End-to-end: what a start of the program loads. The arb library (with flint, NTL, MPFR
// and GMP behind it) is loaded only when a function evaluated in it is first used, so a
// run that uses none does not pay for its loading at its start.
#include <gtest/gtest.h>

#include <string>

#include "cases/flow_run.hpp"

namespace dorun::testing {
namespace {

TEST(ProcessStart, ArbIsLoadedOnlyWhenAFunctionNeedsIt) {
  FlowRun c("cavity");
  // The dynamic loader names every library it opens.
  const std::string plain = c.run("init\nexit\n", "OMP_NUM_THREADS=1 LD_DEBUG=files");
  ASSERT_EQ(c.status(), 0) << plain;
  EXPECT_NE(plain.find("file=libopenblas"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("libflint-arb"), std::string::npos) << plain;

  // K(1/2) over the unit square: 1.685750354812596 (Abramowitz & Stegun 17.3).
  const std::string used =
      c.run("init\nint -u 'ellk(0.5)'\nexit\n", "OMP_NUM_THREADS=1 LD_DEBUG=files");
  ASSERT_EQ(c.status(), 0) << used;
  EXPECT_NE(used.find("libflint-arb"), std::string::npos) << used;
  const auto at = used.find("integral = ");
  ASSERT_NE(at, std::string::npos) << used;
  EXPECT_NEAR(std::stod(used.substr(at + 11)), 1.685750354812596, 1e-12);
}

}  // namespace
}  // namespace dorun::testing
