// SPDX-License-Identifier: GPL-2.0-or-later
// Solver preparation on small channels: condensed element blocks and the assembled
// global boundary systems against dense Schur complements of the whole assembled
// operator, condensed solves of a Neumann Poisson problem (bordered) and of definite
// problems (never bordered), field loop output and rebuilds with another field range.
#include "operators/solver_prep.hpp"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <limits>
#include <sstream>
#include <string>

#include "core/fatal.hpp"
#include "mesh/mesh_data.hpp"
#include "numerics/static_condensation.hpp"
#include "solver_test_mesh.hpp"

namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;

// Channel codes (digits s w v u p): u, v Dirichlet and p Neumann on the bottom and left
// sides; outlet on the right (p free); the top wall has u Neumann, v Dirichlet.
constexpr std::array<int, 4> kChannel = {112, 122, 112, 332};
// Every side Neumann in pressure: the pressure Laplacian has the constants as null space.
constexpr std::array<int, 4> kAllNeumann = {112, 112, 112, 112};

// Condenses one operator of one field, as the preparation does.
struct Condensed {
  sptest::SplitBlocks blocks;
  dorun::BlockArray lc_inv;
};

Condensed condense(const dorun::MeshData& m, double shift, std::ostream& out) {
  Condensed c{sptest::split_operator(m, shift), {}};
  dorun::CondensationBlocks v{c.blocks.ii, c.blocks.bb, c.blocks.bi,
                              c.blocks.ib, &c.lc_inv,   dorun::kInteriorInversionFailure[0]};
  dorun::condense_element_blocks({&v, nullptr, nullptr, nullptr, nullptr}, m.nbperel, m.niperel,
                                 m.nelem, 1, out);
  return c;
}

MatrixXd to_dense(const dorun::CsrMatrix& a, int nrows, int ncols) {
  MatrixXd d = MatrixXd::Zero(nrows, ncols);
  for (int r = 0; r < a.nrows(); ++r)
    for (int k = a.rowindex[r]; k < a.rowindex[r + 1]; ++k) d(r, a.col[k]) += a.val[k];
  return d;
}

// Dense Schur complement of the whole assembled operator onto its boundary unknowns.
MatrixXd dense_schur(const MatrixXd& a, int nbndry) {
  const int ni = int(a.rows()) - nbndry;
  return a.topLeftCorner(nbndry, nbndry) -
         a.topRightCorner(nbndry, ni) *
             a.bottomRightCorner(ni, ni).partialPivLu().solve(a.bottomLeftCorner(ni, nbndry));
}

TEST(SolverPrep, AssembledBoundarySystemIsTheDenseSchurComplement) {
  const dorun::MeshData m = sptest::channel(3, 2, 5, kChannel);
  const dorun::VarNumbering& u = m.var_bmaps.u;
  ASSERT_GT(u.ndirichlet, 0);
  std::ostringstream out;
  Condensed c = condense(m, 7.5, out);
  EXPECT_EQ(out.str(),
            "       Inverting elemental interior-interior matrices...\n"
            "       Evaluating inverse-inner/boundary products for static condensation...\n"
            "       Evaluating elemental boundary Schur complements...\n");
  // The product is what it claims, left * A_ii = A_bi, and its transpose is the right
  // product the interior recovery uses: A_ii * left^T = A_ib.
  const int nb = m.nbperel, ni = m.niperel;
  for (int e = 0; e < m.nelem; ++e) {
    const MatrixXd& full = c.blocks.full[e];
    Eigen::Map<const MatrixXd> left(c.lc_inv.block(e, 0), nb, ni);
    const MatrixXd right = left.transpose();
    EXPECT_LT((left * full.bottomRightCorner(ni, ni) - full.topRightCorner(nb, ni)).norm(), 1e-11);
    EXPECT_LT((full.bottomRightCorner(ni, ni) * right - full.bottomLeftCorner(ni, nb)).norm(),
              1e-11);
  }

  dorun::CsrMatrix hh, hd;
  const std::string line =
      dorun::global_helmholtzian_schur_compl(hh, hd, {c.blocks.bb, nb, m.nelem}, u.nbndry, u.nhomog,
                                             u.ndirichlet, {u.bmap, &m.glbl_u_sort});
  const MatrixXd s = dense_schur(
      sptest::assemble_dense(m, m.global_number_u, m.nglobal_u, c.blocks.full), u.nbndry);
  const int nmh = u.nhomog, nmd = u.ndirichlet;
  ASSERT_EQ(hh.nrows(), nmh);
  ASSERT_EQ(hd.nrows(), nmh);
  // Upper triangle with every diagonal entry, columns ascending.
  for (int r = 0; r < nmh; ++r) {
    ASSERT_LT(hh.rowindex[r], hh.rowindex[r + 1]);
    EXPECT_EQ(hh.col[hh.rowindex[r]], r);
    for (int k = hh.rowindex[r] + 1; k < hh.rowindex[r + 1]; ++k)
      EXPECT_GT(hh.col[k], hh.col[k - 1]);
  }
  const MatrixXd upper = to_dense(hh, nmh, nmh);
  const MatrixXd full_hh = MatrixXd(upper.triangularView<Eigen::Upper>()) +
                           MatrixXd(upper.triangularView<Eigen::StrictlyUpper>()).transpose();
  const double scale = s.cwiseAbs().maxCoeff();
  EXPECT_LT((full_hh - s.topLeftCorner(nmh, nmh)).cwiseAbs().maxCoeff(), 1e-12 * scale);
  EXPECT_LT((to_dense(hd, nmh, nmd) - s.topRightCorner(nmh, nmd)).cwiseAbs().maxCoeff(),
            1e-12 * scale);
  // Statistics: the stored upper triangle counted as the full matrix.
  const long long nnz = nmh + 2LL * (hh.nnz() - nmh);
  EXPECT_EQ(line.rfind("         Viscous diffusion Helmholtz matrix has " + std::to_string(nnz) +
                           " non-zeroes (",
                       0),
            0u);
  EXPECT_NE(line.find("% filled); "), std::string::npos);
  EXPECT_EQ(line.substr(line.size() - 15), " cells per row.");
}

