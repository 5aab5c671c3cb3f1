// SPDX-License-Identifier: GPL-2.0-or-later
// Velocity masks: all four stored levels multiplied node by node, a region mask zeroing
// exactly the nodes outside it, w of a planar run left alone, and refusals (bad or
// non-finite masks, fields that do not exist) that change nothing.
#include "output/masks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/pert_vect.hpp"
#include "core/owner_views.hpp"
#include "probe_fixture.hpp"
#include "run/views.hpp"

namespace dorun {
namespace {

// Level l of a component holds f_l(x, y) = (l + 1) * (1 + x) + c * y (distinct per level
// and component, never zero on the mesh).
double level_value(int l, int c, double x, double y) {
  return (l + 1) * (1.0 + x) + c * y + 0.5;
}

class Masks : public ::testing::Test {
 protected:
  void SetUp() override {
    const MeshData& m = run_.mesh;
    for (int l = 0; l < 4; ++l) {
      probetest::set_field(run_, *run_.flow.u.g[l], m.global_number_u,
                           [&](double x, double y) { return level_value(l, 1, x, y); });
      probetest::set_field(run_, *run_.flow.v.g[l], m.global_number_v,
                           [&](double x, double y) { return level_value(l, 2, x, y); });
    }
    before_u_ = run_.flow.u.g;
    before_v_ = run_.flow.v.g;
  }
  bool unchanged() const { return run_.flow.u.g == before_u_ && run_.flow.v.g == before_v_; }

