// SPDX-License-Identifier: GPL-2.0-or-later
// Velocity components whose Helmholtz systems are the same share one factorisation in a
// three-dimensional run, and components whose boundary conditions differ keep their own:
// plane Poiseuille flow u = 4 y (1 - y) between no-slip walls y = 0 and 1, the exact
// profile on the ends x = 0 and 2, and on the faces z = 0 and 1 in turn no-slip with the
// profile, symmetry planes and slip walls (both holding w at 0, u and v free) and walls
// holding u and w but leaving v free. Every variant keeps the exact flow, which it reaches from
// rest, and holds one velocity factorisation per distinct system, while the console still reports a
// factorisation for each component.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "mesh/mesh_data.hpp"
#include "operators/element.hpp"
#include "operators/solver_prep.hpp"
#include "session_fixture.hpp"

namespace dorun {
namespace {

struct SharingCase {
  const char* name;
  const char* z_faces;  // btag lines of faces 1 (z = 0) and 6 (z = 1); "%" is the face
  std::array<int, 2> system_of_vw;
};

// The wall profile as a btag function.
constexpr const char* kProfile = "'4*y*(1-y)'";

std::string faces_1_and_6(const std::string& lines) {
  std::string out;
  for (const char face : {'1', '6'}) {
    std::string l = lines;
    for (std::size_t at = l.find('%'); at != std::string::npos; at = l.find('%', at + 1))
      l[at] = face;
    out += l;
  }
  return out;
}

// The factor non-zeros of every "LU factors have N non-zeroes" report, in print order.
std::vector<std::int64_t> reported_factor_nnz(const std::string& out) {
  const std::string factors = "LU factors have ";
  std::vector<std::int64_t> nnz;
  for (std::size_t at = out.find(factors); at != std::string::npos; at = out.find(factors, at + 1))
    nnz.push_back(std::stoll(out.substr(at + factors.size())));
  return nnz;
}

class SharedVelocitySystems : public SessionTest,
                              public ::testing::WithParamInterface<SharingCase> {};

TEST_P(SharedVelocitySystems, OneFactorisationPerDistinctSystemAndTheExactFlow) {
  const SharingCase& c = GetParam();
  ASSERT_EQ(
      std::system("'" DORUN_SOURCE_DIR "/scripts/make_box_mesh' 2 2 2 --size 2 1 1 > box.msh"), 0);
  std::ostringstream cfg;
  cfg << "mesh_file box.msh\ngvar_n 5\ngvar_rkv 1\ngvar_dt 0.05\n"
      << "btag 2 vel 1\nbtag 4 vel 1\n"
      << "btag 3 vel 1 " << kProfile << " 0.0 0.0\nbtag 5 vel 1 " << kProfile << " 0.0 0.0\n"
      << faces_1_and_6(c.z_faces) << "gvar_init_field 0.0 0.0 0.0 0.0\n";
  testing::internal::CaptureStdout();
  read_cfg(cfg.str());
  const std::string out = session("init\nstep 80\n");
  const std::string factorisations = testing::internal::GetCapturedStdout();

  const GlobalSystems& gs = run_.solver.systems;
  EXPECT_EQ(gs.system_of[kVarU], kVarU);
  EXPECT_EQ(gs.system_of[kVarV], c.system_of_vw[0]);
  EXPECT_EQ(gs.system_of[kVarW], c.system_of_vw[1]);
  // A component using another's system holds neither factors nor condensed blocks.
  std::int64_t held = 0;
  int distinct = 0;
  for (int v : {kVarU, kVarV, kVarW}) {
    const bool own = gs.system_of[v] == v;
    EXPECT_EQ(gs.present(v), own) << v;
    EXPECT_EQ(run_.solver.lc_inv[v].a.empty(), !own) << v;
    if (!own) continue;
    ++distinct;
    held += gs.handle[v][0].factor_nnz();
  }
  // Each component reports the factorisation it solves with; only the distinct systems'
  // factors are held: with all three alike, one third of three separate factorisations.
  const std::vector<std::int64_t> reported = reported_factor_nnz(factorisations);
  ASSERT_EQ(reported.size(), 4u) << factorisations;  // p, u, v, w in turn
  std::int64_t reported_sum = 0;
  for (int v : {kVarU, kVarV, kVarW}) {
    EXPECT_EQ(reported[v], gs.handle[gs.system_of[v]][0].factor_nnz()) << v;
    reported_sum += reported[v];
  }
  ASSERT_GT(held, 0);
  if (distinct == 1) {
    EXPECT_EQ(3 * held, reported_sum);
  }
  EXPECT_LT(held, reported_sum);
  // The eight hexahedra are translates: every operator keeps one element's blocks.
  for (int v : {kVarP, kVarU, kVarV, kVarW})
    if (gs.system_of[v] == v)
      EXPECT_EQ(run_.solver.lc_inv[v].slot_first, (std::vector<std::size_t>{0, 1})) << v;

  // From rest the flow settles on the exact profile (degree 2, resolved exactly).
  const MeshData& m = run_.mesh;
  double err = 0.0;
  for (std::size_t l = 0; l < m.global_number_u.size(); ++l) {
    const double y = m.geom.local_y[l];
    err = std::max(err, std::abs(run_.flow.u.g3()[m.global_number_u[l]] - 4.0 * y * (1.0 - y)));
    err = std::max(err, std::abs(run_.flow.v.g3()[m.global_number_v[l]]));
    err = std::max(err, std::abs(run_.flow.w.g3()[m.global_number_w[l]]));
  }
  EXPECT_LT(err, 1e-10) << out;
}

INSTANTIATE_TEST_SUITE_P(
    ZFaces, SharedVelocitySystems,
    ::testing::Values(
        SharingCase{"no_slip", "btag % vel 1 '4*y*(1-y)' 0.0 0.0\n", {kVarU, kVarU}},
        // w, normal to the symmetry faces, is held at zero there, as on slip faces.
        SharingCase{"symmetry", "btag % vel 5\n", {kVarU, kVarW}},
        SharingCase{"slip", "btag % u 2 0.0\nbtag % v 2 0.0\nbtag % w 1 0.0\n", {kVarU, kVarW}},
        SharingCase{
            "v_free", "btag % u 1 '4*y*(1-y)'\nbtag % v 2 0.0\nbtag % w 1 0.0\n", {kVarV, kVarU}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dorun