// Solves the whole assembled system A x = b by the condensed route with the prepared
// pieces: condensed right-hand side, coupling to the prescribed boundary values, the
// factorised boundary system (with its border), interior recovery.
VectorXd condensed_solve(const dorun::MeshData& m, const Condensed& c, dorun::GlobalSystems& gs,
                         int var, const dorun::VarNumbering& num, int nglobal, const VectorXd& b,
                         const VectorXd& x_fixed) {
  const int nb = m.nbperel, ni = m.niperel, nbndry = num.nbndry;
  const int nmh = gs.hh[var][0].nrows() - (gs.bordered[0] ? 1 : 0);
  VectorXd g = b.head(nbndry);
  for (int e = 0; e < m.nelem; ++e) {
    Eigen::Map<const MatrixXd> left(c.lc_inv.block(e, 0), nb, ni);
    const VectorXd contrib = left * b.segment(nbndry + e * ni, ni);
    for (int j = 0; j < nb; ++j) g[num.bmap[std::size_t(e) * nb + j]] -= contrib[j];
  }
  VectorXd x = x_fixed;  // prescribed boundary values already in place
  const MatrixXd ahd = to_dense(gs.hd[var][0], nmh, nbndry - nmh);
  VectorXd r = VectorXd::Zero(gs.hh[var][0].nrows());
  r.head(nmh) = g.head(nmh) - ahd * x.segment(nmh, nbndry - nmh);
  VectorXd sol(r.size());
  EXPECT_EQ(gs.handle[var][0].solve(std::span<const double>(r.data(), r.size()),
                                    std::span<double>(sol.data(), sol.size())),
            0);
  x.head(nmh) = sol.head(nmh);
  for (int e = 0; e < m.nelem; ++e) {
    // The condensation leaves each inverse as its lower triangle packed by columns.
    const double* packed = c.blocks.ii.data() + std::size_t(e) * dorun::packed_size(ni);
    MatrixXd inv(ni, ni);
    for (int j = 0; j < ni; ++j)
      for (int i = j; i < ni; ++i) inv(i, j) = inv(j, i) = *packed++;
    const MatrixXd right = Eigen::Map<const MatrixXd>(c.lc_inv.block(e, 0), nb, ni).transpose();
    VectorXd xb(nb);
    for (int j = 0; j < nb; ++j) xb[j] = x[num.bmap[std::size_t(e) * nb + j]];
    x.segment(nbndry + e * ni, ni) = inv * b.segment(nbndry + e * ni, ni) - right * xb;
  }
  (void)nglobal;
  return x;
}

// Nodal values of a cubic in the pressure numbering.
VectorXd cubic_field(const dorun::MeshData& m, const std::vector<int>& gnum, int nglobal) {
  VectorXd f(nglobal);
  for (std::size_t l = 0; l < gnum.size(); ++l) {
    const double x = m.geom.local_x[l], y = m.geom.local_y[l];
    f[gnum[l]] = 1.0 + x * x - 0.5 * x * y + 0.25 * y * y * y;
  }
  return f;
}

struct PressureSetup {
  Condensed c;
  dorun::GlobalSystems gs;
  std::string console;
};

// Condenses L + m^2 M for the pressure of one field and prepares its global system.
PressureSetup prepare_pressure(const dorun::MeshData& m, double wavenumber) {
  PressureSetup ps;
  std::ostringstream out;
  ps.c = condense(m, wavenumber * wavenumber, out);
  const dorun::VarNumbering& p = m.var_bmaps.p;
  const std::vector<int> nmh{p.nhomog}, nmd{p.ndirichlet};
  const dorun::SystemInput in{ps.c.blocks.bb,          m.nbperel, m.nelem, p.nbndry, nmh, nmd,
                              {p.bmap, &m.glbl_p_sort}};
  const std::vector<double> freq{wavenumber};
  std::ostringstream sys_out;
  dorun::make_global_systems(ps.gs, 0, 1, {&in, nullptr, nullptr, nullptr, nullptr}, freq, 1,
                             sys_out);
  ps.console = sys_out.str();
  return ps;
}

TEST(SolverPrep, BorderedNeumannPoissonSolvesToAConstant) {
  const dorun::MeshData m = sptest::channel(3, 2, 6, kAllNeumann);
  const dorun::VarNumbering& p = m.var_bmaps.p;
  ASSERT_EQ(p.ndirichlet, 0);
  PressureSetup ps = prepare_pressure(m, 0.0);
  ASSERT_TRUE(ps.gs.bordered[0]);
  EXPECT_EQ(ps.gs.hh[0][0].nrows(), p.nhomog + 1);
  EXPECT_EQ(ps.gs.handle[0][0].mtype(), dorun::kMtypeStructSym);
  EXPECT_EQ(ps.console.rfind("     Building and factorising global Schur complement matrices...\n"
                             "       Field 0 matrices assembled on thread 0.\n"
                             "         Pressure Laplace matrix has ",
                             0),
            0u);
  // Border layout: column nmh ends every row with 1.0; the last row is e_{nmh-1} + e_nmh.
  const dorun::CsrMatrix& a = ps.gs.hh[0][0];
  const int nmh = p.nhomog;
  for (int r = 0; r < nmh; ++r) {
    EXPECT_EQ(a.col[a.rowindex[r + 1] - 1], nmh);
    EXPECT_EQ(a.val[a.rowindex[r + 1] - 1], 1.0);
  }
  ASSERT_EQ(a.rowindex[nmh + 1] - a.rowindex[nmh], nmh + 1);
  EXPECT_EQ(a.val[a.rowindex[nmh] + nmh - 1], 1.0);
  EXPECT_EQ(a.val[a.rowindex[nmh] + nmh], 1.0);
  EXPECT_EQ(ps.gs.hd[0][0].nnz(), 0);

  const MatrixXd full = sptest::assemble_dense(m, m.global_number_p, m.nglobal_p, ps.c.blocks.full);
  const VectorXd exact = cubic_field(m, m.global_number_p, m.nglobal_p);
  const VectorXd b = full * exact;
  const VectorXd x =
      condensed_solve(m, ps.c, ps.gs, 0, p, m.nglobal_p, b, VectorXd::Zero(m.nglobal_p));
  const VectorXd diff = x - exact;
  EXPECT_LT((diff.array() - diff.mean()).abs().maxCoeff(), 1e-11);
}

