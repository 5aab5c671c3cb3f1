// SPDX-License-Identifier: GPL-2.0-or-later
// Set-up of particle stepping: the side and face adjacency (against the pairwise scan it
// replaces), the temporal extrapolation weights and the Gaussian random stream.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "mesh/mesh_data.hpp"
#include "particles/ptcl_tracking.hpp"
#include "particles/random_stream.hpp"

namespace {

using dorun::MeshData;
using dorun::Particles;

MeshData quads(const std::vector<std::array<int, 4>>& elems) {
  MeshData m;
  m.ndimension = 2;
  m.nelem = int(elems.size());
  for (const auto& v : elems) {
    dorun::MshElem e;
    for (int k = 0; k < 4; ++k) e.vert[k] = v[k];
    m.msh_elems.push_back(e);
  }
  return m;
}

// The pairwise scan: the lowest other element, then its lowest side, each of whose vertex
// numbers occurs among this side's.
std::vector<dorun::BndryAdjacency> scan(const MeshData& m) {
  const bool two_d = m.ndimension == 2;
  const int nb = two_d ? 4 : 6, nv = two_d ? 2 : 4;
  const int side2d[4][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
  const int face3d[6][4] = {{0, 1, 2, 3}, {0, 4, 5, 1}, {1, 2, 6, 5},
                            {3, 7, 6, 2}, {0, 4, 7, 3}, {4, 5, 6, 7}};
  const int o1[4] = {-1, 2, 1, -2}, o2[4] = {2, 1, -2, -1};
  const auto vert = [&](int e, int s, int k) {
    return m.msh_elems[e].vert[two_d ? side2d[s][k] : face3d[s][k]];
  };
  std::vector<dorun::BndryAdjacency> r(std::size_t(m.nelem) * nb);
  for (int e = 0; e < m.nelem; ++e)
    for (int s = 0; s < nb; ++s) {
      bool found = false;
      for (int ei = 0; ei < m.nelem && !found; ++ei) {
        if (ei == e) continue;
        for (int a = 0; a < nb && !found; ++a) {
          bool all = true;
          for (int k = 0; k < nv; ++k) {
            bool any = false;
            for (int j = 0; j < nv; ++j) any = any || vert(ei, a, k) == vert(e, s, j);
            all = all && any;
          }
          if (!all) continue;
          found = true;
          auto& rec = r[std::size_t(e) * nb + s];
          rec.adj_elem = ei;
          if (two_d) {
            rec.conv[0] = o1[(a + 1 + s + 1) % 4];
            rec.conv[1] = o2[(a + 1 + s + 1) % 4];
          }
        }
      }
    }
  return r;
}

void expect_same(const std::vector<dorun::BndryAdjacency>& a,
                 const std::vector<dorun::BndryAdjacency>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].adj_elem, b[i].adj_elem) << i;
    EXPECT_EQ(a[i].conv, b[i].conv) << i;
  }
}

TEST(BndryAdjacency, TwoSquaresNameEachOtherWithTheConversionOfTheirSidePair) {
  struct Case {
    std::array<int, 4> second;
    int side_of_second;  // 0-based side of element 2 on the shared edge
    std::array<int, 3> conv;
  };
  // Element 1 has vertices 1, 2, 3, 4; element 2 lies on its side 3 (vertices 3 and 4).
  for (const Case& c : {Case{{4, 3, 5, 6}, 0, {-1, 2, 0}}, Case{{3, 5, 6, 4}, 3, {-2, -1, 0}}}) {
    const MeshData m = quads({{1, 2, 3, 4}, c.second});
    Particles p;
    dorun::build_bndry_adjacency_info(m, p);
    for (int s = 0; s < 4; ++s) {
      const auto& a = p.adjacent_bndrys[s];
      const auto& b = p.adjacent_bndrys[4 + s];
      EXPECT_EQ(a.adj_elem, s == 2 ? 1 : -1);
      EXPECT_EQ(b.adj_elem, s == c.side_of_second ? 0 : -1);
      if (s == 2) EXPECT_EQ(a.conv, c.conv);
      if (s == c.side_of_second) EXPECT_EQ(b.conv, c.conv);
    }
  }
}

