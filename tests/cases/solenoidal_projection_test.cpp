// SPDX-License-Identifier: GPL-2.0-or-later
// The projection onto the fields free of divergence that `tg` applies to the vectors it
// integrates, on the annulus of tests/cases/couette_axi (axisymmetric with swirl, walls and
// periodic sides: a constant pressure is in the null space of the projection's system).
#include "stability/solenoidal_projection.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "alloc_failure.hpp"
#include "cases/flow_run.hpp"
#include "cases/readme_figures.hpp"
#include "cases/rect_mesh.hpp"
#include "operators/operators.hpp"
#include "operators/spatial_derivs.hpp"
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

std::string read_text(const std::filesystem::path& name) {
  std::ifstream in(name);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<double> random_vector(std::size_t n, unsigned long long seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> uni(-0.5, 0.5);
  std::vector<double> x(n);
  for (double& v : x) v = uni(gen);
  return x;
}

// The projection P, given x, y, P x, P y and P P x, is self-adjoint in the energy (masses
// `mass`) and leaves its image where it is, to round-off.
void expect_self_adjoint_and_idempotent(const std::vector<double>& mass,
                                        const std::vector<double>& x, const std::vector<double>& y,
                                        const std::vector<double>& px,
                                        const std::vector<double>& py,
                                        const std::vector<double>& ppx) {
  double pxy = 0.0, xpy = 0.0, scale = 0.0;
  std::vector<double> diff(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    pxy += mass[i] * px[i] * y[i];
    xpy += mass[i] * x[i] * py[i];
    scale += mass[i] * x[i] * x[i];
    diff[i] = ppx[i] - px[i];
  }
  EXPECT_LT(std::fabs(pxy - xpy), 1e-12 * scale);
  EXPECT_LT(norm(diff), 1e-12 * norm(px));
}

// A session of the configuration `cfg` (its mesh file copied in from case `from`) and the
// console lines `setup`, with field 1's Arnoldi vectors projected.
class ProjectionSession : public SessionTest {
 protected:
  void start(const std::string& from, const std::string& mesh, const std::string& cfg,
             const std::string& setup, const std::filesystem::path& cases = testing::kCases) {
    std::filesystem::copy(cases / from / mesh, mesh);
    ::testing::internal::CaptureStdout();
    read_cfg(cfg);
    session(setup);
    ::testing::internal::GetCapturedStdout();
    run_.arnoldi.blocks = arnoldi_blocks(run_.mesh, run_.state);
  }
  // The projection of x, as an Arnoldi vector (how it ended in *how, when given), with at
  // most `most` passes a component set when most > 0, its factor kept in `factors` when
  // given; the allocations of the projection itself in *allocations, when given.
  std::vector<double> projected(const std::vector<double>& x, SolenoidalProjection* how = nullptr,
                                int most = 0, SolenoidalFactors* factors = nullptr,
                                std::int64_t* allocations = nullptr) {
    const MeshSolve mesh_solve = mesh_solve_of(run_);
    const ElementDerivatives d = element_derivatives(mesh_solve);
    scatter_arnoldi_vector(run_.pert, run_.mesh, run_.arnoldi.blocks, 1, x, 3);
    SolenoidalProjection p;
    {
      const testing::AllocationFailure counting(-1);
      p = project_solenoidal(run_.state, mesh_solve, run_.pert, 1, d, most, factors);
      if (allocations) *allocations = testing::allocations_counted();
    }
    if (how) *how = p;
    return gather_arnoldi_vector(run_.pert, run_.mesh, run_.arnoldi.blocks, 1);
  }
  // The element derivatives against the dense matrices of d/dx and d/dy of the element-local
  // unit vectors: each row holds exactly its dense row's entries that are not zero, their
  // columns ascending (`widest` in the widest row), the transposed product is the dense one
  // bit for bit (its rows taken in the same order), and the transpose holds the dense
  // transpose.
  void expect_rows_of_the_dense_derivatives(std::size_t widest) {
    const MeshSolve mesh_solve = mesh_solve_of(run_);
    const ElementDerivatives d = element_derivatives(mesh_solve);
    const ElementRows tx = d.dx.transposed(), ty = d.dy.transposed();
    const int np = run_.mesh.nperel;
    const std::size_t n = std::size_t(np);
    const std::vector<double> x = random_vector(n, 20270101);
    std::vector<double> unit(n, 0.0), ox(n), oy(n), dense_x(n * n), dense_y(n * n);
    std::size_t most = 0;
    for (int e = 0; e < run_.mesh.nelem; ++e) {
      for (std::size_t j = 0; j < n; ++j) {
        unit[j] = 1.0;
        ddx_real(mesh_solve.ops.derivs, e, unit, ox);
        ddy_real(mesh_solve.ops.derivs, e, unit, oy);
        unit[j] = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
          dense_x[i * n + j] = ox[i];
          dense_y[i * n + j] = oy[i];
        }
      }
      for (const auto& [rows, trans, dense] :
           {std::tuple(&d.dx, &tx, &dense_x), std::tuple(&d.dy, &ty, &dense_y)}) {
        std::vector<double> held(n * n, 0.0), held_t(n * n, 0.0), out(n, 0.25), ref(n, 0.25);
        for (int i = 0; i < np; ++i) {
          most = std::max(most, rows->last(e, i) - rows->first(e, i));
          for (std::size_t k = rows->first(e, i); k < rows->last(e, i); ++k) {
            EXPECT_NE(rows->val[k], 0.0);
            if (k > rows->first(e, i)) {
              EXPECT_LT(rows->at[k - 1], rows->at[k]);
            }
            held[std::size_t(i) * n + rows->at[k]] = rows->val[k];
          }
          for (std::size_t k = trans->first(e, i); k < trans->last(e, i); ++k)
            held_t[std::size_t(trans->at[k]) * n + std::size_t(i)] = trans->val[k];
          for (std::size_t j = 0; j < n; ++j) ref[j] += (*dense)[std::size_t(i) * n + j] * x[i];
        }
        rows->add_transposed(e, x, out);
        ASSERT_EQ(held, *dense) << "element " << e;
        ASSERT_EQ(held_t, *dense) << "element " << e;
        ASSERT_EQ(out, ref) << "element " << e;
      }
    }
    EXPECT_EQ(most, widest);
  }
};

