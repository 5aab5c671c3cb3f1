// SPDX-License-Identifier: GPL-2.0-or-later
// The component sets of a perturbation field as the analysis units read them, on the
// channel 0 < x < 3, 0 < y < 2 with polynomial fields the quadrature of 5 nodes per side
// takes exactly: the norm counts the first set (with the imaginary part of w) and, with
// swirl, the second; integrals read the first set, w and its derivatives included; the
// extremum search with swirl finds a maximum of that w between the nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <sstream>
#include <string>

#include "config/pert_vect.hpp"
#include "core/owner_views.hpp"
#include "output/extrema.hpp"
#include "output/norms.hpp"
#include "probe_fixture.hpp"
#include "run/views.hpp"
#include "scratch_dir.hpp"

namespace dorun {
namespace {

class PertFieldAnalysis : public ScratchDirTest {
 protected:
  // One perturbation field (with or without its second set) over the base flow u = 1.
  void make_field(bool swirl) {
    run_.state.nfloq_modes = 1;
    run_.state.wvel_active = swirl;
    run_.pert.floq_modes = {2.0};
    realloc_floq_vectors(run_.pert, run_.mesh, swirl, false);
    probetest::set_flow(
        run_, [](double, double) { return 1.0; }, [](double, double) { return 0.0; },
        [](double, double) { return 0.0; });
  }
  void set(PertArray& a, const std::vector<int>& gnum, const probetest::Field& f) {
    std::vector<double> col(std::size_t(a.rows));
    probetest::set_field(run_, col, gnum, f);
    std::copy(col.begin(), col.end(), a.col(1).begin());
  }
  void TearDown() override {
    run_.state.nfloq_modes = 0;
    run_.state.wvel_active = false;
    run_.pert = PertFields{};
    ScratchDirTest::TearDown();
  }
  dorun::Run& run_ = probetest::initialised_run(3, 2, 5);
  std::ostringstream out_;
};

TEST_F(PertFieldAnalysis, NormCountsBothSetsAndIntegralsTheFirst) {
  for (const bool swirl : {false, true}) {
    SCOPED_TRACE(swirl ? "swirl" : "planar");
    make_field(swirl);
    const MeshData& m = run_.mesh;
    PertFields& pf = run_.pert;
    set(pf.up.g[3], m.global_number_u, [](double, double y) { return y; });
    set(pf.vp.g[3], m.global_number_v, [](double x, double) { return x; });
    set(pf.wp_imag.g[3], m.global_number_w, [](double x, double) { return x * x; });
    set(pf.pp_g, m.global_number_p, [](double, double y) { return y; });
    if (swirl) {
      set(pf.up_imag.g[3], m.global_number_u, [](double, double) { return 1.0; });
      set(pf.wp.g[3], m.global_number_w, [](double x, double) { return x; });
    }
    // y^2 + x^2 + x^4 over the channel: 8 + 18 + 97.2; with swirl 1 + x^2 more: 6 + 18.
    EXPECT_NEAR(l2_norm_2d(run_.state, mesh_ops_of(run_), fields_read_of(run_), 1),
                swirl ? 147.2 : 123.2, 1e-11);
    EXPECT_NEAR(l2_norm_2d(run_.state, mesh_ops_of(run_), fields_read_of(run_), 0), 6.0,
                1e-12);  // the base flow u = 1
    EXPECT_NEAR(l2_norm_2d(run_.state, mesh_ops_of(run_), fields_read_of(run_), 2), 6.0, 1e-12);
    const struct {
      const char* f;
      double integral;
    } cases[] = {
        {"w*dwdx", 2 * 81.0 / 4 * 2}, {"dwdy+dudx+dvdy", 0.0}, {"p*dvdx", 6.0}, {"dudy*v", 9.0}};
    for (const auto& c : cases) {
      const std::optional<double> v =
          domain_integral_2d(run_.state, mesh_ops_of(run_), fields_read_of(run_), run_.functions,
                             run_.usrvars, c.f, 1, out_);
      ASSERT_TRUE(v) << out_.str();
      EXPECT_NEAR(*v, c.integral, 1e-11) << c.f;
    }
  }
}

// With swirl the search reads w of the first set, the imaginary part, whose maximum
// -(x - 1.3)^2 - (y - 0.7)^2 lies between the nodes.
TEST_F(PertFieldAnalysis, ExtremumOfTheImaginaryPartOfW) {
  make_field(true);
  set(run_.pert.wp_imag.g[3], run_.mesh.global_number_w,
      [](double x, double y) { return -(x - 1.3) * (x - 1.3) - (y - 0.7) * (y - 0.7); });
  MinMaxRequest req;
  req.k = 1;
  req.function = "w+dwdx";
  const MinMaxResult res =
      scalar_min_max(run_.state, mesh_ops_of(run_), fields_read_of(run_), run_.functions,
                     run_.usrvars, run_.input_files, req, out_);
  ASSERT_EQ(res.maxima.size(), 1u) << out_.str();
  EXPECT_TRUE(res.minima.empty());
  // w + dw/dx = -(x - 1.3)^2 - 2 (x - 1.3) - (y - 0.7)^2: its maximum is at x = 0.3.
  EXPECT_NEAR(res.maxima[0].x, 0.3, 1e-12);
  EXPECT_NEAR(res.maxima[0].y, 0.7, 1e-12);
  EXPECT_NEAR(res.maxima[0].mag, 1.0, 1e-12);
}

}  // namespace
}  // namespace dorun