TEST(BndryAdjacency, AgreesWithThePairwiseScanOnMeshesWithSharedAndDegenerateSides) {
  // Random elements from a small pool of vertex numbers: sides shared by several elements,
  // sides listed backwards and collapsed sides all occur.
  std::mt19937 gen(5);
  std::uniform_int_distribution<int> v(1, 9);
  for (int ndim : {2, 3}) {
    MeshData m;
    m.ndimension = ndim;
    m.nelem = 80;
    for (int e = 0; e < m.nelem; ++e) {
      dorun::MshElem el;
      for (int k = 0; k < (ndim == 2 ? 4 : 8); ++k) el.vert[k] = v(gen);
      m.msh_elems.push_back(el);
    }
    Particles p;
    dorun::build_bndry_adjacency_info(m, p);
    expect_same(p.adjacent_bndrys, scan(m));
  }
}

TEST(BndryAdjacency, PeriodicEndsNameThePartnerAcrossThePeriod) {
  // Two unit squares along x, the left end (boundary 1) periodic with the right end
  // (boundary 2) in every field; the top and bottom (boundary 3) are walls.
  MeshData m = quads({{0, 1, 4, 3}, {1, 2, 5, 4}});
  m.msh_nodes = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}};
  m.nbndry = 3;
  m.bndry_id = {0, 4444, 4444, 1111};
  m.msh_elems[0].bndry = {3, 0, 3, 1, 0, 0};
  m.msh_elems[1].bndry = {3, 2, 3, 0, 0, 0};
  Particles p;
  dorun::build_bndry_adjacency_info(m, p);
  const auto& shared = p.adjacent_bndrys[1];     // element 1's right side, shared
  const auto& left = p.adjacent_bndrys[3];       // element 1's left end
  const auto& right = p.adjacent_bndrys[4 + 1];  // element 2's right end
  EXPECT_EQ(shared.adj_elem, 1);
  EXPECT_EQ(shared.shift_x, 0.0);
  // Crossing the left end is crossing into element 2 from its right, as through the shared
  // side from the other direction: the same side pair, the same conversion.
  EXPECT_EQ(left.adj_elem, 1);
  EXPECT_EQ(left.conv, shared.conv);
  EXPECT_EQ(left.shift_x, 2.0);
  EXPECT_EQ(right.adj_elem, 0);
  EXPECT_EQ(right.conv, p.adjacent_bndrys[4 + 3].conv);
  EXPECT_EQ(right.shift_x, -2.0);
  EXPECT_EQ(p.periodic_shifts, std::vector<double>({2.0, -2.0}));
  for (int e = 0; e < 2; ++e)
    for (int s : {0, 2}) EXPECT_EQ(p.adjacent_bndrys[4 * e + s].adj_elem, -1);  // the walls

  // One element spanning the period is its own partner; an end without a partner at the
  // same height stays a boundary.
  MeshData one = quads({{0, 1, 3, 2}});
  one.msh_nodes = {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}, {2, 1, 0}};
  one.nbndry = 3;
  one.bndry_id = {0, 4444, 4444, 1111};
  one.msh_elems[0].bndry = {3, 2, 3, 1, 0, 0};
  dorun::build_bndry_adjacency_info(one, p);
  EXPECT_EQ(p.adjacent_bndrys[1].adj_elem, 0);
  EXPECT_EQ(p.adjacent_bndrys[3].adj_elem, 0);
  one.msh_nodes[3][1] = 1.5;  // the right end no longer faces the left one
  dorun::build_bndry_adjacency_info(one, p);
  EXPECT_EQ(p.adjacent_bndrys[1].adj_elem, -1);
  EXPECT_EQ(p.adjacent_bndrys[3].adj_elem, -1);
  EXPECT_TRUE(p.periodic_shifts.empty());
}

