// SPDX-License-Identifier: GPL-2.0-or-later
// Derivative kernels and operators: exactness for polynomials on straight-sided elements,
// spectral convergence on curved ones, agreement of the three methods, complex twins,
// parametric kernels and the choice by element order.
#include "operators/spatial_derivs.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "mesh/make_dxis.hpp"
#include "op_test_mesh.hpp"

namespace {

using dorun::DerivMethod;

// u = sum of x^a y^b with a + b <= deg and its exact derivatives.
struct Poly {
  int deg;
  double u(double x, double y) const {
    double s = 0;
    for (int a = 0; a <= deg; ++a)
      for (int b = 0; a + b <= deg; ++b)
        s += (1.0 + 0.1 * a - 0.2 * b) * std::pow(x, a) * std::pow(y, b);
    return s;
  }
  double ux(double x, double y) const {
    double s = 0;
    for (int a = 1; a <= deg; ++a)
      for (int b = 0; a + b <= deg; ++b)
        s += (1.0 + 0.1 * a - 0.2 * b) * a * std::pow(x, a - 1) * std::pow(y, b);
    return s;
  }
  double uy(double x, double y) const {
    double s = 0;
    for (int a = 0; a <= deg; ++a)
      for (int b = 1; a + b <= deg; ++b)
        s += (1.0 + 0.1 * a - 0.2 * b) * b * std::pow(x, a) * std::pow(y, b - 1);
    return s;
  }
};

// Largest error of the x and y derivatives of f over the mesh by one method.
template <class F, class FX, class FY>
double max_deriv_error(const dorun::SpatialDerivs& sd, const dorun::MeshData& m, DerivMethod meth,
                       F f, FX fx, FY fy) {
  const int np = m.nperel;
  std::vector<double> a(np), dx(np), dy(np);
  double err = 0;
  for (int e = 0; e < m.nelem; ++e) {
    const std::size_t s = std::size_t(e) * np;
    for (int k = 0; k < np; ++k) a[k] = f(m.geom.local_x[s + k], m.geom.local_y[s + k]);
    dorun::deriv_real(sd, meth, 0, e, a, dx);
    dorun::deriv_real(sd, meth, 1, e, a, dy);
    for (int k = 0; k < np; ++k) {
      const double x = m.geom.local_x[s + k], y = m.geom.local_y[s + k];
      err = std::max({err, std::fabs(dx[k] - fx(x, y)), std::fabs(dy[k] - fy(x, y))});
    }
  }
  return err;
}

// Dense copies of the element matrices, for the dense method (the build makes none).
void add_dense_copies(dorun::SpatialDerivs& sd, const dorun::MeshData& m) {
  std::vector<double> vals;
  for (int d = 0; d < 2; ++d) {
    sd.d_full[d].assign(std::size_t(m.nperel) * m.nperel * m.nelem, 0.0);
    for (int e = 0; e < m.nelem; ++e) {
      const dorun::CsrView c = sd.d_csr(d, e, vals);
      for (int i = 0; i < m.nperel; ++i)
        for (int k = c.rowindex[i]; k < c.rowindex[i + 1]; ++k)
          sd.d_full[d][std::size_t(e) * m.nperel * m.nperel + i +
                       std::size_t(c.col[k]) * m.nperel] = c.val[k];
    }
  }
}

TEST(SpatialDerivs, ExactForPolynomialsBelowTheOrderOnAffineElements) {
  for (int n : {2, 3, 5, 8}) {
    const dorun::MeshData m = optest::grid_mesh(n, 3, 2, optest::affine_map(), false);
    dorun::SpatialDerivs sd;
    optest::ParamCsr pc;
    optest::build_derivs(sd, m, pc);
    add_dense_copies(sd, m);
    const Poly p{n - 1};
    auto f = [&](double x, double y) { return p.u(x, y); };
    auto fx = [&](double x, double y) { return p.ux(x, y); };
    auto fy = [&](double x, double y) { return p.uy(x, y); };
    for (DerivMethod meth : {DerivMethod::kSparse, DerivMethod::kDense, DerivMethod::kTensor})
      EXPECT_LT(max_deriv_error(sd, m, meth, f, fx, fy), 1e-13 * std::pow(4.0, n))
          << "n = " << n << " method " << int(meth);
  }
}

TEST(SpatialDerivs, ConvergeExponentiallyOnCurvedElements) {
  auto f = [](double x, double y) { return std::sin(2 * x) * std::exp(y); };
  auto fx = [](double x, double y) { return 2 * std::cos(2 * x) * std::exp(y); };
  auto fy = [](double x, double y) { return std::sin(2 * x) * std::exp(y); };
  double prev = 1e300;
  for (int n : {4, 8, 12, 16}) {
    const dorun::MeshData m = optest::grid_mesh(n, 4, 4, optest::annulus_map(), true);
    dorun::SpatialDerivs sd;
    optest::ParamCsr pc;
    optest::build_derivs(sd, m, pc);
    const double err_s = max_deriv_error(sd, m, DerivMethod::kSparse, f, fx, fy);
    const double err_t = max_deriv_error(sd, m, DerivMethod::kTensor, f, fx, fy);
    EXPECT_NEAR(err_s, err_t, 1e-11);
    EXPECT_LT(err_s, prev / 50) << "n = " << n;
    prev = err_s;
  }
  EXPECT_LT(prev, 1e-10);
}

TEST(SpatialDerivs, DirectionsShareOnePatternWithZerosKept) {
  auto rect = [](double s, double t) -> std::array<double, 2> { return {3 * s, 2 * t}; };
  const dorun::MeshData m = optest::grid_mesh(4, 2, 1, rect, false);
  dorun::SpatialDerivs sd;
  optest::ParamCsr pc;
  optest::build_derivs(sd, m, pc);
  // Union of two lines of 4 through every node, 7 entries per row, less the diagonal of
  // the 4 nodes interior in both directions (their diagonal entry of dij is zero).
  EXPECT_EQ(sd.nnz, std::int64_t(m.nperel) * 7 - 4);
  std::vector<double> sx, sy;
  const dorun::CsrView dx = sd.d_csr(0, 1, sx), dy = sd.d_csr(1, 1, sy);
  EXPECT_EQ(dx.col.data(), dy.col.data());
}

// Values are stored only for the sparse method; under the tensor-product method an
// element's values are formed on request, bit for bit the stored ones, and the sparse
// products through formed values equal those through stored ones.
TEST(SpatialDerivs, FormedValuesEqualStoredOnes) {
  for (int n : {dorun::kTensorFromOrder - 1, dorun::kTensorFromOrder, 9}) {
    const dorun::MeshData m = optest::grid_mesh(n, 3, 2, optest::annulus_map(), true);
    dorun::SpatialDerivs formed;
    optest::ParamCsr pc;
    optest::build_derivs(formed, m, pc);
    const bool sparse = formed.deriv_method == DerivMethod::kSparse;
    EXPECT_EQ(formed.d_val[0].empty(), !sparse) << "n = " << n;
    EXPECT_EQ(formed.d_val[1].empty(), !sparse) << "n = " << n;
    dorun::SpatialDerivs stored = formed;
    dorun::store_deriv_values(stored);
    ASSERT_EQ(stored.d_val[0].size(), std::size_t(m.nelem) * stored.nnz);
    std::vector<double> s1, s2, a(m.nperel), out_f(m.nperel), out_s(m.nperel);
    for (int e = 0; e < m.nelem; ++e)
      for (int d = 0; d < 2; ++d) {
        const dorun::CsrView f = formed.d_csr(d, e, s1), t = stored.d_csr(d, e, s2);
        ASSERT_EQ(f.val.size(), t.val.size());
        for (std::size_t k = 0; k < f.val.size(); ++k)
          ASSERT_EQ(std::bit_cast<std::uint64_t>(f.val[k]), std::bit_cast<std::uint64_t>(t.val[k]))
              << "n = " << n << " element " << e << " direction " << d << " entry " << k;
        for (int k = 0; k < m.nperel; ++k)
          a[k] = std::sin(m.geom.local_x[e * m.nperel + k]) + m.geom.local_y[e * m.nperel + k];
        dorun::deriv_real(formed, DerivMethod::kSparse, d, e, a, out_f);
        dorun::deriv_real(stored, DerivMethod::kSparse, d, e, a, out_s);
        EXPECT_EQ(out_f, out_s);
      }
  }
}

TEST(SpatialDerivs, StartUpParametricMatricesGiveTheSameOperators) {
  dorun::MeshData m = optest::grid_mesh(5, 2, 2, optest::annulus_map(), true);
  dorun::make_dxis(m);
  dorun::SpatialDerivs a, b;
  optest::ParamCsr pc;
  optest::build_derivs(a, m, pc);
  dorun::SpatialDerivsInput in = dorun::spatial_derivs_input_of(m);
  std::ostringstream out;
  dorun::make_spatial_derivs(b, m, in, out);
  EXPECT_EQ(a.rowindex, b.rowindex);
  EXPECT_EQ(a.col, b.col);
  EXPECT_EQ(a.d_val[0], b.d_val[0]);
  EXPECT_EQ(a.d_val[1], b.d_val[1]);
}

// The fixed-order tensor kernels (5, 9 nodes) and the run-time-order loops (17); ddx_cmplx,
// ddy_cmplx and grad_cmplx (both directions together, the bits of each alone).
TEST(SpatialDerivs, ComplexTwinsDifferentiatePartsSeparately) {
  for (int n : {5, 9, 17}) {
    const dorun::MeshData m = optest::grid_mesh(n, 2, 2, optest::annulus_map(), true);
    dorun::SpatialDerivs sd;
    optest::ParamCsr pc;
    optest::build_derivs(sd, m, pc);
    const int np = m.nperel;
    std::vector<double> re(np), im(np), dre(np), dim(np);
    std::vector<std::complex<double>> a(np), out(np, {7.0, 7.0}), gx(np), gy(np);
    for (DerivMethod meth : {DerivMethod::kSparse, DerivMethod::kTensor}) {
      sd.deriv_method = meth;
      for (int e = 0; e < m.nelem; ++e) {
        for (int k = 0; k < np; ++k) {
          const double x = m.geom.local_x[e * np + k], y = m.geom.local_y[e * np + k];
          re[k] = x * x * y;
          im[k] = std::cos(x + y);
          a[k] = {re[k], im[k]};
        }
        dorun::grad_cmplx(sd, e, a, gx, gy);
        for (int d = 0; d < 2; ++d) {
          if (d == 0) {
            dorun::ddx_cmplx(sd, e, a, out);
            dorun::ddx_real(sd, e, re, dre);
            dorun::ddx_real(sd, e, im, dim);
          } else {
            dorun::ddy_cmplx(sd, e, a, out);
            dorun::ddy_real(sd, e, re, dre);
            dorun::ddy_real(sd, e, im, dim);
          }
          for (int k = 0; k < np; ++k) {
            EXPECT_EQ(out[k].real(), dre[k]);
            EXPECT_EQ(out[k].imag(), dim[k]);
          }
          EXPECT_EQ(d == 0 ? gx : gy, out) << "n " << n << " direction " << d;
        }
      }
    }
  }
}

// The derivatives at one node are the bits of the whole element's derivatives there, real
// and complex (each part), with a zero third direction in two dimensions: on curved
// (annulus) and box (diagonal metrics) elements, by the sparse method with values formed
// and stored, the dense one, the fixed-order tensor kernels (5, 9 nodes) and the
// run-time-order tensor loops (17).
TEST(SpatialDerivs, NodeDerivativesAreTheElementsBitsThere) {
  auto box = [](double a, double b) -> std::array<double, 2> {
    return {0.2 + a * (1 + a), 0.7 + 2 * b * b};
  };
  const std::pair<const char*, optest::Map2> maps[] = {{"annulus", optest::annulus_map()},
                                                       {"box", box}};
  for (const auto& [name, map] : maps)
    for (int n : {2, dorun::kTensorFromOrder, 9, 17}) {
      const bool curved = std::string(name) == "annulus";
      const dorun::MeshData m = optest::grid_mesh(n, 3, 2, map, curved);
      dorun::SpatialDerivs sd;
      optest::ParamCsr pc;
      optest::build_derivs(sd, m, pc);
      add_dense_copies(sd, m);
      const int np = m.nperel;
      std::vector<double> a(np), whole(np), at(3 * std::size_t(np), 7.0);
      std::vector<std::complex<double>> ca(np), cwhole(np), cat(3 * std::size_t(np), {7.0, 7.0});
      // Every node, every third one first: the batch keeps each node's bits wherever it
      // stands in it.
      std::vector<int> nodes;
      for (int start = 0; start < 3; ++start)
        for (int l = start; l < np; l += 3) nodes.push_back(l);
      const bool tensor = n >= dorun::kTensorFromOrder;
      for (int pass = 0; pass < (tensor ? 4 : 3); ++pass) {
        // Sparse formed (at tensor orders; stored below them), dense, sparse stored, tensor.
        const DerivMethod meth = pass == 0 || pass == 2 ? DerivMethod::kSparse
                                 : pass == 1            ? DerivMethod::kDense
                                                        : DerivMethod::kTensor;
        if (pass == 2) dorun::store_deriv_values(sd);
        sd.deriv_method = meth;
        const std::string what = std::string(name) + " n " + std::to_string(n) + " method " +
                                 std::to_string(int(meth)) + " pass " + std::to_string(pass);
        for (int e = 0; e < m.nelem; ++e) {
          for (int k = 0; k < np; ++k) {
            const double x = m.geom.local_x[e * np + k], y = m.geom.local_y[e * np + k];
            a[k] = std::sin(2 * x) * std::exp(y) + x * y;
            ca[k] = {a[k], std::cos(x - y)};
          }
          for (int d = 0; d < 3; ++d) {
            dorun::deriv_real(sd, meth, d, e, a, whole);
            if (d == 0) dorun::ddx_cmplx(sd, e, ca, cwhole);
            if (d == 1) dorun::ddy_cmplx(sd, e, ca, cwhole);
            dorun::grad_at_nodes(sd, e, nodes, a, 3, at);
            dorun::grad_at_nodes_cmplx(sd, e, nodes, ca, 3, cat);
            for (std::size_t i = 0; i < nodes.size(); ++i) {
              const int l = nodes[i];
              const std::size_t at_d = 3 * i + std::size_t(d);
              ASSERT_EQ(std::bit_cast<std::uint64_t>(at[at_d]),
                        std::bit_cast<std::uint64_t>(whole[l]))
                  << what << " element " << e << " node " << l << " direction " << d;
              const std::complex<double> cw = d < 2 ? cwhole[l] : 0.0;
              ASSERT_EQ(std::bit_cast<std::uint64_t>(cat[at_d].real()),
                        std::bit_cast<std::uint64_t>(cw.real()))
                  << what << " element " << e << " node " << l << " direction " << d;
              ASSERT_EQ(std::bit_cast<std::uint64_t>(cat[at_d].imag()),
                        std::bit_cast<std::uint64_t>(cw.imag()))
                  << what << " element " << e << " node " << l << " direction " << d;
            }
          }
        }
      }
    }
}

// A field held by unknowns, read through each element's global numbers: the gathered
// gradient (both directions, or either alone) gives the bits of gathering first and
// differentiating, by the sparse method, the fixed-order tensor kernels (5, 8, 9 nodes) and
// the run-time-order tensor loops (17 nodes).
TEST(SpatialDerivs, GatheredGradientEqualsGatheringFirst) {
  for (int n : {2, 5, 8, 9, 17}) {
    const dorun::MeshData m = optest::grid_mesh(n, 2, 2, optest::annulus_map(), true);
    dorun::SpatialDerivs sd;
    optest::ParamCsr pc;
    optest::build_derivs(sd, m, pc);
    const int np = m.nperel;
    // Unknowns in a scrambled order, each shared by a few element nodes.
    const int nglobal = int(m.nelemental) / 2 + 3;
    std::vector<int> gnum(m.nelemental);
    for (std::size_t i = 0; i < gnum.size(); ++i) gnum[i] = int((i * 7919 + 13) % nglobal);
    std::vector<double> field(nglobal);
    for (int g = 0; g < nglobal; ++g) field[g] = std::sin(0.37 * g) + 0.01 * g;
    std::vector<double> a(np), wx(np), wy(np), gx(np), gy(np), only(np);
    for (DerivMethod meth : {DerivMethod::kSparse, DerivMethod::kTensor}) {
      sd.deriv_method = meth;
      for (int e = 0; e < m.nelem; ++e) {
        const std::span<const int> ge = std::span<const int>(gnum).subspan(e * np, np);
        for (int k = 0; k < np; ++k) a[k] = field[ge[k]];
        dorun::ddx_real(sd, e, a, wx);
        dorun::ddy_real(sd, e, a, wy);
        dorun::grad_real_gathered(sd, e, field, ge, gx, gy);
        EXPECT_EQ(gx, wx) << "n " << n << " method " << int(meth) << " element " << e;
        EXPECT_EQ(gy, wy) << "n " << n << " method " << int(meth) << " element " << e;
        dorun::grad_real_gathered(sd, e, field, ge, only, {});
        EXPECT_EQ(only, wx) << "n " << n << " method " << int(meth) << " element " << e;
        dorun::grad_real_gathered(sd, e, field, ge, {}, only);
        EXPECT_EQ(only, wy) << "n " << n << " method " << int(meth) << " element " << e;
      }
    }
  }
}

// The weighted sums of the gathered derivatives of one to three fields of one numbering have
// the bits of zeroed sums to which each element adds w times grad_real_gathered's values in
// local node order, whether the first entry of each unknown is marked (and then written)
// or the sums were zeroed: with curved (full metrics) and box (diagonal metrics) elements,
// by the sparse method, the fixed-order tensor kernels (5, 9 nodes) and the run-time-order
// ones (17), for both directions and either alone. Weights of both signs and a field of
// zeros make signed zeros, which a written first term must keep as a zeroed sum does.
TEST(SpatialDerivs, GatheredSumsOfSeveralFieldsEqualOneFieldAtATime) {
  const optest::Map2 box = [](double a, double b) -> std::array<double, 2> {
    return {0.2 + a * (1 + a), 0.7 + 2 * b * b};
  };
  const auto bits = [](const std::vector<double>& v) {
    std::vector<std::uint64_t> b(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) b[i] = std::bit_cast<std::uint64_t>(v[i]);
    return b;
  };
  for (bool curved : {true, false}) {
    for (int n : {5, 9, 17}) {
      const dorun::MeshData m =
          optest::grid_mesh(n, 3, 2, curved ? optest::annulus_map() : box, curved);
      dorun::SpatialDerivs sd;
      optest::ParamCsr pc;
      optest::build_derivs(sd, m, pc);
      ASSERT_EQ(sd.diagonal_metrics.empty() || sd.diagonal_metrics[0] == 0, curved);
      const int np = m.nperel;
      const int nglobal = int(m.nelemental) / 2 + 3;
      std::vector<int> gnum(m.nelemental);
      for (std::size_t i = 0; i < gnum.size(); ++i) gnum[i] = int((i * 7919 + 13) % nglobal);
      std::vector<unsigned char> first(gnum.size(), 0);
      std::vector<char> seen(nglobal, 0);
      for (std::size_t i = 0; i < gnum.size(); ++i)
        if (!seen[gnum[i]]) seen[gnum[i]] = first[i] = 1;
      std::vector<double> w(m.nelemental);
      for (std::size_t i = 0; i < w.size(); ++i) w[i] = (i % 3 == 1 ? -1.0 : 1.0) * (0.5 + 0.1 * i);
      std::array<std::vector<double>, 3> field;
      for (int f = 0; f < 3; ++f) {
        field[f].assign(nglobal, 0.0);
        if (f < 2)
          for (int g = 0; g < nglobal; ++g) field[f][g] = std::sin(0.37 * g + f) + 0.01 * g;
      }
      const double* in[3] = {field[0].data(), field[1].data(), field[2].data()};
      std::vector<double> gx(np), gy(np);
      for (DerivMethod meth : {DerivMethod::kSparse, DerivMethod::kTensor}) {
        sd.deriv_method = meth;
        if (meth == DerivMethod::kSparse) dorun::store_deriv_values(sd);
        for (int dirs : {3, 1, 2}) {  // 1 x alone, 2 y alone, 3 both
          // The reference, one field at a time.
          std::array<std::vector<double>, 3> wx, wy;
          for (int f = 0; f < 3; ++f) {
            wx[f].assign(nglobal, 0.0);
            wy[f].assign(nglobal, 0.0);
            for (int e = 0; e < m.nelem; ++e) {
              const auto ge = std::span<const int>(gnum).subspan(e * np, np);
              dorun::grad_real_gathered(sd, e, field[f], ge, gx, gy);
              for (int k = 0; k < np; ++k) {
                wx[f][ge[k]] += w[e * np + k] * gx[k];
                wy[f][ge[k]] += w[e * np + k] * gy[k];
              }
            }
          }
          for (int nf = 1; nf <= 3; ++nf) {
            for (bool marked : {false, true}) {
              std::array<std::vector<double>, 3> sx, sy;
              double* px[3];
              double* py[3];
              for (int f = 0; f < nf; ++f) {
                sx[f].assign(nglobal, marked ? 7.0 : 0.0);  // marked: every sum is written first
                sy[f].assign(nglobal, marked ? 7.0 : 0.0);
                px[f] = sx[f].data();
                py[f] = sy[f].data();
              }
              for (int e = 0; e < m.nelem; ++e)
                dorun::grad_real_gathered_add(
                    sd, e, nf, in, std::span<const int>(gnum).subspan(e * np, np),
                    w.data() + e * np, marked ? first.data() + e * np : nullptr,
                    dirs & 1 ? px : nullptr, dirs & 2 ? py : nullptr);
              for (int f = 0; f < nf; ++f) {
                const std::string at = "n " + std::to_string(n) + " curved " +
                                       std::to_string(curved) + " method " +
                                       std::to_string(int(meth)) + " dirs " + std::to_string(dirs) +
                                       " nf " + std::to_string(nf) + " marked " +
                                       std::to_string(marked) + " field " + std::to_string(f);
                if (dirs & 1) EXPECT_EQ(bits(sx[f]), bits(wx[f])) << at;
                if (dirs & 2) EXPECT_EQ(bits(sy[f]), bits(wy[f])) << at;
              }
            }
          }
        }
      }
    }
  }
}

// Elements with their sides along the axes (xi1 along x) are marked, any other not: a
// rotated rectangle, an affine map with shear, the annulus, and a box whose vertices lie on
// the axis-parallel grid but whose nodes follow a curved map.
TEST(SpatialDerivs, DiagonalMetricsOnAxisParallelRectanglesOnly) {
  struct Case {
    const char* name;
    optest::Map2 f;
    bool curved, marked;
  };
  const double c = std::cos(0.5), s = std::sin(0.5);
  const Case cases[] = {{"box",
                         [](double a, double b) -> std::array<double, 2> {
                           return {3 * a, 0.7 + 2 * b};
                         },
                         false, true},
                        {"graded box",
                         [](double a, double b) -> std::array<double, 2> {
                           return {a * a * a, 2 * std::sqrt(b)};
                         },
                         false, true},
                        {"rotated box",
                         [&](double a, double b) -> std::array<double, 2> {
                           return {c * 3 * a - s * 2 * b, s * 3 * a + c * 2 * b};
                         },
                         false, false},
                        {"affine", optest::affine_map(), false, false},
                        {"annulus", optest::annulus_map(), true, false},
                        {"wavy box",
                         [](double a, double b) -> std::array<double, 2> {
                           return {a + 0.05 * std::sin(3.14159 * a) * std::sin(3.14159 * b), b};
                         },
                         true, false}};
  for (const Case& k : cases) {
    const dorun::MeshData m = optest::grid_mesh(6, 3, 2, k.f, k.curved);
    dorun::SpatialDerivs sd;
    optest::ParamCsr pc;
    optest::build_derivs(sd, m, pc);
    ASSERT_EQ(sd.diagonal_metrics.size(), std::size_t(m.nelem)) << k.name;
    for (int e = 0; e < m.nelem; ++e) {
      EXPECT_EQ(sd.diagonal_metrics[e], k.marked ? 1 : 0) << k.name << " element " << e;
    }
  }
}

// On marked elements the derivatives are d/dx = z11 d/dxi1 and d/dy = z22 d/dxi2 (the
// parametric derivatives summed as the line products), by every entry point, at fixed
// orders (5, 9) and the run-time order (17), and they differ from the full combination by
// the round-off of the off-diagonal metrics only.
TEST(SpatialDerivs, DiagonalMetricsTakeTheDiagonalTermsAlone) {
  auto box = [](double a, double b) -> std::array<double, 2> {
    return {0.2 + a * (1 + a), 0.7 + 2 * b * b};
  };
  for (int n : {5, 9, 17}) {
    const dorun::MeshData m = optest::grid_mesh(n, 3, 2, box, false);
    dorun::SpatialDerivs sd;
    optest::ParamCsr pc;
    optest::build_derivs(sd, m, pc);
    ASSERT_EQ(sd.deriv_method, DerivMethod::kTensor);
    const dorun::TensorBasis& tb = sd.basis;
    const dorun::InverseMetrics mt = dorun::inverse_metrics_of(m);
    const int np = m.nperel;
    std::vector<int> gnum(np);
    std::vector<double> a(np), dx(np), dy(np), gx(np), gy(np), full(np), wx(np), wy(np);
    std::vector<std::complex<double>> ca(np), cx(np), cy(np), cgx(np), cgy(np);
    for (int e = 0; e < m.nelem; ++e) {
      ASSERT_EQ(sd.diagonal_metrics[e], 1) << "n " << n << " element " << e;
      const std::size_t s0 = std::size_t(e) * np;
      for (int k = 0; k < np; ++k) {
        const double x = m.geom.local_x[s0 + k], y = m.geom.local_y[s0 + k];
        a[k] = std::sin(2 * x) * std::exp(y) + x * y;
        ca[k] = {a[k], std::cos(x - y)};
        gnum[k] = int(s0) + k;
      }
      // Plain reference: the line products in ascending position.
      for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q) {
          double s1 = 0.0, s2 = 0.0;
          for (int j = 0; j < n; ++j) {
            s1 += m.dij[q * n + j] * a[m.elem_num_map(p, j)];
            s2 += m.dij[p * n + j] * a[m.elem_num_map(j, q)];
          }
          const int k = m.elem_num_map(p, q);
          wx[k] = s1 * mt.z[0][0][s0 + k];
          wy[k] = s2 * mt.z[1][1][s0 + k];
        }
      dorun::ddx_real(sd, e, a, dx);
      dorun::ddy_real(sd, e, a, dy);
      EXPECT_EQ(dx, wx) << "n " << n;
      EXPECT_EQ(dy, wy) << "n " << n;
      dorun::grad_real(sd, e, a, gx, gy);
      EXPECT_EQ(gx, wx) << "n " << n;
      EXPECT_EQ(gy, wy) << "n " << n;
      dorun::grad_real_gathered(sd, e, m.geom.local_x, gnum, gx, {});
      dorun::ddx_real(sd, e, std::span(m.geom.local_x).subspan(s0, np), dx);
      EXPECT_EQ(gx, dx) << "n " << n;
      dorun::ddx_cmplx(sd, e, ca, cx);
      dorun::ddy_cmplx(sd, e, ca, cy);
      dorun::grad_cmplx(sd, e, ca, cgx, cgy);
      for (int k = 0; k < np; ++k) {
        EXPECT_EQ(cx[k].real(), wx[k]) << "n " << n;
        EXPECT_EQ(cy[k].real(), wy[k]) << "n " << n;
      }
      EXPECT_EQ(cgx, cx);
      EXPECT_EQ(cgy, cy);
      // The full combination (the public kernels take no marks) agrees to the round-off of
      // the off-diagonal metrics, which grows with the order as the differentiation matrix.
      const double tol = 2e-14 * n * n;
      dorun::ddx1(tb, mt, e, a, full);
      for (int k = 0; k < np; ++k)
        EXPECT_NEAR(full[k], wx[k], tol * (1 + std::fabs(wx[k]))) << "n " << n;
      dorun::ddy1(tb, mt, e, a, full);
      for (int k = 0; k < np; ++k)
        EXPECT_NEAR(full[k], wy[k], tol * (1 + std::fabs(wy[k]))) << "n " << n;
    }
  }
}

