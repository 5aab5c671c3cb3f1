// SPDX-License-Identifier: GPL-2.0-or-later
// The projection onto the fields free of divergence that `tg` applies to the vectors it
// integrates, on the annulus of tests/cases/couette_axi (axisymmetric with swirl, walls and
// periodic sides: a constant pressure is in the null space of the projection's system).
#include "stability/solenoidal_projection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "cases/flow_run.hpp"
#include "run/views.hpp"
#include "session_fixture.hpp"
#include "stability/arnoldi_vectors.hpp"
#include "stability/ti_step_pert.hpp"

namespace dorun {
namespace {

double norm(const std::vector<double>& x) {
  double s = 0.0;
  for (double v : x) s += v * v;
  return std::sqrt(s);
}

class CouetteProjection : public SessionTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    for (const char* f : {"annulus.msh", "dorun.cfg"})
      std::filesystem::copy(testing::kCases / "couette_axi" / f, f);
    ::testing::internal::CaptureStdout();
    read_cfg(read_text("dorun.cfg"));
    session(std::string("axi\nwvel\nfreeze\npert ") + GetParam() + "\ninit\n");
    ::testing::internal::GetCapturedStdout();
    run_.arnoldi.blocks = arnoldi_blocks(run_.mesh, run_.state);
  }
  static std::string read_text(const std::string& name) {
    std::ifstream in(name);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The projection of x, as an Arnoldi vector (how it ended in *how, when given), with at
  // most `most` passes a component set when most > 0.
  std::vector<double> projected(const std::vector<double>& x, SolenoidalProjection* how = nullptr,
                                int most = 0) {
    const MeshSolve mesh_solve = mesh_solve_of(run_);
    const ElementDerivatives d = element_derivatives(mesh_solve);
    scatter_arnoldi_vector(run_.pert, run_.mesh, run_.arnoldi.blocks, 1, x, 3);
    const SolenoidalProjection p =
        project_solenoidal(run_.state, mesh_solve, run_.pert, 1, d, most);
    if (how) *how = p;
    return gather_arnoldi_vector(run_.pert, run_.mesh, run_.arnoldi.blocks, 1);
  }
};

// A projection does not move a field free of divergence, whatever small divergent part is
// added to it: P (P x + e (x - P x)) = P x. Asked to remove e 1e-13 of a divergence that is
// itself near rounding, the conjugate gradients ran past what rounding allows, their
// iterate grew along the constant pressure and put back a divergence larger than the one
// removed (P x moved by up to 1e-3 of its size, and `tg` between the cylinders found G up
// to 4e-8 high for some random starts).
TEST_P(CouetteProjection, LeavesAFieldFreeOfDivergenceWhereItIs) {
  std::mt19937_64 gen(20261229);
  std::uniform_real_distribution<double> uni(-0.5, 0.5);
  std::vector<double> x(std::size_t(arnoldi_vector_length(run_.mesh, run_.state)));
  for (double& v : x) v = uni(gen);
  const std::vector<double> px = projected(x);
  ASSERT_GT(norm(px), 0.1 * norm(x));
  for (double e : {1e-4, 1e-6, 1e-8, 0.0}) {
    std::vector<double> z(x.size()), diff(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) z[i] = px[i] + e * (x[i] - px[i]);
    const std::vector<double> pz = projected(z);
    for (std::size_t i = 0; i < x.size(); ++i) diff[i] = pz[i] - px[i];
    EXPECT_LT(norm(diff), 1e-12 * norm(px)) << "divergent part " << e;
  }
}

// A projection whose conjugate gradients stop above their tolerance says so (it is then
// not linear in the field, and the growth operator not symmetric): stopped after 3 passes it
// does, with its residual; run to the end it does not, nor on a field already free of
// divergence, whose residual stops at the rounding of the divergence's terms (the drift
// stop ends it there, above the tolerance relative to that tiny divergence).
TEST_P(CouetteProjection, SaysWhenItStopsShortOfItsTolerance) {
  std::mt19937_64 gen(20261230);
  std::uniform_real_distribution<double> uni(-0.5, 0.5);
  std::vector<double> x(std::size_t(arnoldi_vector_length(run_.mesh, run_.state)));
  for (double& v : x) v = uni(gen);
  SolenoidalProjection cut, whole, again;
  projected(x, &cut, 3);
  EXPECT_TRUE(cut.short_of_tol);
  EXPECT_LE(cut.passes, 6);  // both component sets
  EXPECT_GT(cut.residual, kSolenoidalTol);
  const std::vector<double> px = projected(x, &whole);
  EXPECT_FALSE(whole.short_of_tol) << whole.passes << " passes, residual " << whole.residual;
  EXPECT_LE(whole.residual, kSolenoidalTol);
  projected(px, &again);
  EXPECT_FALSE(again.short_of_tol) << again.passes << " passes, residual " << again.residual;
}

INSTANTIATE_TEST_SUITE_P(Wavenumbers, CouetteProjection, ::testing::Values("0", "1"),
                         [](const auto& info) { return std::string("m") + info.param; });

}  // namespace
}  // namespace dorun