TEST(SolverPrep, DefinitePressureModeIsNeverBorderedAndSolvesExactly) {
  const dorun::MeshData m = sptest::channel(3, 2, 6, kAllNeumann);
  const dorun::VarNumbering& p = m.var_bmaps.p;
  PressureSetup ps = prepare_pressure(m, 2.0);
  ASSERT_FALSE(ps.gs.bordered[0]);
  EXPECT_EQ(ps.gs.hh[0][0].nrows(), p.nhomog);
  EXPECT_EQ(ps.gs.handle[0][0].mtype(), dorun::kMtypeSpd);
  const MatrixXd full = sptest::assemble_dense(m, m.global_number_p, m.nglobal_p, ps.c.blocks.full);
  const VectorXd exact = cubic_field(m, m.global_number_p, m.nglobal_p);
  const VectorXd b = full * exact;
  const VectorXd x =
      condensed_solve(m, ps.c, ps.gs, 0, p, m.nglobal_p, b, VectorXd::Zero(m.nglobal_p));
  EXPECT_LT((x - exact).cwiseAbs().maxCoeff(), 1e-11);

  // Bordering the same definite operator would return a different field: the multiplier
  // no longer vanishes. This is why only the singular operator is bordered.
  dorun::CsrMatrix hh, hd;
  dorun::global_laplacian_schur_compl(hh, hd, {ps.c.blocks.bb, m.nbperel, m.nelem}, p.nbndry,
                                      p.nhomog, 0, true, {p.bmap, &m.glbl_p_sort});
  ps.gs.hh[0][0] = hh;
  ps.gs.bordered[0] = 1;
  dorun::prep_lud_csr(ps.gs.handle[0][0], hh, false, 1);
  const VectorXd xb =
      condensed_solve(m, ps.c, ps.gs, 0, p, m.nglobal_p, b, VectorXd::Zero(m.nglobal_p));
  EXPECT_GT((xb - exact).cwiseAbs().maxCoeff(), 1e-3);
}

TEST(SolverPrep, HelmholtzWithDirichletValuesSolvesExactly) {
  const dorun::MeshData m = sptest::channel(2, 3, 5, kChannel);
  const dorun::VarNumbering& u = m.var_bmaps.u;
  std::ostringstream out;
  Condensed c = condense(m, 30.0, out);
  const std::vector<int> nmh{u.nhomog}, nmd{u.ndirichlet};
  const dorun::SystemInput in{
      c.blocks.bb, m.nbperel, m.nelem, u.nbndry, nmh, nmd, {u.bmap, &m.glbl_u_sort}};
  dorun::GlobalSystems gs;
  const std::vector<double> freq{0.0};
  dorun::make_global_systems(gs, 0, 1, {nullptr, &in, nullptr, nullptr, nullptr}, freq, 1, out);
  EXPECT_EQ(gs.handle[1][0].mtype(), dorun::kMtypeSpd);
  const MatrixXd full = sptest::assemble_dense(m, m.global_number_u, m.nglobal_u, c.blocks.full);
  const VectorXd exact = cubic_field(m, m.global_number_u, m.nglobal_u);
  VectorXd fixed = VectorXd::Zero(m.nglobal_u);
  fixed.segment(u.nhomog, u.ndirichlet) = exact.segment(u.nhomog, u.ndirichlet);
  // Rows of prescribed unknowns are not solved for; the right-hand side is A x there too.
  const VectorXd x = condensed_solve(m, c, gs, 1, u, m.nglobal_u, full * exact, fixed);
  EXPECT_LT((x - exact).cwiseAbs().maxCoeff(), 1e-11);
}

TEST(SolverPrep, SystemThatNoFactorisationTakesStopsNamingIt) {
  // Zero element blocks: the positive-definite factorisation and the indefinite fallback
  // both fail, and the stop names the operator and the field.
  const dorun::MeshData m = sptest::channel(2, 3, 5, kChannel);
  const dorun::VarNumbering& u = m.var_bmaps.u;
  std::ostringstream out;
  const Condensed c = condense(m, 30.0, out);
  const std::vector<double> zero(c.blocks.bb.size(), 0.0);
  const std::vector<int> nmh{u.nhomog}, nmd{u.ndirichlet};
  const dorun::SystemInput in{
      zero, m.nbperel, m.nelem, u.nbndry, nmh, nmd, {u.bmap, &m.glbl_u_sort}};
  dorun::GlobalSystems gs;
  const std::vector<double> freq{0.0};
  std::ostringstream said;
  testing::internal::CaptureStdout();
  EXPECT_THROW(dorun::make_global_systems(gs, 0, 1, {nullptr, &in, nullptr, nullptr, nullptr}, freq,
                                          1, said),
               dorun::Fatal);
  const std::string solver_lines = testing::internal::GetCapturedStdout();
  EXPECT_NE(
      said.str().find("     ***** ERROR! The u velocity Helmholtz system of field 0 (wavenumber "
                      "0.0) could not be factorised: the solver is not initialized *****\n"),
      std::string::npos)
      << said.str() << solver_lines;
}