class CouetteProjection : public ProjectionSession,
                          public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    ProjectionSession::SetUp();
    start("couette_axi", "annulus.msh", read_text(testing::kCases / "couette_axi" / "dorun.cfg"),
          std::string("axi\nwvel\nfreeze\npert ") + GetParam() + "\ninit\n");
  }
};

// A projection does not move a field free of divergence, whatever small divergent part is
// added to it: P (P x + e (x - P x)) = P x. Asked to remove e 1e-13 of a divergence that is
// itself near rounding, the conjugate gradients ran past what rounding allows, their
// iterate grew along the constant pressure and put back a divergence larger than the one
// removed (P x moved by up to 1e-3 of its size, and `tg` between the cylinders found G up
// to 4e-8 high for some random starts).
TEST_P(CouetteProjection, LeavesAFieldFreeOfDivergenceWhereItIs) {
  const std::vector<double> x =
      random_vector(std::size_t(arnoldi_vector_length(run_.mesh, run_.state)), 20261229);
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
// not linear in the field, and the growth operator not symmetric): stopped after 1 pass it
// does, with its residual; run to the end it does not, nor on a field already free of
// divergence, whose residual stops at the rounding of the divergence's terms (the drift
// stop ends it there, above the tolerance relative to that tiny divergence).
TEST_P(CouetteProjection, SaysWhenItStopsShortOfItsTolerance) {
  const std::vector<double> x =
      random_vector(std::size_t(arnoldi_vector_length(run_.mesh, run_.state)), 20261230);
  SolenoidalProjection cut, whole, again;
  projected(x, &cut, 1);
  EXPECT_TRUE(cut.short_of_tol);
  EXPECT_LE(cut.passes, 2);  // both component sets
  EXPECT_GT(cut.residual, kSolenoidalTol);
  const std::vector<double> px = projected(x, &whole);
  EXPECT_FALSE(whole.short_of_tol) << whole.passes << " passes, residual " << whole.residual;
  EXPECT_LE(whole.residual, kSolenoidalTol);
  projected(px, &again);
  EXPECT_FALSE(again.short_of_tol) << again.passes << " passes, residual " << again.residual;
}

// With its factor kept, a projection takes its work storage once: its passes allocate
// nothing, so that one stopped after a pass allocates as often as one run to the end (it
// made 8000 to 15000 allocations, some in every pass). The kept factor gives the bits of
// a factor made for the call.
TEST_P(CouetteProjection, AllocatesNothingInItsPasses) {
  const std::vector<double> x =
      random_vector(std::size_t(arnoldi_vector_length(run_.mesh, run_.state)), 20261231);
  const std::shared_ptr<SolenoidalFactors> factors = make_solenoidal_factors();
  SolenoidalProjection cut, whole;
  std::int64_t made = 0, cut_made = 0, whole_made = 0;
  projected(x, nullptr, 0, factors.get(), &made);
  projected(x, &cut, 1, factors.get(), &cut_made);
  const std::vector<double> px = projected(x, &whole, 0, factors.get(), &whole_made);
  ASSERT_GT(whole.passes, cut.passes);
  EXPECT_EQ(whole_made, cut_made);
  EXPECT_LT(whole_made, 200);
  EXPECT_LT(whole_made, made);  // the factor, made once
  EXPECT_EQ(px, projected(x));
}

INSTANTIATE_TEST_SUITE_P(Wavenumbers, CouetteProjection, ::testing::Values("0", "1"),
                         [](const auto& info) { return std::string("m") + info.param; });

// Projections on one thread: hundreds of passes a component set above the cap (or with
// the diagonal), whose element loops' teams would wait on one another on a loaded machine.
class SerialProjection : public ProjectionSession {
 protected:
  void SetUp() override {
    ProjectionSession::SetUp();
    saved_threads_ = omp_get_max_threads();
    omp_set_num_threads(1);
  }
  void TearDown() override {
    omp_set_num_threads(saved_threads_);
    ProjectionSession::TearDown();
  }

 private:
  int saved_threads_ = 1;
};

// The plane Poiseuille channel [0, 4] x [0, 1] of 20 x 10 elements of 9 nodes, Re 1000,
// with swirl at the spanwise wavenumber 2.04 (both component sets projected). The complete
// factor of the projection's system holds 115 entries per element node here (17 MB; `help
// tg` says so), under the cap of 1024, and serves in two passes; with the cap set below it, the
// incomplete factor on the system's own pattern serves, in far fewer passes than the element sums
// of the diagonal, and the projection is still the energy-orthogonal one: free of divergence to its
// tolerance, self-adjoint and idempotent to round-off.
class ChannelProjection : public SerialProjection {
 protected:
  void SetUp() override {
    SerialProjection::SetUp();
    write("channel.msh", testing::rect_mesh(0.0, 4.0, 20, 0.0, 1.0, 10));
    ::testing::internal::CaptureStdout();
    read_cfg(
        "mesh_file channel.msh\ngvar_n 9\ngvar_rkv 1000\ngvar_dt 0.01\n"
        "btag 1 vel 1 0.0 0.0\nbtag 3 vel 1 0.0 0.0\n"
        "btag 2 vel 4\nbtag 2 p 4\nbtag 4 vel 4\nbtag 4 p 4\n"
        "gvar_init_field '4*y*(1-y)' 0.0\n");
    session("wvel\npert 2.04\ninit\nfreeze\n");
    ::testing::internal::GetCapturedStdout();
    run_.arnoldi.blocks = arnoldi_blocks(run_.mesh, run_.state);
  }
};

// P x, P y and P P x by one set of kept factors: how the first ended, and the entries of
// the factor it made (which the others take, not made again).
struct ChannelProjections {
  std::vector<double> px, py, ppx;
  SolenoidalProjection how;
  std::int64_t entries = 0;
};

// On the channel's rectangles a derivative's row reads the n nodes of one tensor line.
TEST_F(ChannelProjection, HoldsTheDerivativesByRowsOfOneLine) {
  expect_rows_of_the_dense_derivatives(9);
}

TEST_F(ChannelProjection, KeepsTheCompleteFactorUpToItsCapAndTheIncompleteAboveIt) {
  const std::size_t n = std::size_t(arnoldi_vector_length(run_.mesh, run_.state));
  const std::vector<double> x = random_vector(n, 20261231), y = random_vector(n, 20261232);
  const std::vector<double> mass =
      arnoldi_vector_mass(run_.mesh, run_.ops, false, run_.arnoldi.blocks);
  const std::int64_t nodes = run_.mesh.nelemental;
  const auto run = [&](SolenoidalFactorCap cap) {
    const std::shared_ptr<SolenoidalFactors> factors = make_solenoidal_factors(cap);
    ChannelProjections r;
    r.px = projected(x, &r.how, 0, factors.get());
    r.entries = solenoidal_factor_entries(*factors);
    r.py = projected(y, nullptr, 0, factors.get());
    r.ppx = projected(r.px, nullptr, 0, factors.get());
    EXPECT_EQ(solenoidal_factor_entries(*factors), r.entries);  // kept, not made again
    EXPECT_FALSE(r.how.short_of_tol) << r.how.passes << " passes, residual " << r.how.residual;
    EXPECT_LE(r.how.residual, kSolenoidalTol);
    return r;
  };
  // Main's cap: the complete factor, 2 passes a component set.
  const ChannelProjections complete = run({});
  EXPECT_TRUE(testing::quotes(testing::readme("tests/app/golden/help_stability.txt"), "115",
                              double(complete.entries) / double(nodes)));
  EXPECT_LE(complete.how.passes, 4);
  expect_self_adjoint_and_idempotent(mass, x, y, complete.px, complete.py, complete.ppx);
  // Refused: the incomplete factor, of the system's own size, and the diagonal.
  const ChannelProjections incomplete = run({.complete_per_node = 0});
  EXPECT_GT(incomplete.entries, 0);
  EXPECT_LT(incomplete.entries, 32 * nodes);
  expect_self_adjoint_and_idempotent(mass, x, y, incomplete.px, incomplete.py, incomplete.ppx);
  const ChannelProjections diagonal = run({.complete_per_node = 0, .incomplete = false});
  EXPECT_EQ(diagonal.entries, 0);
  EXPECT_LT(3 * incomplete.how.passes, diagonal.how.passes);
  // One projection, whichever preconditioner took it there.
  std::vector<double> diff(n);
  for (std::size_t i = 0; i < n; ++i) diff[i] = incomplete.px[i] - complete.px[i];
  EXPECT_LT(norm(diff), 1e-10 * norm(complete.px));
}

// The cylinder of examples/cylinder (80 curved elements of 6 nodes, an inflow, walls, the
// cylinder and an outlet; spanwise wavenumber 1). Two pressure unknowns there have a
// divergence that reads no velocity the projection may change, and so empty rows in its
// system, which neither factor took: the element sums of the diagonal served, some 290
// passes a projection. Without those rows the complete factor is kept and serves in two
// passes (three while the rows of the sides of prescribed velocity took the shift of the
// rest, whose pivots then rounded the factor to 5e-7 of a residual), and the projection is
// still the energy-orthogonal one: free of divergence to its tolerance, self-adjoint and
// idempotent, and a field free of divergence stays where it is.
class CylinderProjection : public SerialProjection {
 protected:
  void SetUp() override {
    SerialProjection::SetUp();
    start("cylinder", "cylinder.msh", read_text(testing::kExamples / "cylinder" / "dorun.cfg"),
          "pert 1\ninit\nfreeze\n", testing::kExamples);
  }
};

// On the curved elements a derivative's row reads both tensor lines through its node.
TEST_F(CylinderProjection, HoldsTheDerivativesByRowsOfBothLines) {
  expect_rows_of_the_dense_derivatives(2 * 6 - 1);
}

TEST_F(CylinderProjection, KeepsTheCompleteFactorWithoutTheSystemsEmptyRows) {
  const std::size_t n = std::size_t(arnoldi_vector_length(run_.mesh, run_.state));
  const std::vector<double> x = random_vector(n, 20261231), y = random_vector(n, 20261232);
  const std::vector<double> mass =
      arnoldi_vector_mass(run_.mesh, run_.ops, false, run_.arnoldi.blocks);
  const std::shared_ptr<SolenoidalFactors> factors = make_solenoidal_factors();
  SolenoidalProjection how, again;
  const std::vector<double> px = projected(x, &how, 0, factors.get());
  EXPECT_GT(solenoidal_factor_entries(*factors), 0);
  EXPECT_LE(how.passes, 2) << "residual " << how.residual;
  EXPECT_FALSE(how.short_of_tol) << how.passes << " passes, residual " << how.residual;
  const std::vector<double> py = projected(y, nullptr, 0, factors.get());
  const std::vector<double> ppx = projected(px, &again, 0, factors.get());
  EXPECT_FALSE(again.short_of_tol) << again.passes << " passes, residual " << again.residual;
  expect_self_adjoint_and_idempotent(mass, x, y, px, py, ppx);
  // The factor changes the passes, not the projection: that of the diagonal's element sums.
  const std::shared_ptr<SolenoidalFactors> diagonal =
      make_solenoidal_factors({.complete_per_node = 0, .incomplete = false});
  const std::vector<double> pd = projected(x, nullptr, 0, diagonal.get());
  std::vector<double> diff(n);
  for (std::size_t i = 0; i < n; ++i) diff[i] = pd[i] - px[i];
  EXPECT_LT(norm(diff), 1e-10 * norm(px));
}

// A closed box whose sides are symmetry sides where the viscous solves hold the normal
// velocity at zero: tests/cases/rayleigh_benard (sides y = 0, 0.5; its plates x = 0, 1 rigid
// or free-slip; wavenumber 3.117), or the cylinder of tests/cases/rayleigh_benard_axi
// (free-slip plates, whose u the solves hold at every azimuthal number m, and side wall
// r = R, whose v they hold at m 0, where v is solved by itself). The projection is onto the
// fields of the flow, free of divergence and without that velocity through the sides; it
// is self-adjoint in the energy and leaves its image where it is.
struct Box {
  const char* name;
  bool axi = false;
  bool free_slip = false;  // the planar box's plates
  int m = 0;               // the cylinder's azimuthal number
};

class BoxProjection : public ProjectionSession, public ::testing::WithParamInterface<Box> {
 protected:
  void SetUp() override {
    ProjectionSession::SetUp();
    const Box& b = GetParam();
    const char* from = b.axi ? "rayleigh_benard_axi" : "rayleigh_benard";
    std::string cfg = read_text(testing::kCases / from / "dorun.cfg");
    if (b.free_slip)
      for (const std::string plate : {"btag 2 vel 1 0.0 0.0", "btag 4 vel 1 0.0 0.0"})
        cfg.replace(cfg.find(plate), plate.size(), plate.substr(0, 10) + " 5");
    start(from, b.axi ? "cyl.msh" : "box.msh", cfg,
          b.axi ? "axi\npert " + std::to_string(b.m) + "\nfreeze\ninit\n"
                : std::string("pert 3.117\nfreeze\ninit\n"));
  }
  // Field 1's velocity through the sides the solves hold, node by node off the axis: u on
  // the free-slip plates; v on the planar box's sides, and on the cylinder's wall at m 0.
  std::vector<double> through_sides() const {
    const Box& b = GetParam();
    const MeshData& me = run_.mesh;
    const std::span<const double> u = run_.pert.up.g[3].col(1), v = run_.pert.vp.g[3].col(1);
    const double rmax = *std::ranges::max_element(me.geom.local_y);
    std::vector<double> through;
    for (std::size_t p = 0; p < std::size_t(me.nelemental); ++p) {
      const double x = me.geom.local_x[p], y = me.geom.local_y[p];
      if (b.axi && y < 1e-9) continue;
      const auto at = [](double a, double c) { return std::fabs(a - c) < 1e-9; };
      if ((b.free_slip || b.axi) && (at(x, 0.0) || at(x, 1.0)))
        through.push_back(u[std::size_t(me.global_number_u[p])]);
      if (b.axi ? b.m == 0 && at(y, rmax) : at(y, 0.0) || at(y, 0.5))
        through.push_back(v[std::size_t(me.global_number_v[p])]);
    }
    return through;
  }
};

TEST_P(BoxProjection, HoldsTheVelocityThroughSymmetrySidesAndIsSelfAdjoint) {
  const std::size_t n = std::size_t(arnoldi_vector_length(run_.mesh, run_.state));
  const std::vector<double> x = random_vector(n, 20261231), y = random_vector(n, 20261232);
  const std::vector<double> mass =
      arnoldi_vector_mass(run_.mesh, run_.ops, GetParam().axi, run_.arnoldi.blocks);
  const std::vector<double> px = projected(x);
  const std::vector<double> through = through_sides();
  ASSERT_GT(through.size(), 20u);
  EXPECT_EQ(norm(through), 0.0);
  const std::vector<double> py = projected(y), ppx = projected(px);
  expect_self_adjoint_and_idempotent(mass, x, y, px, py, ppx);
}

INSTANTIATE_TEST_SUITE_P(Sides, BoxProjection,
                         ::testing::Values(Box{"rigid"}, Box{"free_slip", false, true},
                                           Box{"cylinder_m0", true},
                                           Box{"cylinder_m1", true, false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dorun
