// SPDX-License-Identifier: GPL-2.0-or-later
// The whole solver preparation on a channel with perturbation fields: console sequence,
// the pressure bordered exactly for the zero wavenumbers, a condensed Helmholtz solve
// through the prepared pieces equal to the dense solve of the whole assembled operator,
// and a second preparation over another field range.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <sstream>
#include <vector>

#include "numerics/static_condensation.hpp"
#include "op_test_mesh.hpp"
#include "operators/operators.hpp"
#include "operators/solver_prep.hpp"
#include "solver_test_mesh.hpp"

namespace {

struct Prepared {
  dorun::MeshData m;
  optest::ParamCsr pc;
  dorun::SpatialDerivsInput sd_in;
  dorun::LeInput le;
  dorun::Operators ops;
  dorun::SolverPrep sp;
};

void prepare(Prepared& p, std::vector<double> floq_modes, std::ostream& out, bool floq = true) {
  if (p.pc.views[0].nrows == 0) optest::build_param_csr(p.pc, p.m);
  p.sd_in.dxi_csr = p.pc.views;
  p.sd_in.metrics = dorun::inverse_metrics_of(p.m);
  p.sd_in.local_x = p.m.geom.local_x;
  p.sd_in.local_y = p.m.geom.local_y;
  p.le.dt = 0.01;
  p.le.rkv = 50.0;
  p.le.floq_active = floq;
  p.le.floq_modes = std::move(floq_modes);
  for (int v = 0; v < 5; ++v) {
    const dorun::VarNumbering& f = p.m.var_bmaps.field(v == 0 ? 3 : v - 1);
    p.le.counts[v] = {f.nhomog, f.ndirichlet, f.nhomog_axis, f.ndirichlet_axis};
  }
  dorun::make_inv_matrices(p.sp, p.ops, p.m, {&p.sd_in, &p.le, 2}, out);
}

// Operator v's condensed blocks of field slot 0 as the steps see them (inv its interior
// inverses): the stored blocks and which one each element reads.
dorun::ElementBlocksView slot0_view(const Prepared& p, const dorun::BlockArray& inv, int v) {
  const std::span<const int> of(p.sp.block_of[std::size_t(v)]);
  return {inv.slot_blocks(0), p.sp.lc_inv[std::size_t(v)].slot_blocks(0),
          of.first(of.empty() ? 0 : std::size_t(p.m.nelem))};
}

TEST(MakeInvMatrices, PreparesEveryFieldAndSolvesLikeTheWholeSystem) {
  Prepared p;
  // u, v Dirichlet on the bottom and left, outlet right, top u Neumann; p Neumann except
  // at the outlet (digit 2 everywhere: no pressure Dirichlet node).
  p.m = sptest::channel(3, 2, 5, {112, 122, 112, 322});
  ASSERT_EQ(p.m.var_bmaps.p.ndirichlet, 0);
  std::ostringstream out;
  prepare(p, {0.0, 1.5}, out);
  const std::string s = out.str();
  const char* order[] = {
      "     Elemental mass matrices built.",
      "     Global inverse mass matrices assembled & inverted.",
      "     Assembling spatial derivative matrices...",
      "     Building global Laplacian and Helmholtzian matrices for inversion...",
      "       Inverting elemental interior-interior matrices...",
      "       Evaluating inverse-inner/boundary products for static condensation...",
      "       Evaluating elemental boundary Schur complements...",
      "     Building and factorising global Schur complement matrices...",
      "     Matrix factorisation phase complete."};
  std::size_t at = 0;
  for (const char* line : order) {
    const std::size_t found = s.find(line, at);
    ASSERT_NE(found, std::string::npos) << line;
    at = found;
  }
  for (int k = 0; k <= 2; ++k)
    EXPECT_NE(s.find("       Field " + std::to_string(k) + " matrices assembled on thread "),
              std::string::npos);
  const dorun::GlobalSystems& gs = p.sp.systems;
  ASSERT_EQ(gs.nfields, 3);
  EXPECT_TRUE(gs.bordered[0]);
  EXPECT_TRUE(gs.bordered[1]);   // perturbation field of wavenumber 0: singular as well
  EXPECT_FALSE(gs.bordered[2]);  // wavenumber 1.5: definite, never bordered
  EXPECT_TRUE(gs.present(3));    // perturbation fields need w
  EXPECT_FALSE(gs.present(4));
  // The top wall makes v's numbering differ from u's: v has its own operator.
  EXPECT_EQ(gs.system_of[dorun::kVarV], dorun::kVarV);
  EXPECT_TRUE(gs.present(dorun::kVarV));
  EXPECT_TRUE(p.ops.elem.he_b_fields_u.a.empty());  // boundary blocks released
  EXPECT_TRUE(p.ops.elem.le_c_fields.a.empty());

  // Helmholtz u of field 0: lambda = (11/6) rkv / dt on top of the Laplacian.
  const dorun::MeshData& m = p.m;
  const dorun::VarNumbering& u = m.var_bmaps.u;
  const double lambda = 11.0 / 6.0 * 50.0 / 0.01;
  const sptest::SplitBlocks whole = sptest::split_operator(m, lambda);
  const Eigen::MatrixXd a = sptest::assemble_dense(m, m.global_number_u, m.nglobal_u, whole.full);
  Eigen::VectorXd exact(m.nglobal_u);
  for (std::size_t l = 0; l < m.global_number_u.size(); ++l)
    exact[m.global_number_u[l]] = std::sin(m.geom.local_x[l]) + m.geom.local_y[l];
  const Eigen::VectorXd rhs = a * exact;
  std::vector<double> soln(m.nglobal_u, 0.0);
  for (int g = u.nhomog; g < u.nbndry; ++g) soln[g] = exact[g];
  const dorun::StatCondSizes sizes{m.nglobal_u, u.nbndry,  u.ndirichlet, u.nhomog,
                                   m.nbperel,   m.niperel, m.nelem};
  const dorun::ElementBlocksView blocks = slot0_view(p, p.ops.elem.invhe_i_fields_u, 1);
  double t = 0.0;
  dorun::StatCondWork work;
  dorun::stat_cond_real(std::span<const double>(rhs.data(), rhs.size()), soln, sizes,
                        p.sp.systems.handle[1][0], p.sp.systems.hd[1][0], blocks, u.bmap, t, false,
                        work);
  double err = 0.0;
  for (int g = 0; g < m.nglobal_u; ++g) err = std::max(err, std::abs(soln[g] - exact[g]));
  EXPECT_LT(err, 1e-11);

  // A second preparation with fewer fields rebuilds every array at the new shape.
  std::ostringstream out2;
  prepare(p, {2.0}, out2);
  EXPECT_EQ(p.sp.systems.nfields, 2);
  EXPECT_EQ(p.sp.lc_inv[0].nfields, 2);
  // The channel's elements are translates: one stored block per field slot.
  EXPECT_EQ(p.sp.lc_inv[0].slot_first, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(p.sp.lc_inv[0].a.size(), std::size_t(m.nbperel) * m.niperel * 2);
  EXPECT_EQ(p.ops.elem.invle_i_fields_p.a.size(), dorun::packed_size(m.niperel) * 2);
  EXPECT_FALSE(p.sp.systems.bordered[1]);
}

// Velocity Dirichlet on every side: v is numbered as u and its operator is u's, so it is
// neither condensed nor factorised again; its console lines repeat u's, and the condensed
// solve through u's pieces (what v's substep uses) is the dense solve of v's operator.
TEST(MakeInvMatrices, VelocityComponentsWithTheSameNumberingShareTheOperator) {
  Prepared p;
  p.m = sptest::channel(3, 2, 5, {112, 112, 112, 112});
  std::ostringstream out;
  testing::internal::CaptureStdout();
  prepare(p, {}, out, false);
  const std::string factorisations = testing::internal::GetCapturedStdout();
  const dorun::GlobalSystems& gs = p.sp.systems;
  EXPECT_EQ(gs.system_of[dorun::kVarV], dorun::kVarU);
  EXPECT_FALSE(gs.present(dorun::kVarV));
  EXPECT_TRUE(p.sp.lc_inv[dorun::kVarV].a.empty());
  EXPECT_TRUE(p.ops.elem.invhe_i_fields_v.a.empty());
  const std::string s = out.str();
  const std::string stats = "         Viscous diffusion Helmholtz matrix has ";
  const std::size_t first = s.find(stats);
  ASSERT_NE(first, std::string::npos);
  const std::size_t second = s.find(stats, first + 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(s.substr(first, s.find('\n', first) - first),
            s.substr(second, s.find('\n', second) - second));
  // Pressure, u and v: three reports, the last two alike.
  std::size_t n_reports = 0;
  for (std::size_t at = factorisations.find(" factorisation.\n"); at != std::string::npos;
       at = factorisations.find(" factorisation.\n", at + 1))
    ++n_reports;
  EXPECT_EQ(n_reports, 3u);

  const dorun::MeshData& m = p.m;
  const dorun::VarNumbering& v = m.var_bmaps.v;
  const double lambda = 11.0 / 6.0 * 50.0 / 0.01;
  const sptest::SplitBlocks whole = sptest::split_operator(m, lambda);
  const Eigen::MatrixXd a = sptest::assemble_dense(m, m.global_number_v, m.nglobal_v, whole.full);
  Eigen::VectorXd exact(m.nglobal_v);
  for (std::size_t l = 0; l < m.global_number_v.size(); ++l)
    exact[m.global_number_v[l]] = std::cos(m.geom.local_y[l]) * m.geom.local_x[l];
  const Eigen::VectorXd rhs = a * exact;
  std::vector<double> soln(m.nglobal_v, 0.0);
  for (int g = v.nhomog; g < v.nbndry; ++g) soln[g] = exact[g];
  const dorun::StatCondSizes sizes{m.nglobal_v, v.nbndry,  v.ndirichlet, v.nhomog,
                                   m.nbperel,   m.niperel, m.nelem};
  const dorun::ElementBlocksView blocks = slot0_view(p, p.ops.elem.invhe_i_fields_u, 1);
  double t = 0.0;
  dorun::StatCondWork work;
  dorun::stat_cond_real(std::span<const double>(rhs.data(), rhs.size()), soln, sizes,
                        p.sp.systems.handle[1][0], p.sp.systems.hd[1][0], blocks, v.bmap, t, false,
                        work);
  double err = 0.0;
  for (int g = 0; g < m.nglobal_v; ++g) err = std::max(err, std::abs(soln[g] - exact[g]));
  EXPECT_LT(err, 1e-11);
}

TEST(MakeInvMatrices, ElementsWithoutInteriorNodes) {
  Prepared p;
  p.m = sptest::channel(2, 2, 2, {112, 122, 112, 322});
  std::ostringstream out;
  prepare(p, {0.0}, out);
  EXPECT_EQ(out.str().find("Evaluating"), std::string::npos);
  EXPECT_NE(out.str().find("     Matrix factorisation phase complete."), std::string::npos);
  EXPECT_EQ(p.sp.lc_inv[0].rows, p.m.nbperel);
  EXPECT_EQ(p.sp.lc_inv[0].cols, 0);
  EXPECT_TRUE(p.sp.systems.handle[1][0].ready());
}

}  // namespace

namespace {

// The start's operators (order 1) have the patterns of init's: with init's analyses they
// analyse nothing again, and their factors are those of a start analysed on its own.
TEST(MakeInvMatrices, StartOperatorsTakeTheAnalysesOfInitsSystems) {
  Prepared p;
  p.m = sptest::channel(3, 2, 5, {112, 122, 112, 322});
  p.le.ti_order = 2;
  std::ostringstream out;
  prepare(p, {0.0, 1.5}, out);
  // Again, keeping the analyses for the start.
  dorun::SharedAnalyses analyses;
  dorun::make_inv_matrices(p.sp, p.ops, p.m, {&p.sd_in, &p.le, 2}, out, &analyses);
  const int after_init = analyses.patterns();
  ASSERT_GT(after_init, 0);
  dorun::StartOperators shared, own;
  ASSERT_TRUE(dorun::make_start_matrices(shared, p.ops, p.sp, p.m, p.le, true, false, &analyses));
  EXPECT_EQ(analyses.patterns(), after_init);
  ASSERT_TRUE(dorun::make_start_matrices(own, p.ops, p.sp, p.m, p.le, true, false));
  auto& a = shared.solver.systems.handle[dorun::kVarU];
  auto& b = own.solver.systems.handle[dorun::kVarU];
  ASSERT_EQ(a.size(), b.size());
  ASSERT_GT(a.size(), 1u);
  for (std::size_t s = 0; s < a.size(); ++s) {
    dorun::DirectSolver& x = a[s];
    dorun::DirectSolver& y = b[s];
    ASSERT_EQ(x.n(), y.n());
    ASSERT_GT(x.n(), 0);
    EXPECT_EQ(x.factor_nnz(), y.factor_nnz());
    std::vector<double> rhs(std::size_t(x.n())), sx(rhs.size()), sy(rhs.size());
    for (std::size_t i = 0; i < rhs.size(); ++i) rhs[i] = std::sin(1.0 + double(i));
    ASSERT_EQ(x.solve(rhs, sx), 0);
    ASSERT_EQ(y.solve(rhs, sy), 0);
    EXPECT_EQ(sx, sy) << s;
  }
}

}  // namespace