// grad_transposed_real is the transpose of the selected method's x and y matrices element
// by element: sum_k bx_k (Dx a)_k + by_k (Dy a)_k = sum_k a_k (Dx^T bx + Dy^T by)_k for any
// element values, on curved elements (annulus) and on rectangles whose tensor-product
// derivatives take the diagonal metrics alone, under the sparse method (2 nodes per side),
// fixed-order tensor kernels (5, 9) and the run-time order (17); each of ax, ay may be
// absent.
TEST(SpatialDerivs, TransposedGradientIsTheTransposeOfTheElementMatrices) {
  auto box = [](double a, double b) -> std::array<double, 2> {
    return {0.2 + a * (1 + a), 0.7 + 2 * b * b};
  };
  const struct {
    const char* name;
    optest::Map2 map;
    bool curved;
  } meshes[] = {{"annulus", optest::annulus_map(), true}, {"rectangles", box, false}};
  for (const auto& mesh : meshes)
    for (int n : {2, 5, 9, 17}) {
      const dorun::MeshData m = optest::grid_mesh(n, 3, 2, mesh.map, mesh.curved);
      dorun::SpatialDerivs sd;
      optest::ParamCsr pc;
      optest::build_derivs(sd, m, pc);
      EXPECT_EQ(sd.deriv_method, n == 2 ? DerivMethod::kSparse : DerivMethod::kTensor);
      if (!mesh.curved && n > 2) {
        EXPECT_EQ(sd.diagonal_metrics[0], 1);
      }
      const int np = m.nperel;
      std::vector<double> a(np), bx(np), by(np), dx(np), dy(np), t(np), tx(np), ty(np);
      for (int e = 0; e < m.nelem; ++e) {
        for (int k = 0; k < np; ++k) {
          a[k] = std::sin(1.7 * k + e);
          bx[k] = std::cos(0.9 * k - 2 * e);
          by[k] = std::sin(2.3 * k + 0.5 * e) - 0.3;
        }
        dorun::ddx_real(sd, e, a, dx);
        dorun::ddy_real(sd, e, a, dy);
        dorun::grad_transposed_real(sd, e, bx, by, t);
        dorun::grad_transposed_real(sd, e, bx, {}, tx);
        dorun::grad_transposed_real(sd, e, {}, by, ty);
        double lx = 0, ly = 0, rx = 0, ry = 0, r = 0, scale = 0;
        for (int k = 0; k < np; ++k) {
          lx += bx[k] * dx[k];
          ly += by[k] * dy[k];
          rx += a[k] * tx[k];
          ry += a[k] * ty[k];
          r += a[k] * t[k];
          scale += std::fabs(bx[k] * dx[k]) + std::fabs(by[k] * dy[k]);
        }
        const std::string at = std::string(mesh.name) + " n " + std::to_string(n);
        EXPECT_NEAR(lx, rx, 1e-14 * scale) << at;
        EXPECT_NEAR(ly, ry, 1e-14 * scale) << at;
        EXPECT_NEAR(lx + ly, r, 1e-14 * scale) << at;
      }
    }
}