  dorun::Run& run_ = probetest::initialised_run(3, 2, 5);
  std::array<std::optional<std::vector<double>>, 4> before_u_, before_v_;
  std::ostringstream out_;
};

TEST_F(Masks, MultiplyEveryLevelNodeByNode) {
  ASSERT_TRUE(apply_mask(run_.state, run_.mesh, fields_of(run_), run_.functions, run_.usrvars,
                         "  1+x*y  ", out_))
      << out_.str();
  EXPECT_EQ(out_.str(),
            "     Parsed function \"1+x*y\" for mask evaluation...\n"
            "     Evaluating mask vector...done!\n");
  const Geometry& g = run_.mesh.geom;
  const auto& ix = run_.mesh.var_bmaps.indx;
  for (int l = 0; l < 4; ++l)
    for (std::size_t n = 0; n < ix.indx_u_to_x.size(); ++n) {
      const double x = g.global_x[ix.indx_u_to_x[n]], y = g.global_y[ix.indx_u_to_x[n]];
      ASSERT_EQ((*run_.flow.u.g[l])[n], (*before_u_[l])[n] * (1 + x * y)) << l << " " << n;
      ASSERT_EQ((*run_.flow.v.g[l])[n], (*before_v_[l])[n] * (1 + x * y)) << l << " " << n;
    }
}

TEST_F(Masks, ZeroOutsideARegionClearsExactlyThoseNodes) {
  ASSERT_TRUE(apply_mask(run_.state, run_.mesh, fields_of(run_), run_.functions, run_.usrvars,
                         "(x<1.5)*(y<1)", out_))
      << out_.str();
  const Geometry& g = run_.mesh.geom;
  const auto& to_x = run_.mesh.var_bmaps.indx.indx_u_to_x;
  int kept = 0, cleared = 0;
  for (int l = 0; l < 4; ++l)
    for (std::size_t n = 0; n < to_x.size(); ++n) {
      const bool inside = g.global_x[to_x[n]] < 1.5 && g.global_y[to_x[n]] < 1;
      EXPECT_EQ((*run_.flow.u.g[l])[n], inside ? (*before_u_[l])[n] : 0.0);
      (inside ? kept : cleared)++;
    }
  EXPECT_GT(kept, 0);
  EXPECT_GT(cleared, kept);
}

// w levels that exist (as after an init with perturbation fields) are masked only with
// swirl in a planar run.
TEST_F(Masks, PlanarRunMasksWOnlyWithSwirl) {
  auto& w = run_.flow.w;
  for (auto& level : w.g) level.emplace(run_.mesh.nglobal_w, 2.0);
  ASSERT_TRUE(apply_mask(run_.state, run_.mesh, fields_of(run_), run_.functions, run_.usrvars,
                         "0.5", out_));
  for (const auto& level : w.g) EXPECT_EQ(*level, std::vector<double>(run_.mesh.nglobal_w, 2.0));
  EXPECT_EQ(run_.flow.u.g3()[0], 0.5 * (*before_u_[3])[0]);
  run_.state.wvel_active = true;
  const bool masked =
      apply_mask(run_.state, run_.mesh, fields_of(run_), run_.functions, run_.usrvars, "0.5", out_);
  run_.state.wvel_active = false;
  ASSERT_TRUE(masked);
  for (const auto& level : w.g) EXPECT_EQ(*level, std::vector<double>(run_.mesh.nglobal_w, 1.0));
  for (auto& level : w.g) level.reset();
}

// A field number k masks column k of perturbation field k at every level, and only it:
// the base flow and the other field keep every value. A number above the field count
// means the last field.
TEST_F(Masks, FieldNumberMasksThatPerturbationFieldAlone) {
  for (const char* command : {"mask -k 2 -a '1+x'\n", "mask -k 5 -a '1+x'\n"}) {
    SCOPED_TRACE(command);
    run_.state.nfloq_modes = 2;
    run_.pert.floq_modes = {1.0, 2.0};
    realloc_floq_vectors(run_.pert, run_.mesh, false, false);
    PertFields& pf = run_.pert;
    for (PertLevels* l : {&pf.up, &pf.vp, &pf.wp_imag})
      for (PertArray& a : l->g)
        for (std::size_t i = 0; i < a.a.size(); ++i) a.a[i] = 1.0 + 0.5 * double(i);
    const PertFields before = pf;
    const std::string out = probetest::session(run_, command);
    run_.state.nfloq_modes = 0;
    const PertFields after = pf;
    pf = PertFields{};
    EXPECT_NE(out.find("     Evaluating mask vector...done!\n"), std::string::npos) << out;
    EXPECT_TRUE(unchanged());
    const Geometry& g = run_.mesh.geom;
    const auto& ix = run_.mesh.var_bmaps.indx;
    const struct {
      const PertLevels& was;
      const PertLevels& now;
      const std::vector<int>& to_x;
    } comps[] = {{before.up, after.up, ix.indx_u_to_x},
                 {before.vp, after.vp, ix.indx_v_to_x},
                 {before.wp_imag, after.wp_imag, ix.indx_w_to_x}};
    for (const auto& c : comps)
      for (int l = 0; l < 4; ++l) {
        EXPECT_TRUE(std::ranges::equal(c.now.g[l].col(1), c.was.g[l].col(1)));
        for (std::size_t n = 0; n < c.to_x.size(); ++n)
          ASSERT_EQ(c.now.g[l].col(2)[n], c.was.g[l].col(2)[n] * (1 + g.global_x[c.to_x[n]]));
      }
  }
}

struct BadMask {
  const char* name;
  const char* function;
  const char* message;
};

class MaskRefusal : public Masks, public ::testing::WithParamInterface<BadMask> {};

TEST_P(MaskRefusal, ChangesNothing) {
  EXPECT_FALSE(apply_mask(run_.state, run_.mesh, fields_of(run_), run_.functions, run_.usrvars,
                          GetParam().function, out_));
  EXPECT_NE(out_.str().find(GetParam().message), std::string::npos) << out_.str();
  EXPECT_TRUE(unchanged());
}

INSTANTIATE_TEST_SUITE_P(
    Masks, MaskRefusal,
    ::testing::Values(BadMask{"syntax", "exp(-x",
                              "     Error! The mask function could not be compiled: "
                              "\"MASK\" command ignored.\n"},
                      BadMask{"domain", "sqrt(1-x)",
                              "Evaluating mask vector...failed!\n     Error! Mask "
                              "evaluation failed (\""},
                      BadMask{"overflow", "exp(400*x)", "     Error! Mask the mask is not finite"}),
    [](const auto& info) { return std::string(info.param.name); });

// A negative field number, or a perturbation field in a run without them, names no field
// and changes nothing.
TEST_F(Masks, CommandLowerCasesItsFunctionAndRefusesNegativeFields) {
  const std::string out =
      probetest::session(run_, "mask -k -1 -a 0\nmask -k 1 -a 0\nmask -k 0 -a 'EXP(-X)'\n");
  EXPECT_NE(out.find("     Error! Field -1 does not exist: \"MASK\" command ignored.\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("     Error! This run has no perturbation fields, so there is no field 1 "
                     "(see \"HELP PERT\"): \"MASK\" command ignored.\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("     Parsed function \"exp(-x)\" for mask evaluation...\n"
                     "     Evaluating mask vector...done!\n"),
            std::string::npos)
      << out;
  const double x0 = run_.mesh.geom.global_x[run_.mesh.var_bmaps.indx.indx_u_to_x[0]];
  EXPECT_DOUBLE_EQ(run_.flow.u.g3()[0], (*before_u_[3])[0] * std::exp(-x0));
}

}  // namespace
}  // namespace dorun