// Condensed boundary blocks of three fields of wavenumbers 0, 1, 2 (the element blocks
// of L + m^2 M per field), one field after the other.
std::vector<double> mode_schur(const dorun::MeshData& m) {
  std::vector<double> schur;
  for (double k : {0.0, 1.0, 2.0}) {
    std::ostringstream quiet;
    Condensed c = condense(m, k * k, quiet);
    schur.insert(schur.end(), c.blocks.bb.begin(), c.blocks.bb.end());
  }
  return schur;
}

TEST(SolverPrep, FieldLoopBordersOnlyTheSingularModeAndRebuildsOnANewRange) {
  const dorun::MeshData m = sptest::channel(2, 2, 4, kAllNeumann);
  const dorun::VarNumbering& p = m.var_bmaps.p;
  // Three fields of wavenumbers 0, 1, 2 (the element blocks of L + m^2 M per field).
  std::vector<double> schur = mode_schur(m);
  const std::vector<int> nmh(3, p.nhomog), nmd(3, 0);
  const dorun::SystemInput in{
      schur, m.nbperel, m.nelem, p.nbndry, nmh, nmd, {p.bmap, &m.glbl_p_sort}};
  const std::vector<double> freq{0.0, 1.0, 2.0};
  dorun::GlobalSystems gs;
  std::ostringstream out;
  dorun::make_global_systems(gs, 0, 3, {&in, nullptr, nullptr, nullptr, nullptr}, freq, 1, out);
  ASSERT_EQ(gs.hh[0].size(), 3u);
  EXPECT_TRUE(gs.bordered[0]);
  EXPECT_FALSE(gs.bordered[1]);
  EXPECT_FALSE(gs.bordered[2]);
  EXPECT_EQ(gs.handle[0][0].mtype(), dorun::kMtypeStructSym);
  EXPECT_EQ(gs.handle[0][1].mtype(), dorun::kMtypeSpd);
  EXPECT_EQ(gs.hh[0][2].nrows(), p.nhomog);
  for (int k = 0; k < 3; ++k)
    EXPECT_NE(
        out.str().find("       Field " + std::to_string(k) + " matrices assembled on thread "),
        std::string::npos);
  EXPECT_FALSE(gs.present(1));

  // A second preparation over fields 1..2 (as after `fourier`): everything is rebuilt at
  // the new size and nothing of the first range survives.
  const dorun::SystemInput in2{std::span<const double>(schur).subspan(schur.size() / 3),
                               m.nbperel,
                               m.nelem,
                               p.nbndry,
                               std::span<const int>(nmh).first(2),
                               std::span<const int>(nmd).first(2),
                               {p.bmap, &m.glbl_p_sort}};
  const std::vector<double> freq2{1.0, 2.0};
  dorun::make_global_systems(gs, 1, 2, {&in2, nullptr, nullptr, nullptr, nullptr}, freq2, 1, out);
  ASSERT_EQ(gs.hh[0].size(), 2u);
  EXPECT_EQ(gs.fields_startindex, 1);
  EXPECT_EQ(gs.lhh_fields_p(1).nrows(), p.nhomog);
  EXPECT_EQ(gs.handle_lhh_fields_p(2).mtype(), dorun::kMtypeSpd);
}

// With one field the caller is told once every system is assembled and before any is
// factorised: the Schur blocks may then be freed (here spoiled with NaN) and the solves
// are still exact, so nothing reads them afterwards.
TEST(SolverPrep, SchurBlocksAreFreeOnceASingleFieldIsAssembled) {
  const dorun::MeshData m = sptest::channel(3, 2, 6, kAllNeumann);
  const dorun::VarNumbering& p = m.var_bmaps.p;
  std::ostringstream quiet;
  const Condensed c = condense(m, 4.0, quiet);
  std::vector<double> schur = c.blocks.bb;
  const std::vector<int> nmh{p.nhomog}, nmd{p.ndirichlet};
  const dorun::SystemInput in{
      schur, m.nbperel, m.nelem, p.nbndry, nmh, nmd, {p.bmap, &m.glbl_p_sort}};
  const std::vector<double> freq{2.0};
  dorun::GlobalSystems gs;
  int calls = 0;
  dorun::make_global_systems(gs, 0, 1, {&in, nullptr, nullptr, nullptr, nullptr}, freq, 1, quiet,
                             {0, 1, 2, 3, 4}, [&](int var) {
                               EXPECT_EQ(var, 0);
                               ++calls;
                               EXPECT_EQ(gs.hh[0][0].nrows(), p.nhomog);
                               EXPECT_FALSE(gs.handle[0][0].ready());
                               std::fill(schur.begin(), schur.end(),
                                         std::numeric_limits<double>::quiet_NaN());
                             });
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(gs.handle[0][0].ready());
  const MatrixXd full = sptest::assemble_dense(m, m.global_number_p, m.nglobal_p, c.blocks.full);
  const VectorXd exact = cubic_field(m, m.global_number_p, m.nglobal_p);
  const VectorXd x =
      condensed_solve(m, c, gs, 0, p, m.nglobal_p, full * exact, VectorXd::Zero(m.nglobal_p));
  EXPECT_LT((x - exact).cwiseAbs().maxCoeff(), 1e-11);
}

