// SPDX-License-Identifier: GPL-2.0-or-later
// The choice between the open sides' fixed point and two passes, the influences an owner
// keeps, and the influence of a pass whose I - W cannot be inverted.
#include "numerics/open_side_influences.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "numerics/dense_inverse.hpp"
#include "numerics/open_side_influence.hpp"

namespace dorun {
namespace {

// A side of nq unknowns changing nl local ones, whose products cost `products` passes and
// whose storage is `share` of the solver's.
OpenSideCosts side(std::size_t nq, std::size_t nl, double products, double share) {
  OpenSideCosts c;
  c.nq = nq;
  c.nlocal = nl;
  c.pass_bytes = kOpenSideProductWeight * c.influence_bytes() / products;
  c.solver_bytes = c.influence_bytes() / share;
  return c;
}

struct RuleCase {
  const char* name;
  OpenSideCosts costs;
  long first_build;  // the steps before the build (-1: never)
  OpenSideWhy never_why;
};

TEST(OpenSideRule, BuildsWhenTheTwoPassesWouldHavePaidForIt) {
  const double big = 1e9;  // a solver whose storage leaves room for any influence
  const RuleCase cases[] = {
      // A small side (its build at most kOpenSideBuildAhead passes): at its first step.
      {"small side", side(36, 558, 0.16, 1e-3), 0, OpenSideWhy::waiting},
      {"side of 63", side(63, 600, 0.5, 1e-3), 0, OpenSideWhy::waiting},
      // A larger one: 73 passes to build, each step of two passes one extra, each with the
      // fixed point 0.25 of a pass: after ceil(73 / 0.75) = 98 steps.
      {"side of 72", side(72, 800, 0.25, 1e-3), 98, OpenSideWhy::waiting},
      // Products of a pass or more, or storage past the share: never.
      {"products", side(72, 800, 1.0, 1e-3), -1, OpenSideWhy::products},
      {"memory", side(2000, 20000, 0.1, 2 * kOpenSideMemoryShare), -1, OpenSideWhy::memory},
  };
  for (const RuleCase& rc : cases) {
    SCOPED_TRACE(rc.name);
    OpenSideCosts c = rc.costs;
    if (rc.never_why != OpenSideWhy::memory) c.solver_bytes = std::max(c.solver_bytes, big);
    EXPECT_EQ(open_side_build_step(c), rc.first_build);
    for (long steps : {0L, 1L, rc.first_build - 1, rc.first_build, rc.first_build + 5}) {
      if (steps < 0) continue;
      const OpenSideChoice ch = choose_open_side_way(c, steps, false, false);
      if (rc.first_build < 0) {
        EXPECT_EQ(ch.way, OpenSideWay::two_passes);
        EXPECT_EQ(ch.why, rc.never_why);
      } else {
        EXPECT_EQ(ch.way, steps >= rc.first_build ? OpenSideWay::build : OpenSideWay::two_passes)
            << steps;
      }
    }
    // Built, the fixed point; refused (I - W failed), the two passes whatever else.
    if (rc.first_build >= 0)
      EXPECT_EQ(choose_open_side_way(c, 0, true, false).way, OpenSideWay::fixed_point);
    EXPECT_EQ(choose_open_side_way(c, 1000, false, true).way, OpenSideWay::two_passes);
    EXPECT_EQ(choose_open_side_way(c, 1000, false, true).why, OpenSideWhy::singular);
  }
}

// With the command's steps ahead known (`step N`), a side builds at once where the steps
// counted and those ahead reach the pay-off, and takes two passes otherwise, small or
// wide; a series of short commands builds once the steps counted pay. A stability
// analysis builds a small side at once, a wider one where its integration pays. Pay-offs:
// the small side ceil(37 / 0.84) = 45, the wide one ceil(73 / 0.75) = 98.
TEST(OpenSideRule, BuildsAtOnceWhereTheCommandsStepsPayForIt) {
  OpenSideCosts small = side(36, 558, 0.16, 1e-3), wide = side(72, 800, 0.25, 1e-3);
  for (OpenSideCosts* c : {&small, &wide}) c->solver_bytes = 1e12;
  ASSERT_EQ(open_side_pay_off(small), 45);
  ASSERT_EQ(open_side_pay_off(wide), 98);
  struct Case {
    const char* name;
    const OpenSideCosts* costs;
    long steps;  // counted at the key before
    OpenSideAhead ahead;
    OpenSideWay way;
    OpenSideWhy why;
  };
  const Case cases[] = {
      {"small, step 1", &small, 0, {1, false}, OpenSideWay::two_passes, OpenSideWhy::waiting},
      {"small, step 44", &small, 0, {44, false}, OpenSideWay::two_passes, OpenSideWhy::waiting},
      {"small, step 45", &small, 0, {45, false}, OpenSideWay::build, OpenSideWhy::ahead},
      {"small, 40 counted, step 5", &small, 40, {5, false}, OpenSideWay::build, OpenSideWhy::ahead},
      {"small, 45 counted, step 1", &small, 45, {1, false}, OpenSideWay::build, OpenSideWhy::paid},
      {"small, no count said", &small, 0, {}, OpenSideWay::build, OpenSideWhy::small},
      {"small, analysis of 3", &small, 0, {3, true}, OpenSideWay::build, OpenSideWhy::small},
      {"wide, step 97", &wide, 0, {97, false}, OpenSideWay::two_passes, OpenSideWhy::waiting},
      {"wide, step 1000", &wide, 0, {1000, false}, OpenSideWay::build, OpenSideWhy::ahead},
      {"wide, no count said", &wide, 0, {}, OpenSideWay::two_passes, OpenSideWhy::waiting},
      {"wide, analysis of 20", &wide, 0, {20, true}, OpenSideWay::two_passes, OpenSideWhy::waiting},
      {"wide, analysis of 98", &wide, 0, {98, true}, OpenSideWay::build, OpenSideWhy::ahead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OpenSideChoice ch = choose_open_side_way(*c.costs, c.steps, false, false, c.ahead);
    EXPECT_EQ(ch.way, c.way);
    EXPECT_EQ(ch.why, c.why);
  }
  // `step 1` after `step 1`: the build falls at the 45th, the 44 counted and its own paying.
  OpenSideInfluences inf(2);
  const OpenSideInfluence key = open_side_key(2, 0.01, 10.0, 1);
  int n = 0;
  while (inf.choose(key, [&] { return small; }, true, {1, false}).way == OpenSideWay::two_passes)
    ASSERT_LT(++n, 1000);
  EXPECT_EQ(n, 44);
}

// The rule's bound: whenever a run stops, what it paid beyond the plain step (two passes,
// or the build and the products) is at most twice the better way's, plus the build of a
// side built at once.
TEST(OpenSideRule, NoRunCostsMoreThanTwiceTheBetterWaysExtra) {
  for (const double p : {0.0, 0.1, 0.5, 0.9}) {
    for (const std::size_t nq : {std::size_t(70), std::size_t(300), std::size_t(3000)}) {
      OpenSideCosts c = side(nq, 10 * nq, std::max(p, 1e-12), 1e-6);
      c.solver_bytes = 1e18;
      const long at = open_side_build_step(c);
      ASSERT_GT(at, 0);
      const double build = double(nq) + 1.0;
      for (long t = 1; t < 4 * at; t += 1 + t / 7) {
        const double paid = t <= at ? double(t) : double(at) + build + double(t - at) * p;
        const double better = std::min(double(t), build + double(t) * p);
        EXPECT_LE(paid, 2.0 * better + 1.0) << "p " << p << " nq " << nq << " t " << t;
      }
    }
  }
}

// So does a series of commands that say their steps, whatever their lengths: each step
// chosen by the rule, the extra paid (a pass a step of two passes, the build and p a step
// of the fixed point) against the better way's over the steps taken, at every command's end.
TEST(OpenSideRule, NoSeriesOfCommandsCostsMoreThanTwiceTheBetterWaysExtra) {
  const std::vector<std::vector<long>> series = {
      {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
       1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
      {13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13},
      {1000},
      {3, 500},
      {90, 90, 90},
      {40, 1, 1, 200, 7}};
  for (const double p : {0.0, 0.16, 0.5, 0.9}) {
    for (const std::size_t nq : {std::size_t(36), std::size_t(300)}) {
      OpenSideCosts c = side(nq, 10 * nq, std::max(p, 1e-12), 1e-6);
      c.solver_bytes = 1e18;
      const double build = double(nq) + 1.0;
      for (const std::vector<long>& s : series) {
        long steps = 0;
        bool built = false;
        double paid = 0.0;
        for (const long n : s) {
          for (long i = 0; i < n; ++i, ++steps) {
            const OpenSideChoice ch = choose_open_side_way(c, steps, built, false, {n - i, false});
            if (ch.way == OpenSideWay::build) paid += build;
            built = built || ch.way == OpenSideWay::build;
            paid += ch.way == OpenSideWay::two_passes ? 1.0 : p;
          }
          const double better = std::min(double(steps), build + double(steps) * p);
          EXPECT_LE(paid, 2.0 * better + 1.0)
              << "p " << p << " nq " << nq << " after " << steps << " steps";
        }
      }
    }
  }
}

OpenSideInfluence made(const OpenSideInfluence& key, std::size_t nq) {
  OpenSideInfluence x = key;
  x.fix.assign(nq * nq, 1.0);
  return x;
}

TEST(OpenSideInfluences, CountsStepsPerKeyAndKeepsTheLastMade) {
  OpenSideInfluences inf(2);
  const OpenSideCosts c = side(72, 800, 0.25, 1e-3);
  OpenSideCosts roomy = c;
  roomy.solver_bytes = 1e12;
  const OpenSideInfluence a = open_side_key(2, 0.01, 10.0, 1), b = open_side_key(2, 0.02, 10.0, 1),
                          d = open_side_key(2, 0.04, 10.0, 1);
  int asked = 0;
  const auto costs = [&] {
    ++asked;
    return roomy;
  };
  // The key's costs are counted once; a step not counted (a transposed one) waits with it.
  for (int n = 0; n < 97; ++n)
    EXPECT_EQ(inf.choose(a, costs, true).way, OpenSideWay::two_passes) << n;
  EXPECT_EQ(inf.choose(a, costs, false).way, OpenSideWay::two_passes);
  EXPECT_EQ(inf.choose(b, costs, false).way, OpenSideWay::two_passes);  // its own count
  EXPECT_EQ(inf.choose(a, costs, true).way, OpenSideWay::two_passes);   // the 98th
  EXPECT_EQ(inf.choose(a, costs, false).way, OpenSideWay::build);
  EXPECT_EQ(inf.choose(a, costs, true).way, OpenSideWay::build);
  EXPECT_EQ(asked, 2);
  inf.keep(made(a, 72));
  EXPECT_EQ(inf.choose(a, costs, true).way, OpenSideWay::fixed_point);
  // Two kept; a third drops the oldest.
  inf.keep(made(b, 72));
  inf.keep(made(d, 72));
  EXPECT_EQ(inf.find(a), nullptr);
  ASSERT_NE(inf.find(b), nullptr);
  ASSERT_NE(inf.find(d), nullptr);
  // A refused key takes the two passes from then on.
  inf.choose(d, costs, true);
  inf.refuse(d);
  EXPECT_EQ(inf.choose(d, costs, true).way, OpenSideWay::two_passes);
}

TEST(OpenSideInfluences, NotesTheOwnersFirstWayAndAFailedInverse) {
  OpenSideInfluences inf(2);
  const OpenSideInfluence a = open_side_key(2, 0.01, 10.0, 1), b = open_side_key(2, 0.02, 10.0, 1);
  OpenSideCosts c = side(72, 800, 0.25, 1e-3);
  c.solver_bytes = 1e12;
  inf.choose(
      a, [&] { return c; }, true);
  inf.say(a, "base flow");
  EXPECT_EQ(inf.take_notes(),
            "  Open sides (base flow): 72 unknowns, two passes for the first 98 steps at this "
            "step size, then the fixed point (at once in a command whose steps reach as "
            "many).\n");
  inf.say(a, "base flow");  // still waiting: nothing new
  EXPECT_EQ(inf.take_notes(), "");
  inf.keep(made(a, 72));
  inf.say(a, "base flow");  // built
  EXPECT_EQ(inf.take_notes(),
            "  Open sides (base flow): 72 unknowns, fixed point with an influence of 0.5 MiB.\n");
  // Another key is said only where its inverse fails.
  inf.choose(
      b, [&] { return c; }, true);
  inf.say(b, "base flow");
  EXPECT_EQ(inf.take_notes(), "");
  inf.refuse(b);
  inf.say(b, "base flow");
  EXPECT_EQ(inf.take_notes(),
            "  Open sides (base flow): 72 unknowns, two passes (I - W is singular or "
            "ill-conditioned).\n");
}

// A wide side a long command builds at once is said as the fixed point, whether its owner
// makes the build before the note (the base flow's) or after it (the SE/Fourier modes'),
// not as waiting; one whose build failed before the note, as refused.
TEST(OpenSideInfluences, ABuildChosenIsSaidAsTheFixedPoint) {
  OpenSideCosts c = side(72, 800, 0.25, 1e-3);
  c.solver_bytes = 1e12;
  const std::string fixed =
      "  Open sides (modes): 72 unknowns, fixed point with an influence of 0.5 MiB.\n";
  const std::string refused =
      "  Open sides (modes): 72 unknowns, two passes (I - W is singular or ill-conditioned).\n";
  for (const int when : {0, 1, 2}) {  // after the note, before it, refused before it
    SCOPED_TRACE(when);
    OpenSideInfluences inf(2);
    const OpenSideInfluence a = open_side_key(2, 0.01, 10.0, 1);
    ASSERT_EQ(inf.choose(a, [&] { return c; }, true, {1000, false}).way, OpenSideWay::build);
    if (when == 1) inf.keep(made(a, 72));
    if (when == 2) inf.refuse(a);
    inf.say(a, "modes");
    EXPECT_EQ(inf.take_notes(), when == 2 ? refused : fixed);
    if (when == 0) inf.keep(made(a, 72));
    inf.choose(a, [&] { return c; }, true, {999, false});
    inf.say(a, "modes");
    EXPECT_EQ(inf.take_notes(), "");  // said once
  }
}

// A small side (the outlet channel's, the cylinder's) takes the way its command's length
// asks for: the run's output is what it was, without a note, whether it builds at its first
// step or a short command takes the two passes; one refused is said.
TEST(OpenSideInfluences, ASmallSideIsNotSaid) {
  OpenSideInfluences inf(2);
  const OpenSideInfluence a = open_side_key(2, 0.01, 10.0, 1), b = open_side_key(2, 0.02, 10.0, 1),
                          d = open_side_key(2, 0.04, 10.0, 1);
  const OpenSideCosts c = side(14, 200, 0.25, 1e-3);
  ASSERT_EQ(inf.choose(d, [&] { return c; }, true, {1, false}).way, OpenSideWay::two_passes);
  inf.say(d, "base flow");
  EXPECT_EQ(inf.take_notes(), "");
  ASSERT_EQ(inf.choose(
                   a, [&] { return c; }, true)
                .why,
            OpenSideWhy::small);
  inf.keep(made(a, 14));
  inf.say(a, "base flow");
  EXPECT_EQ(inf.take_notes(), "");
  inf.choose(
      b, [&] { return c; }, true);
  inf.refuse(b);
  inf.say(b, "base flow");
  EXPECT_EQ(inf.take_notes(),
            "  Open sides (base flow): 14 unknowns, two passes (I - W is singular or "
            "ill-conditioned).\n");
}

// A pass whose q of the new level is a + W q for a W given (one part, no levels): the
// influence is (I - W)^-1, or refused where I - W is singular or nearly so.
bool influence_of(const std::vector<double>& w, std::size_t nq, std::vector<double>& fix) {
  OpenSideInfluence x;
  std::vector<double> q(nq, 0.0);
  OpenSideInfluencePart part{&x, q, {}, {}, [&](std::vector<double>& out) {
                               out.assign(nq, 0.5);
                               for (std::size_t j = 0; j < nq; ++j)
                                 for (std::size_t i = 0; i < nq; ++i)
                                   out[i] += w[j * nq + i] * q[j];
                             }};
  const std::vector<int> no_elems;
  const bool ok = make_open_side_influences(no_elems, 1, std::span(&part, 1), [] {});
  fix = x.fix;
  return ok;
}

TEST(OpenSideInfluence, ASingularOrIllConditionedIMinusWIsRefused) {
  std::vector<double> fix;
  // W = [[0.5, 0.25], [0, 0.5]]: I - W = [[0.5, -0.25], [0, 0.5]], inverse [[2, 1], [0, 2]].
  ASSERT_TRUE(influence_of({0.5, 0.0, 0.25, 0.5}, 2, fix));
  const double inverse[4] = {2.0, 0.0, 1.0, 2.0};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(fix[std::size_t(i)], inverse[i], 1e-15);
  // W = I (a side whose pass gives back the q it took), and a W one part in 1e13 from it.
  EXPECT_FALSE(influence_of({1.0, 0.0, 0.0, 1.0}, 2, fix));
  EXPECT_TRUE(fix.empty());
  EXPECT_FALSE(influence_of({1.0, 0.0, 0.0, 1.0 - 1e-13}, 2, fix));
  // A NaN in the pass's answer is no influence either.
  EXPECT_FALSE(influence_of({0.5, 0.0, std::nan(""), 0.5}, 2, fix));
}

TEST(DenseInverse, InvertsOnlyWhatIsWellConditioned) {
  std::vector<double> a = {4.0, 1.0, 2.0, 3.0};  // det 10
  ASSERT_TRUE(lapack_matrix_invert_if_conditioned(2, a, 1e-10));
  const double inv[4] = {0.3, -0.1, -0.2, 0.4};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(a[std::size_t(i)], inv[i], 1e-15);
  std::vector<double> s = {1.0, 2.0, 2.0, 4.0};
  EXPECT_FALSE(lapack_matrix_invert_if_conditioned(2, s, 1e-10));
  std::vector<double> near = {1.0, 0.0, 0.0, 1e-12};
  EXPECT_FALSE(lapack_matrix_invert_if_conditioned(2, near, 1e-10));
  near = {1.0, 0.0, 0.0, 1e-12};
  EXPECT_TRUE(lapack_matrix_invert_if_conditioned(2, near, 1e-13));
}

}  // namespace
}  // namespace dorun
