// SPDX-License-Identifier: GPL-2.0-or-later
// A stability analysis resumes its restart file only about the base flow it was computed
// about: the record of the analysis holds digests of the base-flow fields (and scalar), of
// a loaded reconstruction and of the boundary conditions. On Rayleigh-Benard convection
// below onset (Ra 1650, k = 3.117, the frozen conduction profile), a changed profile or
// wall value in the same directory is named ("the base flow differs from the one in the
// file") and the iteration starts afresh, with the answer of a fresh directory; the same
// base flow resumes the finished analysis to every digit, and a record written before the
// base flow, the mesh and the configuration were recorded starts afresh, saying why.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "case_name.hpp"
#include "cases/eigenvalue_table.hpp"
#include "cases/flow_run.hpp"

namespace {

using dorun::testing::FlowRun;
using dorun::testing::has_line;

const std::string kLsa =
    "pert 3.117\nfreeze\ninit\nbouss -1 1650\nlsa -nev 2 -ncv 12 -Nsteps 200 -tol -12\n";
const std::string kTable = "lsa_field01_eigenvalues.dat";
const std::string kRestart = "lsa_field01_arnoldi_restart.dat";

struct BaseFlowChange {
  const char* name;
  std::vector<std::pair<const char*, const char*>> cfg;  // lines replaced (key, new line)
  std::vector<std::string> lines;                        // console lines of the second run
  bool resumed;                                          // the first run's answer stands
};

class StabilityBaseFlow : public ::testing::TestWithParam<BaseFlowChange> {};

double leading(const FlowRun& r) {
  double m = 0.0;
  for (const auto& z : dorun::testing::eigenvalue_table(r, kTable)) m = std::max(m, std::abs(z));
  return m;
}

TEST_P(StabilityBaseFlow, IsPartOfTheQuestion) {
  const BaseFlowChange& c = GetParam();
  FlowRun r("rayleigh_benard");
  const std::string first = r.run(kLsa);
  ASSERT_EQ(r.status(), 0) << first;
  const std::string table = r.file(kTable);
  // Below onset: every mode decays over the interval.
  EXPECT_GT(leading(r), 0.5);
  EXPECT_LT(leading(r), 1.0);
  for (const auto& [key, line] : c.cfg) r.set_cfg(key, line);
  const std::string out = r.run(kLsa);
  ASSERT_EQ(r.status(), 0) << out;
  for (const std::string& line : c.lines) EXPECT_TRUE(has_line(out, line)) << line << "\n" << out;
  if (c.resumed) {
    EXPECT_TRUE(has_line(out,
                         "     ====================   Skipping field 1 as it has already "
                         "converged   ===================="))
        << out;
    EXPECT_EQ(r.file(kTable), table);
    return;
  }
  EXPECT_TRUE(has_line(out, "     The Arnoldi iteration of perturbation field 1 starts afresh."))
      << out;
  FlowRun fresh("rayleigh_benard");
  for (const auto& [key, line] : c.cfg) fresh.set_cfg(key, line);
  ASSERT_EQ((fresh.run(kLsa), fresh.status()), 0);
  EXPECT_NEAR(leading(r) / leading(fresh), 1.0, 1e-10);
}

const std::string kFields =
    "       base-flow fields: the base flow differs from the one in the file";
const std::string kBoundaries =
    "       base-flow boundary conditions: the base flow differs from the one in the file";

INSTANTIATE_TEST_SUITE_P(Changes, StabilityBaseFlow,
                         ::testing::Values(BaseFlowChange{"SameBaseFlowResumes", {}, {}, true},
                                           BaseFlowChange{"OtherConductionProfile",
                                                          {{"gvar_init_scalar_field",
                                                            "gvar_init_scalar_field '1.03*x'"}},
                                                          {kFields},
                                                          false},
                                           BaseFlowChange{"OtherWallValue",
                                                          {{"btag 2 s", "btag 2 s 1 1.03"}},
                                                          {kFields, kBoundaries},
                                                          false}),
                         dorun::CaseName());

std::int32_t le_i32(const std::string& b, std::size_t at) {
  std::uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= std::uint32_t(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return static_cast<std::int32_t>(u);
}

std::string i32_bytes(std::int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = char((std::uint32_t(v) >> (8 * i)) & 0xff);
  return s;
}

// The restart file with its record of the analysis rewritten without the digests of the
// base flow, the mesh and the configuration, as the program wrote it before it recorded them.
std::string without_base_flow(const std::string& file) {
  const std::size_t rec = 10 + 4 + 8 * 4;
  const std::size_t end = rec + 4 + std::size_t(le_i32(file, rec));
  const std::int32_t count = le_i32(file, rec + 4);
  std::string items;
  std::int32_t kept = 0;
  std::size_t at = rec + 8;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::size_t name_len = std::size_t(le_i32(file, at));
    const std::string name = file.substr(at + 4, name_len);
    const std::size_t value_at = at + 4 + name_len;
    const std::size_t next = value_at + 4 + std::size_t(le_i32(file, value_at));
    if (name.rfind("base-flow ", 0) != 0 && name != "mesh" && name != "configuration") {
      items += file.substr(at, next - at);
      ++kept;
    }
    at = next;
  }
  const std::string body = i32_bytes(kept) + items;
  return file.substr(0, rec) + i32_bytes(std::int32_t(body.size())) + body + file.substr(end);
}

// A record without the base flow (nor the mesh and configuration) cannot show that it
// answers the question asked: its iteration starts afresh, saying why, and gives the fresh
// answer.
TEST(StabilityBaseFlowRecord, AnEarlierRecordStartsAfresh) {
  FlowRun r("rayleigh_benard");
  ASSERT_EQ((r.run("pert 3.117\nfreeze\ninit\nbouss -1 1650\nloop 3\narnoldi 2 12 lsa_ -12\n"
                   "step 200\nendl\n"),
             r.status()),
            0);
  const std::string file = r.file(kRestart);
  ASSERT_GT(file.size(), 100u);
  const std::string earlier = without_base_flow(file);
  ASSERT_LT(earlier.size(), file.size());
  std::ofstream(r.dir() / kRestart, std::ios::binary) << earlier;
  const std::string out = r.run(kLsa);
  ASSERT_EQ(r.status(), 0) << out;
  EXPECT_TRUE(has_line(out,
                       "       the file was written by an earlier version, which did not "
                       "record the mesh, the configuration and the forcing the analysis is "
                       "built from"))
      << out;
  EXPECT_TRUE(has_line(out, "     The Arnoldi iteration of perturbation field 1 starts afresh."))
      << out;
  EXPECT_EQ(out.find("     Resuming the Arnoldi iteration"), std::string::npos) << out;
  FlowRun fresh("rayleigh_benard");
  ASSERT_EQ((fresh.run(kLsa), fresh.status()), 0);
  EXPECT_NEAR(leading(r) / leading(fresh), 1.0, 1e-10);
}

}  // namespace