TEST(SpatialDerivs, DdzGivesZerosInTwoDimensions) {
  const dorun::MeshData m = optest::grid_mesh(3, 1, 1, optest::affine_map(), false);
  dorun::SpatialDerivs sd;
  optest::ParamCsr pc;
  optest::build_derivs(sd, m, pc);
  std::vector<double> a(m.nperel, 3.0), out(m.nperel, 5.0);
  for (DerivMethod meth : {DerivMethod::kSparse, DerivMethod::kTensor}) {
    sd.deriv_method = meth;
    dorun::ddz(sd, 0, a, out);
    for (double v : out) EXPECT_EQ(v, 0.0);
  }
  EXPECT_TRUE(sd.d_val[2].empty());
}

TEST(ParametricKernels, DifferentiateAlongTheirOwnIndexOnly) {
  dorun::MeshData m = optest::grid_mesh(6, 1, 1, optest::affine_map(), false);
  const dorun::TensorBasis tb = dorun::tensor_basis_of(m);
  const int n = m.nqdpts, np = m.nperel;
  // u = xi_p^3 + xi_p * xi_q^2 (xi_p the coordinate along index p, xi_q along q).
  std::vector<double> u(np), du_q(np), du_p(np), out(np), out2(np), z(np);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) {
      const double a = m.xi[p], b = m.xi[q];
      const int k = m.elem_num_map(p, q);
      u[k] = a * a * a + a * b * b;
      du_p[k] = 3 * a * a + b * b;
      du_q[k] = 2 * a * b;
    }
  dorun::ddxi(tb, u, out);  // along q
  for (int k = 0; k < np; ++k) EXPECT_NEAR(out[k], du_q[k], 1e-12);
  dorun::ddyi(tb, u, out2);  // along p
  for (int k = 0; k < np; ++k) EXPECT_NEAR(out2[k], du_p[k], 1e-12);
  // Mixed derivatives commute.
  std::vector<double> xy(np), yx(np);
  dorun::ddyi(tb, out, xy);
  dorun::ddxi(tb, out2, yx);
  for (int k = 0; k < np; ++k) EXPECT_NEAR(xy[k], yx[k], 1e-11);
  dorun::ddzi(tb, u, z);
  for (double v : z) EXPECT_EQ(v, 0.0);
}