TEST(SolverPrep, AssemblyDropsSmallContributionsButKeepsTheDiagonal) {
  // Two one-node "elements" sharing unknown 0 (nb = 2): contributions of magnitude
  // exactly the threshold (relative to the largest contribution, 3) are dropped, the
  // diagonal is stored even then; the same blocks in other units (all scaled) keep the
  // same entries.
  dorun::NodeElemLists sort;
  sort.sort_nentries = {2, 1, 1};
  sort.sort_indices = {0, 2, 3};
  sort.sort_elem = {0, 1, 0, 1};
  sort.sort_node = {0, 0, 1, 1};
  const std::vector<int> bmap = {0, 1, 0, 2};
  const double tol = dorun::kAssemblyDropTol * 3.0;
  for (const double scale : {1.0, 1e-12, 1e8}) {
    SCOPED_TRACE(scale);
    // element 0: [[tol, 3], [3, 1]]; element 1: [[tol, tol*2], [tol*2, 1]]
    std::vector<double> a = {tol, 3.0, 3.0, 1.0, tol, 2 * tol, 2 * tol, 1.0};
    for (double& v : a) v *= scale;
    dorun::CsrMatrix hh, hd;
    dorun::global_schur_compl(hh, hd, {a, 2, 2}, 3, 2, 1, false, {bmap, &sort},
                              dorun::kViscousHelmholtzStats);
    ASSERT_EQ(hh.nrows(), 2);
    ASSERT_EQ(hh.rowindex[1] - hh.rowindex[0], 2);  // (0,0) = 0.0 kept, (0,1) = 3
    EXPECT_EQ(hh.val[0], 0.0);
    EXPECT_EQ(hh.val[1], 3.0 * scale);
    ASSERT_EQ(hd.nrows(), 2);
    ASSERT_EQ(hd.rowindex[1] - hd.rowindex[0], 1);  // (0,2) from element 1 = 2 tol > tol
    EXPECT_EQ(hd.val[0], 2 * tol * scale);
    EXPECT_EQ(hd.rowindex[2] - hd.rowindex[1], 0);  // row 1 has no coupling
  }
}

TEST(SolverPrep, SingularInteriorBlockStopsWithTheOperatorsMessage) {
  const dorun::MeshData m = sptest::channel(1, 1, 4, kChannel);
  sptest::SplitBlocks s = sptest::split_operator(m, 1.0);
  std::fill(s.ii.begin(), s.ii.begin() + m.niperel, 0.0);  // first column zero
  dorun::BlockArray l;
  dorun::CondensationBlocks v{s.ii, s.bb, s.bi, s.ib, &l, dorun::kInteriorInversionFailure[4]};
  std::ostringstream out;
  testing::internal::CaptureStdout();
  EXPECT_THROW(dorun::condense_element_blocks({nullptr, nullptr, nullptr, nullptr, &v}, m.nbperel,
                                              m.niperel, m.nelem, 1, out),
               dorun::Fatal);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(
      said.find("       Error! Failure in scalar Fourier/Floquet Helmholtz matrix inversion..."),
      std::string::npos);
}

TEST(SolverPrep, InverseMassSumsSharedWeightsAndBlockArraysFollowTheirShape) {
  const dorun::MeshData m = sptest::channel(3, 2, 4, kChannel);
  std::vector<double> we(m.nelemental);
  for (int e = 0; e < m.nelem; ++e) {
    Eigen::MatrixXd lap;
    Eigen::VectorXd mass;
    sptest::element_matrices(m, e, lap, mass);
    for (int i = 0; i < m.nperel; ++i) we[std::size_t(e) * m.nperel + i] = mass[i];
  }
  std::vector<double> inv;
  dorun::make_inv_mass(inv, m.global_number, m.nglobal_x, we);
  ASSERT_EQ(int(inv.size()), m.nglobal_x);
  double area = 0.0;
  for (double v : inv) area += 1.0 / v;
  EXPECT_NEAR(area, 6.0, 1e-13);
  // The interior corner vertex (1, 1) is shared by four elements of weight wi0^2 / 4 each.
  int corner = -1;
  for (int g = 0; g < m.nglobal_x; ++g)
    if (m.geom.global_x[g] == 1.0 && m.geom.global_y[g] == 1.0) corner = g;
  ASSERT_GE(corner, 0);
  EXPECT_NEAR(inv[corner], 1.0 / (m.wi[0] * m.wi[0]), 1e-12);
  dorun::make_inv_mass(inv, m.global_number, m.nglobal_x, we);  // rebuilt, not added to
  EXPECT_NEAR(inv[corner], 1.0 / (m.wi[0] * m.wi[0]), 1e-12);

  dorun::BlockArray b;
  b.reshape(3, 4, 5, 2);
  EXPECT_EQ(b.a.size(), 120u);
  b.reshape(3, 4, 5, 4);  // more fields: storage grows with the shape
  EXPECT_EQ(b.a.size(), 240u);
  b.block(4, 3)[11] = 1.0;  // the last entry is addressable
  EXPECT_EQ(b.a.back(), 1.0);
}

}  // namespace