TEST(BndryAdjacency, StackedHexahedraNameTheElementsBelowAndAbove) {
  // Three cubes along xi3: vertices 1-4 of each are vertices 5-8 of the one below.
  MeshData m;
  m.ndimension = 3;
  m.nelem = 3;
  for (int e = 0; e < 3; ++e) {
    dorun::MshElem el;
    for (int k = 0; k < 8; ++k) el.vert[k] = 4 * e + k + 1;
    m.msh_elems.push_back(el);
  }
  Particles p;
  dorun::build_bndry_adjacency_info(m, p);
  for (int e = 0; e < 3; ++e)
    for (int f = 0; f < 6; ++f) {
      int expected = -1;
      if (f == 0 && e > 0) expected = e - 1;
      if (f == 5 && e < 2) expected = e + 1;
      EXPECT_EQ(p.adjacent_bndrys[e * 6 + f].adj_elem, expected) << e << ' ' << f;
    }
}

// The weights of a step's velocity levels in time: with h levels held the polynomial of
// degree h through the levels is reproduced at the step's start, middle and end, the start
// and end fall exactly on the levels of the particles' time and of now, and a full
// history of whole intervals gives the cubic's weights at the middle, (5, 15, -5, 1) / 16.
// A short step (the end of a command) and the renewed history use the same polynomial.
TEST(StageWeights, ReproducePolynomialsOfTheDegreeOfTheLevelsHeld) {
  const int nt = 10;
  for (int held = 0; held <= 3; ++held)
    for (int steps : {10, 3}) {
      const dorun::StageWeights sw = dorun::stage_weights(held, steps, nt);
      ASSERT_EQ(sw.nlev, held + 1);
      // f(t) = (t + 2)^held with t in flow steps before now (0 now).
      const auto f = [&](double t) { return std::pow(t + 2.0, held); };
      const auto level_time = [&](int j) { return j == 0 ? 0.0 : -double(steps + (j - 1) * nt); };
      const double at[3] = {-double(steps), -0.5 * steps, 0.0};
      for (int st = 0; st < 3; ++st) {
        double v = 0.0;
        for (int j = 0; j < sw.nlev; ++j) v += sw.w[st][j] * f(level_time(j));
        EXPECT_NEAR(v, f(at[st]), 1e-10 * std::max(1.0, std::fabs(f(at[st]))))
            << held << " " << steps << " " << st;
      }
      EXPECT_EQ(sw.w[2][0], 1.0);
      if (held >= 1) EXPECT_EQ(sw.w[0][1], 1.0);
      for (int q = 1; q <= 2; ++q) {
        const std::array<double, 4> w = dorun::history_weights(held, steps, nt, q);
        double v = 0.0;
        for (int j = 0; j < sw.nlev; ++j) v += w[j] * f(level_time(j));
        EXPECT_NEAR(v, f(-double(q * nt)), 1e-9 * std::max(1.0, std::fabs(f(-double(q * nt)))));
      }
    }
  const dorun::StageWeights full = dorun::stage_weights(3, nt, nt);
  const double mid[4] = {5.0 / 16, 15.0 / 16, -5.0 / 16, 1.0 / 16};
  for (int j = 0; j < 4; ++j) EXPECT_NEAR(full.w[1][j], mid[j], 1e-15) << j;
  // Nothing held: every stage takes the velocity now.
  const dorun::StageWeights none = dorun::stage_weights(0, nt, nt);
  for (int st = 0; st < 3; ++st) EXPECT_EQ(none.w[st][0], 1.0);
}