TEST(SpatialDerivs, MethodFollowsTheElementOrderAlone) {
  struct Case {
    int n;
    DerivMethod want;
    const char* line;
  } cases[] = {
      {2, DerivMethod::kSparse,
       "       Evaluation using sparse matrix-vector product method (fixed for 2 nodes per "
       "element side).\n"},
      {dorun::kTensorFromOrder - 1, DerivMethod::kSparse, nullptr},
      {dorun::kTensorFromOrder, DerivMethod::kTensor, nullptr},
      {9, DerivMethod::kTensor,
       "       Evaluation using tensor-product construction method (fixed for 9 nodes per "
       "element side).\n"},
  };
  // Hexahedra keep the sparse method below their own threshold.
  EXPECT_EQ(dorun::deriv_method_for_order(dorun::kTensorFromOrder3d - 1, 3), DerivMethod::kSparse);
  EXPECT_EQ(dorun::deriv_method_for_order(dorun::kTensorFromOrder3d, 3), DerivMethod::kTensor);
  for (const Case& c : cases) {
    const dorun::MeshData m = optest::grid_mesh(c.n, 3, 2, optest::annulus_map(), true);
    // Two builds of the same mesh take the same method; no dense copies are made.
    for (int rep = 0; rep < 2; ++rep) {
      dorun::SpatialDerivs sd;
      optest::ParamCsr pc;
      const std::string text = optest::build_derivs(sd, m, pc);
      EXPECT_EQ(sd.deriv_method, c.want) << c.n;
      EXPECT_EQ(dorun::deriv_method_for_order(c.n, 2), c.want) << c.n;
      if (c.line) {
        EXPECT_EQ(text, c.line);
      }
      EXPECT_TRUE(sd.d_full[0].empty());
    }
  }
}

}  // namespace