namespace {

// Two operators of two fields sharing their coupling blocks: with the coupling storage
// given up, the last operator's left products are formed in it and every result is the
// one of separate storage, bit for bit; the coupling array is left empty.
TEST(SolverPrep, LeftProductsInTheCouplingStorageMatchSeparateOnes) {
  const dorun::MeshData m = sptest::channel(3, 2, 5, kChannel);
  const int nb = m.nbperel, ni = m.niperel, nf = 2;
  struct Run {
    std::array<std::vector<double>, 2> interior, boundary;
    std::array<dorun::BlockArray, 2> lc_inv;
    dorun::BlockArray coupling;
    std::vector<double> ct;
  };
  auto condensed = [&](bool in_place) {
    Run r;
    r.coupling.reshape(nb, ni, m.nelem, nf);
    for (int v = 0; v < 2; ++v) {
      // Field 1 of each operator carries a mode term, so no two blocks are alike.
      const sptest::SplitBlocks f0 = sptest::split_operator(m, 3.0 + v);
      const sptest::SplitBlocks f1 = sptest::split_operator(m, 9.0 + v);
      for (const auto* f : {&f0, &f1}) {
        r.interior[v].insert(r.interior[v].end(), f->ii.begin(), f->ii.end());
        r.boundary[v].insert(r.boundary[v].end(), f->bb.begin(), f->bb.end());
        if (v == 0) r.ct.insert(r.ct.end(), f->ib.begin(), f->ib.end());
      }
      if (v == 0) {
        std::copy(f0.bi.begin(), f0.bi.end(), r.coupling.a.begin());
        std::copy(f1.bi.begin(), f1.bi.end(), r.coupling.a.begin() + f0.bi.size());
      }
    }
    std::array<dorun::CondensationBlocks, 2> cb;
    for (int v = 0; v < 2; ++v)
      cb[v] = {r.interior[v], r.boundary[v], r.coupling.a, r.ct, &r.lc_inv[v], "singular"};
    std::ostringstream out;
    dorun::condense_element_blocks({&cb[0], nullptr, nullptr, &cb[1], nullptr}, nb, ni, m.nelem, nf,
                                   out, in_place ? &r.coupling : nullptr);
    return r;
  };
  const Run separate = condensed(false), shared = condensed(true);
  EXPECT_TRUE(shared.coupling.a.empty());
  for (int v = 0; v < 2; ++v) {
    ASSERT_EQ(shared.lc_inv[v].a.size(), std::size_t(nb) * ni * m.nelem * nf);
    EXPECT_EQ(shared.lc_inv[v].rows, nb);
    EXPECT_EQ(shared.lc_inv[v].nfields, nf);
    EXPECT_EQ(shared.lc_inv[v].a, separate.lc_inv[v].a);
    EXPECT_EQ(shared.boundary[v], separate.boundary[v]);
    EXPECT_EQ(shared.interior[v], separate.interior[v]);
  }
  EXPECT_NE(shared.lc_inv[0].a, shared.lc_inv[1].a);
}

}  // namespace

namespace {

// Free blocks dropped as soon as they are factorised: every handle (bordered, Cholesky)
// is ready and solves to the very bits of the handles of a preparation that keeps them,
// on one field (the caller's thread) and on several (the parallel field loop).
TEST(SolverPrep, FreeBlocksDroppedOnceFactorisedLeaveTheSameSolves) {
  const dorun::MeshData m = sptest::channel(2, 2, 5, kAllNeumann);
  const dorun::VarNumbering& p = m.var_bmaps.p;
  const std::vector<double> schur = mode_schur(m);
  for (int nf : {1, 3}) {
    const std::vector<int> nmh(nf, p.nhomog), nmd(nf, 0);
    const dorun::SystemInput in{
        schur, m.nbperel, m.nelem, p.nbndry, nmh, nmd, {p.bmap, &m.glbl_p_sort}};
    const std::vector<double> freq{0.0, 1.0, 2.0};
    dorun::GlobalSystems kept, dropped;
    std::ostringstream out_kept, out_dropped;
    dorun::make_global_systems(kept, 0, nf, {&in, nullptr, nullptr, nullptr, nullptr}, freq, 1,
                               out_kept);
    dorun::make_global_systems(dropped, 0, nf, {&in, nullptr, nullptr, nullptr, nullptr}, freq, 1,
                               out_dropped, {0, 1, 2, 3, 4}, {}, true);
    // Several fields print in the order their threads come to them.
    if (nf == 1) EXPECT_EQ(out_dropped.str(), out_kept.str());
    for (int s = 0; s < nf; ++s) {
      EXPECT_FALSE(dropped.hh[0][s].allocated());
      EXPECT_TRUE(kept.hh[0][s].allocated());
      EXPECT_EQ(dropped.hd[0][s].rowindex, kept.hd[0][s].rowindex);
      ASSERT_TRUE(dropped.handle[0][s].ready());
      const int n = dropped.handle[0][s].n();
      ASSERT_EQ(n, kept.handle[0][s].n());
      std::vector<double> b(n), x_kept(n), x_dropped(n);
      for (int i = 0; i < n; ++i) b[i] = std::sin(1.0 + i) - (i + 1 == n ? 0.0 : 0.1);
      ASSERT_EQ(kept.handle[0][s].solve(b, x_kept), 0);
      ASSERT_EQ(dropped.handle[0][s].solve(b, x_dropped), 0);
      EXPECT_EQ(x_dropped, x_kept);
    }
  }
}

}  // namespace

namespace {

// Element blocks of ne elements and nf slots (ni = 2, nb = 3), every element a copy of one
// set of blocks, for same_element_blocks.
struct SharingBlocks {
  static constexpr int nb = 3, ni = 2;
  int ne, nf;
  std::vector<double> ii, bi, ib;
  SharingBlocks(int ne_, int nf_) : ne(ne_), nf(nf_) {
    for (int b = 0; b < ne * nf; ++b) {
      for (double x : {4.0, -1.0, -1.0, 4.0}) ii.push_back(x);
      for (int k = 0; k < nb * ni; ++k) bi.push_back(-0.5 + 0.1 * k);
      for (int k = 0; k < nb * ni; ++k) ib.push_back(-0.5 + 0.1 * k);
    }
  }
  double& at(std::vector<double>& a, int e, int slot, int k) {
    const std::size_t size = &a == &ii ? std::size_t(ni) * ni : std::size_t(nb) * ni;
    return a[(std::size_t(e) + std::size_t(ne) * slot) * size + std::size_t(k)];
  }
  std::vector<int> of() const { return dorun::same_element_blocks(ii, bi, ib, nb, ni, ne, nf); }
};

}  // namespace

