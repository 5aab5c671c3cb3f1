// SPDX-License-Identifier: GPL-2.0-or-later
// Exact values at the edges of the special functions' ranges and domains, the domain
// checks and the behaviour on arguments outside the domains (defined values, no traps,
// no endless loops).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "parser/math_functions.hpp"

namespace dorun {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kHuge = 1.7976931348623157e308;

TEST(SpecialFunctionsEdge, BlockCentresReturnStoredConstantsExactly) {
  // At the centre of a block the polynomial is its constant term.
  EXPECT_EQ(f_besj0(8.5), 0.041939251842934504);
  EXPECT_EQ(f_besj1(8.5), 0.2731219636740537);
  EXPECT_EQ(f_besy0(4.5), -0.19470500862950454);
  EXPECT_EQ(f_besy1(4.5), 0.3009973230696546);
  EXPECT_EQ(f_besi0(9.0), 1093.5883545113747);
  EXPECT_EQ(f_besi1(9.0), 1030.9147225169565);
  EXPECT_EQ(f_besi0(12.0), 18948.925349296307);
  EXPECT_EQ(f_besi1(12.0), 18141.348781638833);
  EXPECT_EQ(f_erf(1.0), 0.8427007929497149);
  EXPECT_EQ(f_erf(-1.0), -0.8427007929497149);
  EXPECT_EQ(f_erf(2.0), 0.9953222650189527);
  EXPECT_EQ(f_lgamma(3.5), 1.2009736023470743);
  EXPECT_EQ(f_lgamma(7.5), 7.534364236758733);
  EXPECT_EQ(f_lgamma(0.5), 0.5723649429247001);
}

TEST(SpecialFunctionsEdge, ZeroArguments) {
  EXPECT_EQ(f_besj0(0.0), 1.0);
  EXPECT_EQ(f_besj1(0.0), 0.0);
  EXPECT_FALSE(std::signbit(f_besj1(-0.0)));
  EXPECT_EQ(f_besi0(-0.0), 1.0);
  EXPECT_FALSE(std::signbit(f_besi1(-0.0)));
  EXPECT_EQ(f_besk0(0.0), kInf);
  EXPECT_EQ(f_besk1(0.0), kInf);
  EXPECT_EQ(f_besy0(0.0), -kInf);
  EXPECT_EQ(f_besy1(0.0), -kInf);
  EXPECT_FALSE(std::signbit(f_erf(-0.0)));
  EXPECT_EQ(f_gamma(0.0), kInf);
  EXPECT_EQ(f_gamma(-0.0), kInf);
  EXPECT_EQ(f_lgamma(0.0), kInf);
  EXPECT_EQ(f_expi(0.0), -kHuge);
  EXPECT_EQ(f_cosi(0.0), -kHuge);
  EXPECT_EQ(f_sini(0.0), 0.0);
  EXPECT_EQ(f_fresc(0.0), 0.0);
  EXPECT_EQ(f_fress(0.0), 0.0);
  EXPECT_EQ(f_cbrt(0.0), 0.0);
  EXPECT_EQ(f_ellk(0.0), 1.5707963267948966);
  EXPECT_EQ(f_elle(0.0), 1.5707963267948966);
  EXPECT_EQ(f_iellf(0.7, 0.0), 0.0);
  EXPECT_EQ(f_ielle(0.0, 1.2), 1.2);
  EXPECT_EQ(f_ierf(0.0), 0.0);
  EXPECT_EQ(f_ierfc(1.0), 0.0);
  EXPECT_EQ(f_ierfc(0.0), kHuge);
}

TEST(SpecialFunctionsEdge, GammaExactFactorialsAndPoles) {
  double fact = 1.0;
  for (int x = 1; x <= 23; ++x) {
    EXPECT_EQ(f_gamma(x), fact) << x;
    fact *= x;
  }
  // Fully determined by the operation order.
  EXPECT_EQ(f_gamma(0.5), 1.772453850905516);
  EXPECT_EQ(f_gamma(1.5), 0.886226925452758);
  EXPECT_EQ(f_gamma(2.5), 1.329340388179137);
  EXPECT_EQ(f_gamma(-0.5), -3.544907701811032);
  EXPECT_EQ(f_gamma(-1.5), 2.3632718012073544);
  EXPECT_EQ(f_gamma(-2.5), -0.9453087204829417);
  EXPECT_EQ(f_gamma(1e-300), 9.999999999999999e+299);
  EXPECT_EQ(f_gamma(171.60254477848966), 1.6067861855844643e+308);
  EXPECT_EQ(f_gamma(171.6025447784897), kInf);
  EXPECT_EQ(f_gamma(-170.5), -3.3127395215386074e-308);
  EXPECT_EQ(f_gamma(-1.0), -kInf);
  EXPECT_EQ(f_gamma(-2.0), kInf);
  EXPECT_EQ(f_gamma(-169.0), -kInf);
  EXPECT_EQ(f_gamma(-170.0), kInf);
  // Beyond the range of the product: poles keep the sign pattern, the rest underflows
  // with the sign of Gamma.
  EXPECT_EQ(f_gamma(-171.0), -kInf);
  EXPECT_EQ(f_gamma(-172.0), kInf);
  EXPECT_EQ(f_gamma(-170.7), 0.0);
  EXPECT_TRUE(std::signbit(f_gamma(-170.7)));
  EXPECT_FALSE(std::signbit(f_gamma(-171.5)));
  EXPECT_TRUE(std::signbit(f_gamma(-172.5)));
}

TEST(SpecialFunctionsEdge, HugeNonFiniteAndNaNArgumentsGiveDefinedValues) {
  // Each of these once meant an endless loop, an invalid integer conversion or an
  // out-of-table index.
  EXPECT_EQ(f_gamma(1e10), kInf);
  EXPECT_EQ(f_gamma(kInf), kInf);
  EXPECT_EQ(f_gamma(-1e10), kInf);  // an even pole
  EXPECT_EQ(f_gamma(-1e10 - 1), -kInf);
  EXPECT_EQ(f_gamma(-1e300), kInf);
  EXPECT_TRUE(std::isnan(f_gamma(-kInf)));
  EXPECT_EQ(f_cbrt(kInf), kInf);
  EXPECT_EQ(f_cbrt(-kInf), -kInf);
  EXPECT_EQ(f_lgamma(kInf), kInf);
  EXPECT_EQ(f_besj0(kInf), 0.0);
  EXPECT_EQ(f_besj1(-kInf), 0.0);
  EXPECT_EQ(f_besy0(kInf), 0.0);
  EXPECT_EQ(f_besy1(kInf), 0.0);
  EXPECT_EQ(f_besi0(-kInf), kInf);
  EXPECT_EQ(f_besi1(-kInf), -kInf);
  EXPECT_EQ(f_besk0(kInf), 0.0);
  EXPECT_EQ(f_besk1(kInf), 0.0);
  EXPECT_EQ(f_erf(kInf), 1.0);
  EXPECT_EQ(f_erf(-kInf), -1.0);
  EXPECT_EQ(f_erfc(kInf), 0.0);
  EXPECT_EQ(f_erfc(-kInf), 2.0);
  EXPECT_EQ(f_expi(kInf), kInf);
  EXPECT_EQ(f_expi(-kInf), 0.0);
  EXPECT_EQ(f_sini(kInf), 1.5707963267948966);
  EXPECT_EQ(f_sini(-kInf), -1.5707963267948966);
  EXPECT_EQ(f_cosi(kInf), 0.0);
  EXPECT_EQ(f_fresc(kInf), 0.5);
  EXPECT_EQ(f_fress(-kInf), -0.5);
  EXPECT_EQ(f_fresc(1e300), 0.5);
  EXPECT_EQ(f_ierfc(2.0), -kHuge);
  EXPECT_EQ(f_ierf(-0.9999999999999999), -f_ierf(0.9999999999999999));
  EXPECT_TRUE(std::isfinite(f_ierf(-0.9999999999999999)));

  using F1 = double (*)(double);
  const F1 all[] = {f_besj0, f_besj1, f_besy0, f_besy1, f_besi0, f_besi1,  f_besk0, f_besk1,
                    f_erf,   f_erfc,  f_ierfc, f_ierf,  f_gamma, f_lgamma, f_expi,  f_logi,
                    f_sini,  f_cosi,  f_fresc, f_fress, f_ellk,  f_elle,   f_cbrt};
  for (F1 f : all) EXPECT_TRUE(std::isnan(f(kNaN)));
  using F2 = double (*)(double, double);
  const F2 all2[] = {f_besjn, f_besyn, f_besin, f_beskn, f_iellf, f_ielle};
  for (F2 f : all2) {
    EXPECT_TRUE(std::isnan(f(kNaN, 0.5)));
    EXPECT_TRUE(std::isnan(f(0.5, kNaN)));
  }
}

TEST(SpecialFunctionsEdge, OutOfDomainArgumentsGiveNaNNotTraps) {
  EXPECT_TRUE(std::isnan(f_besy0(-1.0)));
  EXPECT_TRUE(std::isnan(f_besy1(-1.0)));
  EXPECT_TRUE(std::isnan(f_besk0(-1.0)));
  EXPECT_TRUE(std::isnan(f_besk1(-1.0)));
  EXPECT_TRUE(std::isnan(f_beskn(2, -1.0)));
  EXPECT_TRUE(std::isnan(f_besyn(3, -1.0)));
  EXPECT_TRUE(std::isnan(f_cosi(-1.0)));
  EXPECT_TRUE(std::isnan(f_ierfc(2.5)));
  EXPECT_TRUE(std::isnan(f_ierfc(-0.5)));
  EXPECT_TRUE(std::isnan(f_ierf(1.5)));
  EXPECT_TRUE(std::isnan(f_besjn(1e6, 1.0)));
  EXPECT_TRUE(std::isnan(f_besin(kInf, 1.0)));
  EXPECT_EQ(f_lgamma(-3.0), kInf);
}

TEST(SpecialFunctionsEdge, IntegerOrdersAtTheEdgesOfTheDoubles) {
  // True values far below the smallest double: the backward recurrences, rescaled
  // before a step can overflow, end at 0 instead of NaN.
  EXPECT_EQ(f_besjn(100, 1e-150), 0.0);
  EXPECT_EQ(f_besin(100, 1e-150), 0.0);
  EXPECT_EQ(f_besin(60, 3e-150), 0.0);
  EXPECT_EQ(f_besjn(50, 1e-5), 0.0);
  // x^2 at or below 2^-1019 gives +0 for orders from 2, whatever the sign of x.
  EXPECT_EQ(f_besjn(3, -4e-154), 0.0);
  EXPECT_FALSE(std::signbit(f_besjn(3, -4e-154)));
  EXPECT_FALSE(std::signbit(f_besin(3, -4e-154)));
  // Past the range the forward recurrences stay at their limits (no inf - inf).
  EXPECT_EQ(f_besyn(170, 1.0), -kInf);
  EXPECT_EQ(f_beskn(200, 1.0), kInf);
  EXPECT_EQ(f_besyn(2, 0.0), -kInf);
  EXPECT_EQ(f_beskn(2, 0.0), kInf);
  // Infinite arguments.
  EXPECT_EQ(f_besjn(4, kInf), 0.0);
  EXPECT_EQ(f_besyn(4, kInf), 0.0);
  EXPECT_EQ(f_beskn(4, kInf), 0.0);
  EXPECT_EQ(f_besin(3, -kInf), -kInf);
  // The largest accepted order still ends (in a fraction of a millisecond).
  EXPECT_TRUE(std::isfinite(f_besjn(kMaxBesselOrder, 3.0)));
  EXPECT_EQ(f_beskn(-kMaxBesselOrder, 3.0), kInf);
}

TEST(SpecialFunctionsEdge, InverseErrorFunctionAtTheEdgesOfItsDomain) {
  // The smallest subnormal: exp(y^2) alone would overflow in the correction step.
  // (Reference 27.213293210812948815 from mpmath erfinv(1 - x) at 400 digits.)
  EXPECT_NEAR(f_ierfc(4.9406564584124654e-324), 27.213293210812949, 1e-15 * 27.2);
  EXPECT_EQ(f_ierfc(0.5), -f_ierfc(1.5));
  EXPECT_EQ(f_ierf(0.9999999999999999), f_ierfc(1.1102230246251565e-16));
}

TEST(SpecialFunctionsEdge, DomainChecksGiveTheEvaluatorsMessages) {
  EXPECT_EQ(check_besjn(2.5, 1.0), "besjn(n, x), n not integer");
  EXPECT_EQ(check_besjn(kNaN, 1.0), "besjn(n, x), n not integer");
  EXPECT_EQ(check_besjn(2.0, 1.0), "");
  EXPECT_EQ(check_besjn(-3.0, 1.0), "");
  EXPECT_EQ(check_besjn(kInf, 1.0), "besjn(n, x), |n| > 100000");
  EXPECT_EQ(check_besyn(2.0, 0.0), "besyn(n, x), n not integer or x/>0");
  EXPECT_EQ(check_besyn(2.5, 1.0), "besyn(n, x), n not integer or x/>0");
  EXPECT_EQ(check_besyn(2.0, kNaN), "besyn(n, x), n not integer or x/>0");
  EXPECT_EQ(check_besyn(2.0, 1.0), "");
  EXPECT_EQ(check_besin(0.5, 1.0), "besin(n, x), n not integer");
  EXPECT_EQ(check_beskn(0.5, 1.0), "besjk(n, x), n not integer");
  EXPECT_EQ(check_beskn(2.0, -1.0), "");  // x is not tested for beskn
  EXPECT_EQ(check_lgamma(0.0), "lgamma(x), x<=0");
  EXPECT_EQ(check_lgamma(kNaN), "lgamma(x), x<=0");
  EXPECT_EQ(check_lgamma(1e-300), "");
  EXPECT_EQ(check_ierfc(0.0), "ierfc(x), 0 < x < 2");
  EXPECT_EQ(check_ierfc(2.0), "ierfc(x), 0 < x < 2");
  EXPECT_EQ(check_ierfc(1.9999999999999998), "");
  EXPECT_EQ(check_ierf(1.0), "ierf(x), -1 < x < 1");
  EXPECT_EQ(check_ierf(-1.5), "ierf(x), -1 < x < 1");
  EXPECT_EQ(check_logi(0.0), "logi(x), x > 0");
  EXPECT_EQ(check_logi(-1.0), "logi(x), x > 0");
  EXPECT_EQ(check_ellk(1.0), "ellk(x), -1 < x < 1");
  EXPECT_EQ(check_elle(-1.0), "elle(x), -1 < x < 1");
  EXPECT_EQ(check_iellf(0.5, 1.5707963267948966), "iellf(x, phi), -1 < x < 1, -pi/2 < phi < pi/2");
  EXPECT_EQ(check_ielle(0.5, 1.5707963267948966), "ielle(x, phi), -1 < x < 1, -pi/2 < phi < pi/2");
  EXPECT_EQ(check_ielle(0.5, 1.5), "");
}

TEST(SpecialFunctionsEdge, TableDispatchChecksThenEvaluates) {
  const SpecialFunction* besjn = find_math_function("besjn");
  ASSERT_NE(besjn, nullptr);
  double result = 1.0;  // the operand that a failed check leaves in place
  EXPECT_EQ(eval_math_function(*besjn, 2.5, 1.0, result), "besjn(n, x), n not integer");
  EXPECT_EQ(result, 1.0);
  EXPECT_EQ(eval_math_function(*besjn, 2.0, 1.0, result), "");
  EXPECT_EQ(result, f_besjn(2.0, 1.0));
  const SpecialFunction* gamma = find_math_function("gamma");
  ASSERT_NE(gamma, nullptr);
  EXPECT_EQ(eval_math_function(*gamma, 5.0, 0.0, result), "");
  EXPECT_EQ(result, 24.0);
  EXPECT_EQ(find_math_function("nosuch"), nullptr);
  for (const char* name :
       {"besj0", "besj1", "besjn", "besy0", "besy1", "besyn", "besi0", "besi1",  "besin", "besk0",
        "besk1", "beskn", "erf",   "erfc",  "ierfc", "ierf",  "gamma", "lgamma", "expi",  "logi",
        "sini",  "cosi",  "fresc", "fress", "ellk",  "elle",  "iellf", "ielle",  "cbrt"}) {
    EXPECT_NE(find_math_function(name), nullptr) << name;
  }
}

}  // namespace
}  // namespace dorun
