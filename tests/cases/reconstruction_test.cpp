// SPDX-License-Identifier: GPL-2.0-or-later
// Base-flow reconstruction end to end on Stokes' second problem, an exact periodic flow
// (u = exp(-y) cos(2t - y), period pi): snapshots stored with reconstore while the flow is
// integrated, read back with reconload, and the rebuilt flow compared with the exact one
// at every later step, for the Fourier, polynomial and Akima schemes; the snapshot file's
// layout, its bit-exact round trip, and the files a load refuses; snapshots of an
// SE/Fourier run (its mean mode), and the stored levels re-spaced when the time step
// changes, planar and SE/Fourier.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "flow_run.hpp"

namespace dorun::testing {
namespace {

constexpr double kDt = 0.07853981633974483;   // pi / 40
constexpr double kYMon = 1.5707963267948966;  // the monitor node's height

double exact_u(double t) {
  return std::exp(-kYMon) * std::cos(2 * t - kYMon);
}

// init, one period of integration, then eight snapshots a fifth of ten steps apart:
// the first at t = pi, the last at t = pi + 35 dt.
std::string capture_commands() {
  std::string s = "monitor m.dat 3.141592653589793 1.5707963267948966\ninit\nstep 40\n";
  s += "reconstore -n 8 -f snaps.dat\n";
  for (int k = 1; k < 8; ++k) s += "step 5\nreconstore\n";
  return s;
}

// Rows (t, u, v, p) of the monitor file.
std::vector<std::vector<double>> rows(const FlowRun& r) {
  std::vector<std::vector<double>> out;
  const std::vector<std::string> lines = r.lines("m.dat");
  for (std::size_t i = 1; i < lines.size(); ++i) {  // after the heading
    std::istringstream in(lines[i]);
    std::vector<double> v;
    for (std::string item; in >> item;) v.push_back(std::strtod(item.c_str(), nullptr));
    out.push_back(v);
  }
  return out;
}

struct SchemeCase {
  const char* name;
  const char* load;  // reconload options
  int steps;         // steps replayed after the load
  double tol;        // largest deviation of u from the exact flow
};

class Reconstruction : public ::testing::TestWithParam<SchemeCase> {};

TEST_P(Reconstruction, RebuiltFlowFollowsTheExactPeriodicFlow) {
  const auto& c = GetParam();
  FlowRun r("stokes_layer");
  const std::string out = r.run(capture_commands() + "reconload -f snaps.dat " + c.load +
                                "\nstep " + std::to_string(c.steps) + "\n");
  ASSERT_EQ(r.status(), 0) << out;
  ASSERT_NE(out.find("     #   Velocity field will now be reconstructed from stored flow field "
                     "snapshots.\n"),
            std::string::npos)
      << out;
  const auto all = rows(r);
  ASSERT_GE(all.size(), std::size_t(c.steps));
  double worst = 0;
  for (std::size_t i = all.size() - c.steps; i < all.size(); ++i)
    worst = std::max(worst, std::abs(all[i][1] - exact_u(all[i][0])));
  EXPECT_LT(worst, c.tol);
  // The replay starts again at the first snapshot's time.
  EXPECT_NEAR(all[all.size() - c.steps][0], M_PI + kDt, 1e-12);
  // v stays the integrated flow's small error from zero; the pressure is left as it was.
  EXPECT_LT(std::abs(all.back()[2]), 1e-4);
}

// Fourier: one period, replayed for one and a half (periodic beyond the snapshots);
// polynomial and Akima: the span of the snapshots, 35 steps, replayed across it. The
// integrated flow itself is within about 3e-4 of the exact one at this time step.
INSTANTIATE_TEST_SUITE_P(
    Schemes, Reconstruction,
    ::testing::Values(SchemeCase{"fourier", "-t 3.141592653589793", 60, 5e-4},
                      SchemeCase{"polynomial", "-i poly -t 2.748893571891069", 35, 1e-3},
                      SchemeCase{"akima", "-i Akima -t 2.748893571891069", 35, 1e-2}),
    [](const auto& info) { return std::string(info.param.name); });

// Beside two perturbation fields on four threads, each step's flow is rebuilt ahead, in
// the task loop of the step before: the replay is the exact periodic flow, the same bits
// as the replay of a run on one thread without fields.
TEST(Reconstruction, FlowRebuiltAheadBesideFieldsIsTheSameFlow) {
  const std::string replay = "reconload -f snaps.dat -t 3.141592653589793\nstep 60\n";
  FlowRun plain("stokes_layer");
  plain.run(capture_commands() + replay);
  ASSERT_EQ(plain.status(), 0);
  FlowRun beside("stokes_layer");
  const std::string out =
      beside.run("pert 0 1\n" + capture_commands() + replay, "OMP_NUM_THREADS=4");
  ASSERT_EQ(beside.status(), 0) << out;
  const std::vector<std::string> a = plain.lines("m.dat"), b = beside.lines("m.dat");
  ASSERT_EQ(a.size(), b.size());
  ASSERT_GT(a.size(), 60u);
  // The base flow's columns (t, u, v, p); the fields' follow them.
  for (std::size_t i = a.size() - 60; i < a.size(); ++i)
    EXPECT_EQ(a[i], b[i].substr(0, a[i].size())) << i;
  const auto all = rows(beside);
  for (std::size_t i = all.size() - 60; i < all.size(); ++i)
    EXPECT_LT(std::abs(all[i][1] - exact_u(all[i][0])), 5e-4) << i;
}

TEST(ReconstructionFile, SeriesConsoleAndLayout) {
  FlowRun r("stokes_layer");
  const std::string out = r.run(capture_commands());
  ASSERT_EQ(r.status(), 0) << out;
  EXPECT_NE(out.find("     #\n     # RECONSTORE processing:\n     #\n     #   Number of fields to "
                     "store: 8\n     #   Filename: \"snaps.dat\"\n     #\n     #   Storing field "
                     "1 of 8\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("     #   Storing field 8 of 8\n     #\n     #   Creating new file "
                     "\"snaps.dat\" to output snapshots for velocity field reconstruction.\n"),
            std::string::npos);
  const std::string f = r.file("snaps.dat");
  // Four elements of 11 x 11 nodes; u, v and p of a planar run without swirl or scalar.
  const std::int64_t nel = 4 * 121;
  // The header, the blocks, then the record of the snapshots' time step: its tag and dt.
  const std::int64_t blocks = 36 + 8 * nel * 8 * 3;
  ASSERT_EQ(std::int64_t(f.size()), blocks + 16);
  double t0, dt;
  std::int32_t h[7];
  std::memcpy(&t0, f.data(), 8);
  std::memcpy(h, f.data() + 8, 28);
  EXPECT_NEAR(t0, M_PI, 1e-12);
  EXPECT_EQ(std::vector<std::int32_t>(h, h + 7),
            (std::vector<std::int32_t>{-1, -1, 0, -1, 0, std::int32_t(nel), 8}));
  EXPECT_EQ(f.substr(blocks, 8), "TIMESTEP");
  std::memcpy(&dt, f.data() + blocks + 8, 8);
  EXPECT_EQ(dt, kDt);
}

// A series whose step changes between its snapshots is no series of one flow: the call that
// sees the new step says so, the file records no step, and its load says that.
TEST(ReconstructionFile, StepChangedWithinASeriesIsRecordedAsNone) {
  FlowRun r("stokes_layer");
  const std::string out = r.run(
      "init\nreconstore -n 2 -f snaps.dat\nset dt 0.039269908169872414\nreconstore\n"
      "init\nreconload -f snaps.dat -t 3.141592653589793\n");
  ASSERT_EQ(r.status(), 0) << out;
  EXPECT_NE(out.find("     #   Warning: The time step is now dt = 0.0392699082, not the dt = "
                     "0.0785398163\n     #   of the earlier snapshots of this series: the file "
                     "records no step for it.\n"),
            std::string::npos)
      << out;
  const std::string f = r.file("snaps.dat");
  ASSERT_EQ(f.size(), std::size_t(36 + 8 * 484 * 2 * 3 + 16));
  double dt = 0.0;
  std::memcpy(&dt, f.data() + f.size() - 8, 8);
  EXPECT_TRUE(std::isnan(dt));
  EXPECT_NE(out.find("     #   The snapshots were taken at more than one time step: the step of "
                     "a stability\n"),
            std::string::npos)
      << out;
}

// An SE/Fourier run stores the mean over its Fourier direction, the real part of mode 0:
// u, v, w and p. The Stokes layer run with four planes gives the planar run's snapshots
// (within the schemes' differences, a hundredth of their error from the exact flow in u and
// v), and a planar run that loads them (w dropped without swirl) rebuilds the exact
// periodic flow as from its own snapshots.
TEST(ReconstructionSeFourier, MeanModeSnapshotsRebuildTheExactFlow) {
  FlowRun a("stokes_layer"), planar("stokes_layer");
  const std::string out = a.run("fourier -n 4\n" + capture_commands());
  ASSERT_EQ(a.status(), 0) << out;
  ASSERT_EQ(planar.run(capture_commands()).empty(), false);
  const std::string f = a.file("snaps.dat"), g = planar.file("snaps.dat");
  const std::int64_t nel = 4 * 121;
  ASSERT_EQ(std::int64_t(f.size()), 36 + 8 * nel * 8 * 4 + 16) << out;
  std::int32_t h[7];
  std::memcpy(h, f.data() + 8, 28);
  EXPECT_EQ(std::vector<std::int32_t>(h, h + 7),
            (std::vector<std::int32_t>{-1, -1, -1, -1, 0, std::int32_t(nel), 8}));
  // Blocks u, v (then w) and p; the planar file has u, v, p.
  const std::int64_t block = 8 * nel * 8;
  ASSERT_EQ(std::int64_t(g.size()), 36 + 3 * block + 16);
  struct Block {
    int in_sef, in_planar;
    double tol;
  };
  for (const auto& [fa, fb, tol] : {Block{0, 0, 2e-5}, Block{1, 1, 2e-5}, Block{3, 2, 2e-3}}) {
    double worst = 0.0;
    for (std::int64_t i = 0; i < nel * 8; ++i) {
      double x, y;
      std::memcpy(&x, f.data() + 36 + fa * block + 8 * i, 8);
      std::memcpy(&y, g.data() + 36 + fb * block + 8 * i, 8);
      worst = std::max(worst, std::abs(x - y));
    }
    EXPECT_LT(worst, tol) << fa;
  }
  FlowRun b("stokes_layer");
  b.add_file(a.dir() / "snaps.dat");
  const std::string replay = b.run(
      "monitor m.dat 3.141592653589793 1.5707963267948966\ninit\n"
      "reconload -f snaps.dat -t 3.141592653589793\nstep 60\n");
  ASSERT_EQ(b.status(), 0) << replay;
  const auto all = rows(b);
  ASSERT_EQ(all.size(), 60u) << replay;
  double worst = 0;
  for (const auto& row : all) worst = std::max(worst, std::abs(row[1] - exact_u(row[0])));
  EXPECT_LT(worst, 5e-4);
}

// set dt between load and init moves the two older stored levels to the new spacing, so
// that a run resumed at half the step goes on along the exact periodic flow as closely as
// at the old step. In an SE/Fourier run the mode levels are re-spaced (with the planar
// levels they lack reported missing and left, the first steps at the new step were 75
// times as far off).
TEST(NewTimeStep, ResumedRunFollowsTheExactFlowAtHalfTheStep) {
  for (const char* mode : {"", "fourier -n 4\n"}) {
    FlowRun a("stokes_layer");
    a.run(std::string(mode) + "init\nstep 40\nsave -f mid.dat\n");
    FlowRun b("stokes_layer");
    b.add_file(a.dir() / "mid.dat");
    const std::string out =
        b.run(std::string(mode) +
              "monitor m.dat 3.141592653589793 1.5707963267948966\nload -f mid.dat\n"
              "set dt 0.039269908169872414\ninit\nstep 80\n");
    ASSERT_EQ(b.status(), 0) << out;
    EXPECT_EQ(out.find("is not associated"), std::string::npos) << mode;
    const auto all = rows(b);
    ASSERT_EQ(all.size(), 80u) << out;
    EXPECT_NEAR(all[0][0], M_PI + kDt / 2, 1e-12);
    double worst = 0;
    for (const auto& row : all) worst = std::max(worst, std::abs(row[1] - exact_u(row[0])));
    EXPECT_LT(worst, 1e-4) << mode;
  }
}

// A reconstructed base flow after set dt (and the init it then needs): every step rebuilds
// the flow at its own time from the snapshots, so at half the step the replay follows the
// exact periodic flow as closely as at the step the snapshots were taken with.
TEST(NewTimeStep, ReconstructedFlowReplaysTheExactFlowAtHalfTheStep) {
  FlowRun r("stokes_layer");
  const std::string out =
      r.run(capture_commands() +
            "reconload -f snaps.dat -t 3.141592653589793\nset dt 0.039269908169872414\ninit\n"
            "step 80\n");
  ASSERT_EQ(r.status(), 0) << out;
  EXPECT_EQ(out.find("is not associated"), std::string::npos);
  // The monitor file keeps the 75 rows of the capture; the 80 of the new step follow.
  const auto rows_all = rows(r);
  ASSERT_EQ(rows_all.size(), 75u + 80u) << out;
  const std::vector<std::vector<double>> all(rows_all.end() - 80, rows_all.end());
  EXPECT_NEAR(all[1][0] - all[0][0], kDt / 2, 1e-12);
  double worst = 0;
  for (const auto& row : all) worst = std::max(worst, std::abs(row[1] - exact_u(row[0])));
  EXPECT_LT(worst, 5e-4);
}

TEST(ReconstructionFile, SingleSnapshotComesBackBitForBit) {
  // One snapshot is a Fourier series of its mean alone: the rebuilt flow is the stored one
  // exactly, whatever time it is rebuilt at.
  FlowRun r("stokes_layer");
  const std::string out = r.run(
      "monitor m.dat 3.141592653589793 1.5707963267948966\ninit\nstep 7\nreconstore -f one.dat\n"
      "step 9\nreconload -f one.dat\nstep 3\n");
  ASSERT_EQ(r.status(), 0) << out;
  const std::vector<std::string> lines = r.lines("m.dat");
  ASSERT_EQ(lines.size(), 20u);  // the heading, then one row per step
  auto u_text = [&](std::size_t i) { return lines[i].substr(25, 25); };
  for (std::size_t i = 17; i < 20; ++i) EXPECT_EQ(u_text(i), u_text(7)) << lines[i];
  EXPECT_EQ(r.file("one.dat").size(), std::size_t(36 + 8 * 484 * 3 + 16));
}

// The data record of variable `which` at the newest level in a restart file: its values'
// bytes, or empty when the file holds no such record.
std::string restart_values(const std::string& f, std::int32_t which) {
  std::size_t at = 10;  // the magic and version
  auto i32 = [&](std::size_t pos) {
    std::int32_t v = 0;
    if (pos + 4 <= f.size()) std::memcpy(&v, f.data() + pos, 4);
    return v;
  };
  const std::int32_t nrec = i32(at);
  at += 4;
  for (std::int32_t k = 0; k < nrec && at < f.size(); ++k) {
    if (i32(at) == 0) {  // parameter: t, dt, rkv as reals, the counts as integers
      at += 8 + (i32(at + 4) <= 2 ? 8 : 4);
      continue;
    }
    const std::int32_t var = i32(at + 4), type = i32(at + 8), time = i32(at + 12),
                       len = i32(at + 20);
    const std::size_t bytes = std::size_t(len) * (type == 2 ? 16 : 8);
    at += 24;
    if (var == which && time == 3) return f.substr(at, bytes);
    at += bytes;
  }
  return {};
}

TEST(ReconstructionFile, SnapshotBlocksAreTheStoredFlowByteForByte) {
  // Three snapshots two steps apart, the run saved at each: every block of the snapshot
  // file holds exactly the bytes of the newest level of u, v and p saved at its time.
  FlowRun r("stokes_layer");
  const std::string out = r.run(
      "init\nstep 3\nreconstore -n 3 -f snaps.dat\nsave -f s1.rst\nstep 2\nreconstore\n"
      "save -f s2.rst\nstep 2\nreconstore\nsave -f s3.rst\n");
  ASSERT_EQ(r.status(), 0) << out;
  const std::string snaps = r.file("snaps.dat");
  const std::size_t nel = 4 * 121, block = 8 * nel;
  ASSERT_EQ(snaps.size(), 36 + 3 * 3 * block + 16) << out;
  const std::int32_t vars[] = {0, 1, 3};  // u, v, p: the file's field order
  for (int k = 0; k < 3; ++k) {
    const std::string saved = r.file("s" + std::to_string(k + 1) + ".rst");
    for (int f = 0; f < 3; ++f) {
      const std::string values = restart_values(saved, vars[f]);
      ASSERT_EQ(values.size(), block) << "snapshot " << k + 1 << " field " << f;
      EXPECT_EQ(snaps.compare(36 + (std::size_t(f) * 3 + k) * block, block, values), 0)
          << "snapshot " << k + 1 << " field " << f;
    }
  }
  // The header's time is the first snapshot's, three steps from the start.
  double t0 = 0.0;
  std::memcpy(&t0, snaps.data(), 8);
  EXPECT_EQ(t0, 3 * kDt);
}

TEST(ReconstructionFile, RefusedFilesChangeNothing) {
  FlowRun r("stokes_layer");
  // A series on this mesh, then copies: cut short, and with a foreign node count.
  r.run("init\nreconstore -n 2 -f good.dat\nstep 1\nreconstore\n");
  std::string good = r.file("good.dat");
  ASSERT_EQ(good.size(), std::size_t(36 + 8 * 484 * 2 * 3 + 16));
  // Cut within the last block, and within the record of the time step after the blocks.
  std::ofstream(r.dir() / "short.dat", std::ios::binary) << good.substr(0, good.size() - 24);
  std::ofstream(r.dir() / "cut.dat", std::ios::binary) << good.substr(0, good.size() - 4);
  // Unknown bytes of a record's length after the blocks.
  std::ofstream(r.dir() / "other.dat", std::ios::binary)
      << good.substr(0, good.size() - 16) + std::string(16, 'x');
  std::string foreign = good;
  const std::int32_t other = 485;
  std::memcpy(foreign.data() + 28, &other, 4);
  std::ofstream(r.dir() / "foreign.dat", std::ios::binary) << foreign;
  // Trailing bytes; and snapshot counts of none, fewer than none, and one the file could
  // never hold (refused by the file's length before anything is sized by it).
  std::ofstream(r.dir() / "long.dat", std::ios::binary) << good + std::string(8, '\0');
  for (const auto& [file, count] : {std::pair<const char*, std::int32_t>{"none.dat", 0},
                                    {"negative.dat", -3},
                                    {"huge.dat", 2147483647}}) {
    std::string bad = good;
    std::memcpy(bad.data() + 32, &count, 4);
    std::ofstream(r.dir() / file, std::ios::binary) << bad;
  }
  // Typed at a terminal, each refusal brings the prompt back (a script would end at it).
  const std::string out = r.typed(
      "init\nreconload -f missing.dat\nreconload -f short.dat -i poly\nreconload -f foreign.dat\n"
      "reconload -f good.dat -i akima\nreconload -f long.dat\nreconload -f none.dat\n"
      "reconload -f negative.dat -i poly\nreconload -f huge.dat\nreconload -f cut.dat\n"
      "reconload -f other.dat\nt\n");
  EXPECT_NE(out.find("     #\n     #   Error! Error opening file missing.dat. \"RECONLOAD\" "
                     "routine terminating.\n     #\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("     #   Error! End-of-file or end-of-record condition encountered in "
                     "short.dat.\n     #          \"RECONLOAD\" routine terminating.\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("     *****\n     ***** ERROR!  Mismatch between number of nodes in stored "
                     "flow field snapshots\n"),
            std::string::npos);
  // Two snapshots are too few for Akima interpolation.
  EXPECT_NE(out.find("     #   Error! The file holds 2 snapshots; Akima interpolation needs at "
                     "least 3. \"RECONLOAD\" routine terminating.\n"),
            std::string::npos)
      << out;
  for (const char* line :
       {"     #   Error! File long.dat is longer than its header describes. \"RECONLOAD\" "
        "routine terminating.\n",
        "     #   Error! The file holds 0 snapshots; Fourier reconstruction needs at least 1. "
        "\"RECONLOAD\" routine terminating.\n",
        "     #   Error! The file holds -3 snapshots; polynomial interpolation needs at least 2. "
        "\"RECONLOAD\" routine terminating.\n",
        "     #   Error! End-of-file or end-of-record condition encountered in huge.dat.\n",
        "     #   Error! End-of-file or end-of-record condition encountered in cut.dat.\n",
        "     #   Error! File other.dat is longer than its header describes. \"RECONLOAD\" "
        "routine terminating.\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  EXPECT_EQ(out.find("will now be reconstructed"), std::string::npos);
  EXPECT_EQ(out.find("Old time t"), std::string::npos);
}

TEST(ReconstructionCommands, OldWordsAndTheirNotes) {
  FlowRun r("stokes_layer");
  const std::string out = r.typed("fourierload\nreconload\nfourierstore -n 2\n");
  EXPECT_NE(out.find("\n    ***** NOTE: Command \"fourierload\" has been renamed \"reconload\". "
                     "Please use this in future. *****\n\n     Error! Solution not initialized: "
                     "\"RECONLOAD\" command ignored.\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(">      Error! Solution not initialized: \"RECONLOAD\" command ignored.\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\"fourierstore\" has been renamed \"reconstore\". Please use this in "
                     "future. *****\n\n     Error! Solution not initialized: \"RECONSTORE\" "
                     "command ignored.\n"),
            std::string::npos);
}

}  // namespace
}  // namespace dorun::testing