// Elements whose operators agree to the rounding of their geometry read one element's
// blocks; a difference past the tolerance in any of the three blocks, a block that is not
// finite, or another slot's own values keep an element's own.
TEST(SolverPrep, ElementsWhoseBlocksAgreeShareTheFirstOnesBlocks) {
  const double tol = dorun::kSameBlockTolerance;
  {
    SharingBlocks s(4, 1);
    EXPECT_EQ(s.of(), (std::vector<int>{0, 0, 0, 0}));
    // Largest entries: 4 (interior), 0.5 (couplings); within the bound, then past it.
    s.at(s.ii, 1, 0, 1) += 0.5 * tol * 4.0;
    s.at(s.bi, 2, 0, 3) -= 0.5 * tol * 0.5;
    s.at(s.ib, 3, 0, 0) += 0.5 * tol * 0.5;
    EXPECT_EQ(s.of(), (std::vector<int>{0, 0, 0, 0}));
    s.at(s.ii, 1, 0, 1) += 2.0 * tol * 4.0;
    s.at(s.bi, 2, 0, 3) -= 2.0 * tol * 0.5;
    s.at(s.ib, 3, 0, 0) += 2.0 * tol * 0.5;
    EXPECT_EQ(s.of(), (std::vector<int>{0, 1, 2, 3}));
  }
  {
    // Two kinds of element alternating: each takes the first of its kind; a NaN block
    // matches nothing, not even itself, and stands for no later element.
    SharingBlocks s(6, 1);
    for (int e : {1, 3, 5}) s.at(s.ii, e, 0, 0) = 5.0;
    EXPECT_EQ(s.of(), (std::vector<int>{0, 1, 0, 1, 0, 1}));
    s.at(s.bi, 2, 0, 0) = std::nan("");
    s.at(s.bi, 4, 0, 0) = std::nan("");
    EXPECT_EQ(s.of(), (std::vector<int>{0, 1, 2, 1, 4, 1}));
  }
  {
    // Slots are matched apart: slot 1's elements all differ, slot 0's all agree.
    SharingBlocks s(3, 2);
    for (int e = 0; e < 3; ++e) s.at(s.ii, e, 1, 3) = 4.0 + e;
    EXPECT_EQ(s.of(), (std::vector<int>{0, 0, 0, 0, 1, 2}));
  }
  // Without interior nodes there is nothing to share.
  EXPECT_EQ(dorun::same_element_blocks({}, {}, {}, 4, 0, 3, 1), (std::vector<int>{0, 1, 2}));
}

