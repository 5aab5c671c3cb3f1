// SPDX-License-Identifier: GPL-2.0-or-later
// The choice between the open sides' fixed point and two passes, the influences an owner
// keeps, and the influence of a pass whose I - W cannot be inverted.
#include "numerics/open_side_influences.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <span>
#include <stdexcept>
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
    // Kept, the fixed point where the count reaches the build; refused (I - W failed), the
    // two passes whatever else.
    if (rc.first_build >= 0)
      EXPECT_EQ(choose_open_side_way(c, rc.first_build, true, false).way, OpenSideWay::fixed_point);
    EXPECT_EQ(choose_open_side_way(c, 1000, false, true).way, OpenSideWay::two_passes);
    EXPECT_EQ(choose_open_side_way(c, 1000, false, true).why, OpenSideWhy::singular);
  }
}

// A step command says no steps ahead: a small side builds at its first step, a wider one
// once the steps counted at its key reach the pay-off, and an influence kept from before
// (an analysis's, or a build at another count) never shortens that wait, so that the way
// follows from the count alone. A stability analysis says its integration's steps: a small
// side builds at once, a wider one where its integration pays, and a kept influence serves
// every integration. Pay-offs: the small side ceil(37 / 0.84) = 45, the wide one
// ceil(73 / 0.75) = 98.
TEST(OpenSideRule, AStepCommandsWayFollowsFromTheCountAlone) {
  OpenSideCosts small = side(36, 558, 0.16, 1e-3), wide = side(72, 800, 0.25, 1e-3);
  for (OpenSideCosts* c : {&small, &wide}) c->solver_bytes = 1e12;
  ASSERT_EQ(open_side_pay_off(small), 45);
  ASSERT_EQ(open_side_pay_off(wide), 98);
  struct Case {
    const char* name;
    const OpenSideCosts* costs;
    long steps;  // counted at the key before
    bool built;  // an influence kept for the key
    OpenSideAhead ahead;
    OpenSideWay way;
    OpenSideWhy why;
  };
  const Case cases[] = {
      {"small, first step", &small, 0, false, {}, OpenSideWay::build, OpenSideWhy::small},
      {"small, kept", &small, 3, true, {}, OpenSideWay::fixed_point, OpenSideWhy::small},
      {"wide, first step", &wide, 0, false, {}, OpenSideWay::two_passes, OpenSideWhy::waiting},
      {"wide, 97 counted", &wide, 97, false, {}, OpenSideWay::two_passes, OpenSideWhy::waiting},
      {"wide, 98 counted", &wide, 98, false, {}, OpenSideWay::build, OpenSideWhy::paid},
      {"wide, 120 counted, kept",
       &wide,
       120,
       true,
       {},
       OpenSideWay::fixed_point,
       OpenSideWhy::paid},
      {"wide, 5 counted, kept", &wide, 5, true, {}, OpenSideWay::two_passes, OpenSideWhy::waiting},
      {"small, analysis of 3", &small, 0, false, {3}, OpenSideWay::build, OpenSideWhy::small},
      {"wide, analysis of 20",
       &wide,
       0,
       false,
       {20},
       OpenSideWay::two_passes,
       OpenSideWhy::waiting},
      {"wide, analysis of 98", &wide, 0, false, {98}, OpenSideWay::build, OpenSideWhy::ahead},
      {"wide, analysis of 20, kept",
       &wide,
       0,
       true,
       {20},
       OpenSideWay::fixed_point,
       OpenSideWhy::paid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OpenSideChoice ch = choose_open_side_way(*c.costs, c.steps, c.built, false, c.ahead);
    EXPECT_EQ(ch.way, c.way);
    EXPECT_EQ(ch.why, c.why);
  }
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

// Two passes keep the estimate's error from growing where W's eigenvalue lies within
// |lambda| < 1 at orders 1 and 2 (the second pass's q the first pass's level alone), and
// within -1.34 < lambda < 0.63 at order 3 (its share 0.588).
TEST(OpenSideRule, TwoPassesAreStableWhereTheirRecursionDecays) {
  struct Case {
    int order;
    double share, lambda;
    bool stable;
  };
  const Case cases[] = {
      {1, 1.0, 0.9, true},      {1, 1.0, -0.99, true},   {1, 1.0, -1.01, false},
      {2, 1.0, 0.99, true},     {2, 1.0, -0.99, true},   {2, 1.0, 1.01, false},
      {2, 1.0, -1.02, false},   {3, 0.588, -1.33, true}, {3, 0.588, -1.345, false},
      {3, 0.588, 0.62, true},   {3, 0.588, 0.64, false}, {3, 0.588, -0.5, true},
      {3, 0.588, -0.997, true}, {3, 1.0, -0.75, false},  {3, 1.0, -0.7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("order " + std::to_string(c.order) + " lambda " + std::to_string(c.lambda));
    EXPECT_EQ(open_side_two_pass_growth(c.order, c.share, c.lambda) < 1.0, c.stable);
  }
  // At order 1 the error is f times the step before's, f = lambda^2 where share is 1.
  EXPECT_DOUBLE_EQ(open_side_two_pass_growth(1, 1.0, -1.1), 1.21);
}

// The error that two passes at the third order leave on a side of two unknowns, W =
// diag(lambda, -0.3), carried from step to step as the levels carry it (the estimate
// extrapolates it, the passes multiply it by W (1 - s + s W)) from a start of round-off:
// at lambda -1.5 it grows, and the watch says so after kOpenSideUnstableSteps steps of its
// growth; at -0.9 it decays and never does, nor does a steady error (a state that repeats
// bit for bit) or round-off's, whose lambda changes from step to step.
TEST(OpenSideRule, TheWatchFindsAGrowingErrorOfUnstablePassesAlone) {
  const double s = 0.588;
  const auto watched = [&](double lambda, int steps) {
    OpenSideTwoPassWatch w;
    std::vector<std::array<double, 2>> e = {{1e-15, 1e-15}, {1e-15, 1e-15}, {1e-15, 1e-15}};
    const double ev[2] = {lambda, -0.3};
    for (int n = 0; n < steps; ++n) {
      std::array<double, 2> est{}, q1{}, q2{}, qa{};
      for (int i = 0; i < 2; ++i) {
        const std::size_t k = e.size();
        est[i] = 3.0 * e[k - 1][i] - 3.0 * e[k - 2][i] + e[k - 3][i];
        qa[i] = est[i];
        q1[i] = ev[i] * est[i];  // a = 0: the exact q is 0
        const double mixed = s * q1[i] + (1.0 - s) * qa[i];
        q2[i] = ev[i] * mixed;
      }
      e.push_back(q2);
      if (w.take(3, s,
                 open_side_two_pass_sign<double>(s, std::span<const double>(qa),
                                                 std::span<const double>(q1),
                                                 std::span<const double>(q2))))
        return n;
    }
    return -1;
  };
  const int at = watched(-1.5, 400);
  EXPECT_GT(at, kOpenSideUnstableSteps - 1);
  EXPECT_LT(at, 200);
  EXPECT_EQ(watched(-0.9, 2000), -1);
  // A steady error, the same at every step.
  OpenSideTwoPassWatch steady;
  const std::vector<double> qa = {1e-15, -2e-15}, q1 = {3e-15, 1e-15}, q2 = {-4e-15, 5e-15};
  for (int n = 0; n < 100; ++n)
    EXPECT_FALSE(steady.take(3, s, open_side_two_pass_sign<double>(s, qa, q1, q2)));
  // Round-off: a growing size, but lambda not the same twice.
  OpenSideTwoPassWatch noise;
  for (int n = 0; n < 100; ++n)
    EXPECT_FALSE(noise.take(3, s, {1e-15 * (1.0 + n), n % 2 ? -2.0 : -3.0}));
}

// A side whose two passes were found unstable takes the fixed point: through its influence
// where the storage allowed then can hold it, else found by passes where the owner can
// (the base flow), else (a perturbation field, the SE/Fourier modes) it keeps the two
// passes; one whose I - W failed keeps them too.
TEST(OpenSideRule, AnUnstableSideTakesTheFixedPointItCanHold) {
  struct Case {
    const char* name;
    double share;  // its storage over the solver's
    bool refused, by_passes;
    OpenSideWay way;
  };
  const Case cases[] = {
      {"held", 2.0, false, true, OpenSideWay::build},
      {"too large, by passes", 8.0, false, true, OpenSideWay::passes},
      {"too large, two passes", 8.0, false, false, OpenSideWay::two_passes},
      {"refused", 2.0, true, true, OpenSideWay::two_passes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OpenSideCosts costs = side(4000, 60000, 0.1, c.share);
    ASSERT_GT(costs.influence_bytes(), kOpenSideStableFreeBytes);
    OpenSideInfluences owner(2, c.by_passes);
    const OpenSideInfluence key = open_side_key(3, 0.02, 100.0, 1);
    owner.choose(
        key, [&] { return costs; }, true);
    if (c.refused) owner.refuse(key);
    // Its two passes grow a steady error's twin: lambda -1.5 at 1.05 a step.
    double d = 1e-15;
    for (int n = 0; n < 60; ++n, d *= 1.05) owner.watch(key, 3, 0.588, {d, -1.5});
    EXPECT_EQ(owner
                  .choose(
                      key, [&] { return costs; }, true)
                  .way,
              c.way);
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
  // An owner that keeps none (whose parts keep their own) keeps nothing.
  OpenSideInfluences none(0);
  EXPECT_THROW(none.keep(made(a, 72)), std::logic_error);
  EXPECT_EQ(none.find(a), nullptr);
  // A refused key takes the two passes from then on.
  inf.choose(d, costs, true);
  inf.refuse(d);
  EXPECT_EQ(inf.choose(d, costs, true).way, OpenSideWay::two_passes);
}

// A build puts back what its passes overwrote however they end, keeps what they made only
// where they succeed, and records a failed I - W where the owner chooses its own way.
TEST(OpenSideInfluences, ABuildPutsBackWhatItsPassesOverwroteHoweverTheyEnd) {
  enum class End { made, singular, thrown };
  struct Case {
    const char* name;
    End end;
    bool refusals;
  };
  const Case cases[] = {{"made", End::made, true},
                        {"singular", End::singular, true},
                        {"singular, handed on", End::singular, false},
                        {"thrown", End::thrown, true}};
  const OpenSideCosts c = side(72, 800, 0.25, 1e-3);
  const OpenSideInfluence key = open_side_key(3, 0.02, 100.0, 1);
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    OpenSideInfluences inf(2);
    inf.choose(
        key, [&] { return c; }, true);
    std::vector<double> level = {1.0, 2.0, 3.0}, pressure = {4.0, 5.0};
    OpenSideHeld<double> held;
    held.add(level);
    held.add(pressure);
    // Two component sets of one pass, as a perturbation field's.
    std::array<OpenSideInfluence, 2> sets = {made(key, 72),
                                             made(open_side_key(3, 0.02, 100.0, 1, 0.0, 1), 72)};
    int passes = 0;
    const auto make = [&] {
      // Each pass leaves its own answer in the level and the pressure.
      for (; passes < 3; ++passes) {
        std::fill(level.begin(), level.end(), -double(passes));
        std::fill(pressure.begin(), pressure.end(), 10.0 * passes);
        if (tc.end == End::thrown && passes == 1) throw std::runtime_error("a solve failed");
      }
      return tc.end == End::made;
    };
    bool ok = false;
    if (tc.end == End::thrown)
      EXPECT_THROW(ok = inf.build(std::span(sets), held, make, tc.refusals), std::runtime_error);
    else
      ok = inf.build(std::span(sets), held, make, tc.refusals);
    EXPECT_EQ(level, (std::vector<double>{1.0, 2.0, 3.0}));
    EXPECT_EQ(pressure, (std::vector<double>{4.0, 5.0}));
    EXPECT_EQ(ok, tc.end == End::made);
    const OpenSideInfluence set1 = open_side_key(3, 0.02, 100.0, 1, 0.0, 1);
    EXPECT_EQ(inf.find(key) != nullptr, tc.end == End::made);
    EXPECT_EQ(inf.find(set1) != nullptr, tc.end == End::made);
    EXPECT_EQ(inf.refused(key), tc.end == End::singular && tc.refusals);
  }
}

// The wide side's steps, as a run takes them: a step that fails (its counts saved before it
// and put back after) counts nothing, even where its key was new or it took up a loaded
// count; a loaded count starts the first key of its order, time step and viscosity, and a
// restart records the latest key's count.
TEST(OpenSideInfluences, CountsOnlyWholeStepsAndResumesFromALoadedCount) {
  OpenSideCosts c = side(72, 800, 0.25, 1e-3);
  c.solver_bytes = 1e12;
  const auto costs = [&] { return c; };
  const OpenSideInfluence a = open_side_key(3, 0.01, 10.0, 1), a2 = open_side_key(3, 0.01, 10.0, 2),
                          b = open_side_key(3, 0.02, 10.0, 2);
  // The way of each of 120 steps, every third failing once and taken again.
  const auto ways = [&](OpenSideInfluences& inf, const OpenSideInfluence& key, int n) {
    std::vector<OpenSideWay> w;
    OpenSideInfluences::Counts before;
    for (int i = 0; i < n; ++i) {
      if (i % 3 == 0) {
        inf.save_counts(before);
        inf.choose(key, costs, true);
        inf.restore_counts(before);
      }
      w.push_back(inf.choose(key, costs, true).way);
    }
    return w;
  };
  OpenSideInfluences whole(2), failing(2);
  std::vector<OpenSideWay> plain;
  for (int i = 0; i < 120; ++i) plain.push_back(whole.choose(a, costs, true).way);
  EXPECT_EQ(ways(failing, a, 120), plain);
  ASSERT_EQ(whole.step_count()->steps, 120);
  EXPECT_EQ(failing.step_count()->steps, 120);
  // A run saved after 60 steps and resumed (a new numbering, the count loaded): its steps
  // take the ways of the last 60 of the continued run, also where its first step fails.
  OpenSideInfluences saved(2);
  for (int i = 0; i < 60; ++i) saved.choose(a, costs, true);
  const std::optional<OpenSideStepCount> count = saved.step_count();
  ASSERT_TRUE(count);
  EXPECT_EQ(count->steps, 60);
  EXPECT_EQ(count->dt, 0.01);
  OpenSideInfluences resumed(2);
  resumed.choose(b, costs, true);  // what the run held before the load is forgotten
  resumed.seed(count);
  EXPECT_EQ(resumed.step_count()->steps, 60);  // saved again before a step: the same count
  EXPECT_EQ(ways(resumed, a2, 60), std::vector<OpenSideWay>(plain.begin() + 60, plain.end()));
  // Resumed at another time step, or from a file without the count: from 0.
  OpenSideInfluences other(2), none(2);
  other.seed(count);
  none.seed(std::nullopt);
  EXPECT_EQ(ways(other, b, 60), std::vector<OpenSideWay>(plain.begin(), plain.begin() + 60));
  EXPECT_EQ(ways(none, a2, 60), std::vector<OpenSideWay>(plain.begin(), plain.begin() + 60));
  EXPECT_FALSE(OpenSideInfluences(2).step_count());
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
            "step size since init, then the fixed point; both keep the scheme's order (help "
            "outlet).\n");
  inf.say(a, "base flow");  // still waiting: nothing new
  EXPECT_EQ(inf.take_notes(), "");
  for (int i = 1; i < 98; ++i)
    inf.choose(
        a, [&] { return c; }, true);
  inf.say(a, "base flow");  // the 98th step waited too
  EXPECT_EQ(inf.take_notes(), "");
  ASSERT_EQ(inf.choose(
                   a, [&] { return c; }, true)
                .way,
            OpenSideWay::build);
  inf.keep(made(a, 72));
  inf.say(a, "base flow");  // built
  EXPECT_EQ(inf.take_notes(),
            "  Open sides (base flow): 72 unknowns, fixed point with an influence of 0.5 MiB "
            "(help outlet).\n");
  // Another key is said only where its inverse fails.
  inf.choose(
      b, [&] { return c; }, true);
  inf.say(b, "base flow");
  EXPECT_EQ(inf.take_notes(), "");
  inf.refuse(b);
  inf.say(b, "base flow");
  EXPECT_EQ(inf.take_notes(),
            "  Open sides (base flow): 72 unknowns, two passes (I - W is singular or "
            "ill-conditioned); both keep the scheme's order (help outlet).\n");
}

// A wide side that builds once its steps pay is said as the fixed point, whether its owner
// makes the build before the note (the base flow's) or after it (the SE/Fourier modes'),
// not as waiting; one whose build failed before the note, as refused.
TEST(OpenSideInfluences, ABuildChosenIsSaidAsTheFixedPoint) {
  OpenSideCosts c = side(72, 800, 0.25, 1e-3);
  c.solver_bytes = 1e12;
  const std::string fixed =
      "  Open sides (modes): 72 unknowns, fixed point with an influence of 0.5 MiB (help "
      "outlet).\n";
  const std::string refused =
      "  Open sides (modes): 72 unknowns, two passes (I - W is singular or ill-conditioned); "
      "both keep the scheme's order (help outlet).\n";
  for (const int when : {0, 1, 2}) {  // after the note, before it, refused before it
    SCOPED_TRACE(when);
    OpenSideInfluences inf(2);
    const OpenSideInfluence a = open_side_key(2, 0.01, 10.0, 1);
    for (int i = 0; i < 98; ++i)
      inf.choose(
          a, [&] { return c; }, true);
    (void)inf.take_notes();
    ASSERT_EQ(inf.choose(
                     a, [&] { return c; }, true)
                  .way,
              OpenSideWay::build);
    if (when == 1) inf.keep(made(a, 72));
    if (when == 2) inf.refuse(a);
    inf.say(a, "modes");
    EXPECT_EQ(inf.take_notes(), when == 2 ? refused : fixed);
    if (when == 0) inf.keep(made(a, 72));
    inf.choose(
        a, [&] { return c; }, true);
    inf.say(a, "modes");
    EXPECT_EQ(inf.take_notes(), "");  // said once
  }
}

// A small side (the outlet channel's, the cylinder's) takes the fixed point from its first
// step: the run's output is what it was, without a note; one refused is said.
TEST(OpenSideInfluences, ASmallSideIsNotSaid) {
  OpenSideInfluences inf(2);
  const OpenSideInfluence a = open_side_key(2, 0.01, 10.0, 1), b = open_side_key(2, 0.02, 10.0, 1);
  const OpenSideCosts c = side(14, 200, 0.25, 1e-3);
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
            "ill-conditioned); both keep the scheme's order (help outlet).\n");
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