// A step one or two flow steps long takes the flow's older levels where the history lacks
// the level of their time (so a history of one level and the flow's levels make a
// quadratic in time at once); a longer step leaves them out (they would cluster at one
// end of its interval), as does a flow whose levels hold no history. The history renewed
// after such a step holds the flow's level where the step took it.
TEST(StepTimes, TheFlowsOlderLevelsFillTheHistoryAtTheirOwnTimes) {
  struct Row {
    int held, flow, steps, ntrack;
    std::vector<int> source;
  };
  const Row rows[] = {
      {1, 2, 1, 1, {0, 1, -2}},   // history at -1, the flow's at -2
      {0, 2, 1, 1, {0, -1, -2}},  // nothing held: the flow's levels alone
      {1, 1, 1, 1, {0, 1}},       // the flow holds one level before its newest
      {2, 2, 1, 1, {0, 1, 2}},    // the history has them already
      {1, 2, 10, 10, {0, 1}},     // a long interval: its start and its end
      {1, 2, 2, 2, {0, 1}},       // the next level is 4 steps back
      {0, 2, 2, 5, {0, -2}},      // the particles' time is 2 steps back
      {3, 2, 1, 1, {0, 1, 2, 3}},
  };
  for (const Row& r : rows) {
    const dorun::StepTimes t = dorun::step_times(r.held, r.flow, r.steps, r.ntrack);
    ASSERT_EQ(t.nlev, int(r.source.size())) << r.held << " " << r.flow << " " << r.steps;
    for (int j = 0; j < t.nlev; ++j) EXPECT_EQ(t.source[j], r.source[j]) << j;
    EXPECT_EQ(t.from_history, std::min(r.held, 3));
  }
  // Levels 0, -1 (history) and -2 (the flow's) of f(t) = t^2 + 3: the step's middle and
  // the renewed history follow the quadratic.
  const dorun::StepTimes t = dorun::step_times(1, 2, 1, 1);
  const auto f = [](double x) { return x * x + 3.0; };
  const std::vector<double> now = {f(0.0)}, flow1 = {f(-2.0)};
  std::array<std::vector<double>, 4> h;
  for (auto& l : h) l = {-99.0};
  h[0] = {f(-1.0)};
  const std::array<const double*, 4> lev = {now.data(), h[0].data(), flow1.data(), nullptr};
  const dorun::StageWeights sw = dorun::stage_weights(t, 1);
  double mid = 0.0;
  for (int j = 0; j < sw.nlev; ++j) mid += sw.w[1][j] * *lev[j];
  EXPECT_NEAR(mid, f(-0.5), 1e-14);
  EXPECT_EQ(dorun::renew_history(h, lev, t, 1, 1), 3);
  EXPECT_EQ(h[0][0], f(0.0));
  EXPECT_EQ(h[1][0], f(-1.0));
  EXPECT_EQ(h[2][0], f(-2.0));
}

TEST(RandomStream, InverseNormalMatchesKnownQuantiles) {
  const struct {
    double p, x;
  } table[] = {{0.5, 0.0},
               {0.975, 1.959963984540054},
               {0.841344746068543, 1.0},
               {1e-10, -6.361340902404056},
               {1.0 - 1e-10, 6.361340889697422}};
  for (const auto& c : table) EXPECT_NEAR(dorun::inverse_normal_cdf(c.p), c.x, 2e-8) << c.p;
  EXPECT_TRUE(std::isnan(dorun::inverse_normal_cdf(0.0)));
  EXPECT_TRUE(std::isnan(dorun::inverse_normal_cdf(1.0)));
}

TEST(RandomStream, DrawsHaveTheRequestedMomentsAndRepeatForOneSeed) {
  dorun::RandomStream a(777), b(777);
  std::vector<double> x(200000), y(200000);
  a.gaussian(x, 1.0, 0.5);
  b.gaussian(std::span<double>(y).first(100000), 1.0, 0.5);
  b.gaussian(std::span<double>(y).subspan(100000), 1.0, 0.5);
  EXPECT_TRUE(x == y);  // drawing in two calls continues the same stream
  double s = 0, s2 = 0;
  for (double v : x) {
    s += v;
    s2 += (v - 1.0) * (v - 1.0);
  }
  EXPECT_NEAR(s / x.size(), 1.0, 0.005);
  EXPECT_NEAR(s2 / x.size(), 0.25, 0.005);
}

}  // namespace