// With a shared inversion only the elements that stand for themselves are inverted and
// multiplied; every element's Schur complement is its own boundary block less the left
// product of the element standing for it times its own right coupling block, within the
// blocks' rounding of each element's own complement. Without it, an element whose three
// blocks are another's to the bit is not inverted either, and every result is each
// element's own to the bit.
TEST(SolverPrep, SharedInversionInvertsOnlyTheElementsThatStandForOthers) {
  constexpr int ne = 4, nb = SharingBlocks::nb, ni = SharingBlocks::ni;
  SharingBlocks s(ne, 1);
  const double tol = dorun::kSameBlockTolerance;
  s.at(s.ii, 2, 0, 0) += 0.25 * tol * 4.0;  // within the bound: element 0 stands for it
  s.at(s.ib, 1, 0, 5) += 0.25 * tol * 0.5;  // element 3: a copy of element 0
  std::vector<double> bb;
  for (int e = 0; e < ne; ++e)
    for (int k = 0; k < nb * nb; ++k) bb.push_back(k % (nb + 1) == 0 ? 6.0 + e : 0.1 * k);
  struct Result {
    std::vector<double> interior, boundary;
    dorun::BlockArray lc_inv;
    std::vector<int> of;
  };
  enum Mode { kOwn, kBitCopies, kShared };
  auto condensed = [&](Mode mode) {
    Result r{s.ii, bb, {}, {}};
    dorun::CondensationBlocks cb{r.interior,
                                 r.boundary,
                                 s.bi,
                                 s.ib,
                                 &r.lc_inv,
                                 "singular",
                                 mode == kOwn ? nullptr : &r.of,
                                 mode == kShared};
    std::ostringstream out;
    dorun::condense_element_blocks({nullptr, &cb, nullptr, nullptr, nullptr}, nb, ni, ne, 1, out);
    return r;
  };
  const Result own = condensed(kOwn), copies = condensed(kBitCopies), shared = condensed(kShared);
  ASSERT_EQ(shared.of, (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(copies.of, shared.of);
  const std::size_t packed = dorun::packed_size(ni);
  const std::size_t sbi = std::size_t(nb) * ni, sbb = std::size_t(nb) * nb;
  const auto inverted = [&](const Result& r, int e) {
    return std::equal(r.interior.begin() + e * packed, r.interior.begin() + (e + 1) * packed,
                      own.interior.begin() + e * packed);
  };
  // Element 0 inverted (packed lower triangle of inv [[4 -1] [-1 4]] = [[4 1] [1 4]] / 15).
  EXPECT_NEAR(own.interior[0], 4.0 / 15.0, 1e-15);
  EXPECT_NEAR(own.interior[1], 1.0 / 15.0, 1e-15);
  for (int e = 0; e < ne; ++e) {
    EXPECT_EQ(inverted(copies, e), e != 3) << e;
    EXPECT_EQ(inverted(shared, e), e == 0) << e;
  }
  EXPECT_EQ(copies.boundary, own.boundary);
  for (std::size_t k = 0; k < 3 * sbi; ++k) EXPECT_EQ(copies.lc_inv.a[k], own.lc_inv.a[k]);
  for (std::size_t k = 0; k < sbi; ++k) EXPECT_EQ(shared.lc_inv.a[k], own.lc_inv.a[k]);
  for (int e = 0; e < ne; ++e) {
    Eigen::Map<const Eigen::MatrixXd> left(shared.lc_inv.a.data(), nb, ni);
    Eigen::Map<const Eigen::MatrixXd> ct(s.ib.data() + e * sbi, ni, nb);
    Eigen::MatrixXd want = Eigen::Map<const Eigen::MatrixXd>(bb.data() + e * sbb, nb, nb);
    want.noalias() -= left * ct;
    for (std::size_t k = 0; k < sbb; ++k) {
      EXPECT_EQ(shared.boundary[e * sbb + k], want.data()[k]) << e << " " << k;
      EXPECT_NEAR(shared.boundary[e * sbb + k], own.boundary[e * sbb + k], 1e-11) << e << " " << k;
    }
  }
}

// Elements whose interior and coupling blocks are stored at another element's (stored_of)
// condense as if each held its own copy: their blocks are matched, inverted and multiplied
// as those copies, to the bit. Element 1 differs from element 0 within the bound, element
// 2 is a copy of element 1 left unwritten (its storage holds a stray value), element 3 of
// element 0: without a shared inversion element 2, not element 0's to the bit, is inverted
// from element 1's values in its own place.
TEST(SolverPrep, BlocksStoredAtAnotherElementCondenseAsTheirCopies) {
  constexpr int ne = 4, nb = SharingBlocks::nb, ni = SharingBlocks::ni;
  SharingBlocks copies(ne, 1);
  const double tol = dorun::kSameBlockTolerance;
  copies.at(copies.ii, 1, 0, 0) += 0.25 * tol * 4.0;
  copies.at(copies.ii, 2, 0, 0) += 0.25 * tol * 4.0;
  SharingBlocks stored = copies;
  const std::vector<int> stored_of = {0, 1, 1, 0};
  for (std::vector<double>* a : {&stored.ii, &stored.bi, &stored.ib})
    for (int e : {2, 3}) stored.at(*a, e, 0, 1) = 1e300;
  std::vector<double> bb;
  for (int e = 0; e < ne; ++e)
    for (int k = 0; k < nb * nb; ++k) bb.push_back(k % (nb + 1) == 0 ? 6.0 + e : 0.1 * k);
  for (bool shared_inversion : {false, true}) {
    struct Result {
      std::vector<double> interior, boundary, bi, ib;
      dorun::BlockArray lc_inv;
      std::vector<int> of;
    };
    auto condensed = [&](const SharingBlocks& s, std::span<const int> at) {
      Result r{s.ii, bb, s.bi, s.ib, {}, {}};
      dorun::CondensationBlocks cb{r.interior, r.boundary,       r.bi, r.ib, &r.lc_inv, "singular",
                                   &r.of,      shared_inversion, at};
      std::ostringstream out;
      dorun::condense_element_blocks({nullptr, &cb, nullptr, nullptr, nullptr}, nb, ni, ne, 1, out);
      return r;
    };
    const Result want = condensed(copies, {}), got = condensed(stored, stored_of);
    EXPECT_EQ(got.of, want.of);
    EXPECT_EQ(got.boundary, want.boundary) << shared_inversion;
    const std::size_t packed = dorun::packed_size(ni), sbi = std::size_t(nb) * ni;
    // The blocks the caller keeps: those that stand for themselves.
    for (int e = 0; e < ne; ++e) {
      if (want.of[std::size_t(e)] != e) continue;
      for (std::size_t k = 0; k < packed; ++k)
        EXPECT_EQ(got.interior[e * packed + k], want.interior[e * packed + k]) << e;
      for (std::size_t k = 0; k < sbi; ++k)
        EXPECT_EQ(got.lc_inv.a[e * sbi + k], want.lc_inv.a[e * sbi + k]) << e;
    }
    if (!shared_inversion)  // element 2 stands for no other but is inverted on its own
      for (std::size_t k = 0; k < packed; ++k)
        EXPECT_EQ(got.interior[2 * packed + k], want.interior[2 * packed + k]);
  }
}

// Only the blocks some element reads stay, slot by slot in element order, and every
// element then finds the block it read before at the position it is given.
TEST(SolverPrep, KeepingSharedBlocksDropsTheUnreadOnesAndKeepsWhatEachElementReads) {
  constexpr int ne = 5, nf = 2;
  // Slot 0: elements 1 and 3 read 0's block, 4 reads 2's; slot 1: 2 reads 1's.
  const std::vector<int> shared = {0, 0, 2, 0, 2, 0, 1, 1, 3, 4};
  std::array<dorun::BlockArray, 2> arrays;
  for (int k = 0; k < 2; ++k) {
    arrays[k].reshape(k + 1, 2, ne, nf);  // blocks of 2 and 4 values
    for (std::size_t i = 0; i < arrays[k].a.size(); ++i) arrays[k].a[i] = 100.0 * k + double(i);
  }
  const std::array<dorun::BlockArray, 2> before = arrays;
  std::vector<int> of = shared;
  dorun::BlockArray* const both[] = {&arrays[0], &arrays[1]};
  dorun::keep_shared_blocks(of, ne, nf, both);
  EXPECT_EQ(of, (std::vector<int>{0, 0, 1, 0, 1, 0, 1, 1, 2, 3}));
  for (int k = 0; k < 2; ++k) {
    const dorun::BlockArray& a = arrays[k];
    EXPECT_EQ(a.slot_first, (std::vector<std::size_t>{0, 2, 6}));
    EXPECT_EQ(a.a.size(), 6 * a.block_size());
    for (int slot = 0; slot < nf; ++slot) {
      const std::span<const double> stored = a.slot_blocks(slot);
      ASSERT_EQ(stored.size(), (a.slot_first[slot + 1] - a.slot_first[slot]) * a.block_size());
      for (int e = 0; e < ne; ++e) {
        const std::size_t b = std::size_t(e + ne * slot);
        const double* want = before[k].block(shared[b], slot);
        for (std::size_t i = 0; i < a.block_size(); ++i)
          EXPECT_EQ(stored[std::size_t(of[b]) * a.block_size() + i], want[i]) << k << " " << b;
      }
    }
  }
  // Given a shape again, an array holds every element's block: its slots are whole.
  arrays[0].reshape(1, 2, ne, nf);
  EXPECT_TRUE(arrays[0].slot_first.empty());
  EXPECT_EQ(arrays[0].slot_blocks(1).data(), arrays[0].block(0, 1));
  EXPECT_EQ(arrays[0].slot_blocks(1).size(), std::size_t(ne) * 2);
}
