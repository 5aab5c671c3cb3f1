// SPDX-License-Identifier: GPL-2.0-or-later
// The open sides' object of each kind of field (the base flow's, the perturbation fields',
// the SE/Fourier modes'), made at init: each of its operations against its transpose,
// <A x, y> = <x, A^T y> for random x and y, and the nodes each kind keeps where two open
// sides meet at a corner. Run on a box open on two adjacent sides and on a pipe's outlet
// through the axis (axisymmetric: the flux carries the radius).
#include "timeint/open_sides.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <complex>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "cases/flow_run.hpp"
#include "numerics/open_side_influence.hpp"
#include "session_fixture.hpp"
#include "timeint/open_side_fixed_point.hpp"

namespace dorun {
namespace {

namespace fs = std::filesystem;

struct SideCase {
  const char* name;
  const char* dir;                                       // under tests/cases
  std::vector<std::pair<std::string, std::string>> cfg;  // lines replaced (key, new line)
  const char* setup;
};

class OpenSidesOps : public SessionTest, public ::testing::WithParamInterface<SideCase> {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    const SideCase& c = GetParam();
    for (const auto& f : fs::directory_iterator(testing::kCases / c.dir))
      if (f.is_regular_file()) fs::copy_file(f.path(), f.path().filename());
    std::ostringstream text;
    text << std::ifstream("dorun.cfg").rdbuf();
    std::string cfg = text.str();
    for (const auto& [key, line] : c.cfg) cfg.replace(cfg.find(key), key.size(), line);
    read_cfg(cfg);
    const std::string out = session(c.setup);
    ASSERT_FALSE(run_.bc_lists.open.empty()) << out;
  }

  std::vector<double> random(std::size_t n) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> x(n);
    for (double& v : x) v = u(gen_);
    return x;
  }

  // Component dir's numbering (element-local to global) and its count of unknowns.
  std::pair<const std::vector<int>&, std::size_t> numbering(int dir) const {
    const MeshData& m = run_.mesh;
    if (dir == 0) return {m.global_number_u, std::size_t(m.nglobal_u)};
    if (dir == 1) return {m.global_number_v, std::size_t(m.nglobal_v)};
    return {m.global_number_w, std::size_t(m.nglobal_w)};
  }

  std::span<const double> radius() const {
    return run_.state.axisymmetric ? std::span<const double>(run_.mesh.geom.local_y)
                                   : std::span<const double>();
  }

  // The kinds of field's objects that have entries (the perturbation fields' on planar
  // meshes, the SE/Fourier modes' where their w is free too).
  std::vector<const OpenSides*> kinds() const {
    const BcLists& bl = run_.bc_lists;
    std::vector<const OpenSides*> k;
    for (const OpenSides* os : {&bl.open, &bl.open_perturbation, &bl.open_modes})
      if (!os->empty()) k.push_back(os);
    return k;
  }

  std::mt19937 gen_{20261231};
};

double dot(std::span<const double> a, std::span<const double> b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// The adjoint of the values s (OpenSides::values_transposed with the coefficients
// `coefs`) of y, in u, v, w at their unknowns, each derivative's taken back through its
// element matrix by unit vectors.
template <class Coefs>
std::array<std::vector<double>, 3> values_adjoint(const OpenSides& os, const Run& run,
                                                  std::span<const double> y, Coefs&& coefs) {
  const MeshData& m = run.mesh;
  const SpatialDerivs& sd = run.ops.derivs;
  const std::size_t np = std::size_t(m.nperel);
  const std::vector<int>* gnum[3] = {&m.global_number_u, &m.global_number_v, &m.global_number_w};
  std::array<std::vector<double>, 3> adj = {std::vector<double>(std::size_t(m.nglobal_u), 0.0),
                                            std::vector<double>(std::size_t(m.nglobal_v), 0.0),
                                            std::vector<double>(std::size_t(m.nglobal_w), 0.0)};
  std::vector<double> unit(np, 0.0), dx(np), dy(np), scratch;
  const auto back = [&](int e, std::span<const double> ax, std::span<const double> ay,
                        std::span<double> to) {
    for (std::size_t j = 0; j < np; ++j) {
      unit[j] = 1.0;
      deriv_real(sd, sd.deriv_method, 0, e, unit, dx);
      deriv_real(sd, sd.deriv_method, 1, e, unit, dy);
      unit[j] = 0.0;
      for (std::size_t i = 0; i < np; ++i) to[j] += dx[i] * ax[i] + dy[i] * ay[i];
    }
  };
  os.values_transposed(
      y, coefs,
      [&](int e, std::span<double> ue, std::span<double> ve, std::span<double> we,
          std::span<double> ux, std::span<double> uy, std::span<double> vx, std::span<double> vy) {
        back(e, ux, uy, ue);
        back(e, vx, vy, ve);
        const std::span<double> el[3] = {ue, ve, we};
        for (int c = 0; c < 3; ++c)
          for (std::size_t j = 0; j < np; ++j)
            adj[std::size_t(c)][std::size_t((*gnum[c])[std::size_t(e) * np + j])] += el[c][j];
      },
      scratch);
  return adj;
}

// The held pressure's linear part, s to the mean of the entries through each held unknown
// times nu, and its transpose; with s = 0 the held values are the side's own.
TEST_P(OpenSidesOps, HeldPressureAgainstItsTranspose) {
  const double nu = 0.37;
  for (const OpenSides* os : kinds()) {
    ASSERT_FALSE(os->held_p.empty());
    const std::vector<double> s = random(os->el.size()), y = random(run_.mesh.nglobal_p);
    std::vector<double> p(std::size_t(run_.mesh.nglobal_p), 0.0), a(os->el.size(), 0.0);
    os->hold<double>({}, s, nu, p);
    os->hold_transposed(y, nu, a);
    EXPECT_NEAR(dot(p, y), dot(s, a), 1e-13 * std::max(1.0, std::abs(dot(s, a))));
    const std::vector<double> P = random(os->held_p.size()), zero(os->el.size(), 0.0);
    os->hold<double>(P, zero, nu, p);
    for (std::size_t h = 0; h < P.size(); ++h) EXPECT_EQ(p[std::size_t(os->held_p[h])], P[h]);
  }
}

// The viscous substep's flux r W n_dir s of each component it enters and its transpose.
TEST_P(OpenSidesOps, FluxAgainstItsTranspose) {
  const MeshData& m = run_.mesh;
  for (const OpenSides* os : kinds())
    for (int dir = 0; dir < m.ndimension; ++dir) {
      const auto [gnum, n] = numbering(dir);
      const std::vector<double> s = random(os->el.size()), y = random(n);
      std::vector<double> b(n, 0.0), a(os->el.size(), 0.0);
      os->flux<double>(dir, s, gnum, radius(), [&](int g, double x) { b[std::size_t(g)] += x; });
      os->flux_transposed(
          dir, gnum, radius(), [&](int g) { return y[std::size_t(g)]; }, std::span(a));
      EXPECT_NEAR(dot(b, y), dot(s, a), 1e-13 * std::max(1.0, std::abs(dot(s, a))));
    }
}

// The modes' held pressure and flux, of complex values, are those of their real and
// imaginary parts: the real transposes above are theirs.
TEST_P(OpenSidesOps, ComplexHeldPressureAndFluxAreThoseOfTheirParts) {
  using C = std::complex<double>;
  const MeshData& m = run_.mesh;
  const double nu = 0.37;
  for (const OpenSides* os : kinds()) {
    const std::vector<double> sr = random(os->el.size()), si = random(os->el.size()),
                              Pr = random(os->held_p.size()), Pi = random(os->held_p.size());
    std::vector<C> s(sr.size()), P(Pr.size());
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = C(sr[i], si[i]);
    for (std::size_t h = 0; h < P.size(); ++h) P[h] = C(Pr[h], Pi[h]);
    const std::size_t np = std::size_t(m.nglobal_p);
    std::vector<C> p(np);
    std::vector<double> pr(np), pi(np);
    os->hold<C>(P, s, nu, p);
    os->hold<double>(Pr, sr, nu, pr);
    os->hold<double>(Pi, si, nu, pi);
    for (const int g : os->held_p) {
      EXPECT_EQ(p[std::size_t(g)].real(), pr[std::size_t(g)]);
      EXPECT_EQ(p[std::size_t(g)].imag(), pi[std::size_t(g)]);
    }
    for (int dir = 0; dir < m.ndimension; ++dir) {
      const auto [gnum, n] = numbering(dir);
      std::vector<C> b(n);
      std::vector<double> br(n), bi(n);
      os->flux<C>(dir, s, gnum, radius(), [&](int g, C x) { b[std::size_t(g)] += x; });
      os->flux<double>(dir, sr, gnum, radius(), [&](int g, double x) { br[std::size_t(g)] += x; });
      os->flux<double>(dir, si, gnum, radius(), [&](int g, double x) { bi[std::size_t(g)] += x; });
      for (std::size_t g = 0; g < b.size(); ++g) {
        EXPECT_EQ(b[g].real(), br[g]);
        EXPECT_EQ(b[g].imag(), bi[g]);
      }
    }
  }
}

// The values s = (the coefficients of u_x, u_y, v_x, v_y, v, w at each entry) of random
// velocity fields, their transpose through the element derivative matrices, and the
// values of complex fields, which are those of their real and imaginary parts.
struct Coefs {
  double ux, uy, vx, vy, v, w;
};

TEST_P(OpenSidesOps, ValuesAgainstTheirTranspose) {
  const MeshData& m = run_.mesh;
  const SpatialDerivs& sd = run_.ops.derivs;
  const std::size_t np = std::size_t(m.nperel);
  const std::vector<int>* gnum[3] = {&m.global_number_u, &m.global_number_v, &m.global_number_w};
  const std::size_t sizes[3] = {std::size_t(m.nglobal_u), std::size_t(m.nglobal_v),
                                std::size_t(m.nglobal_w)};
  for (const OpenSides* os : kinds()) {
    const std::vector<double> cr = random(6 * os->el.size());
    const auto coefs = [&](std::size_t i, int) {
      const double* c = cr.data() + 6 * i;
      return Coefs{c[0], c[1], c[2], c[3], c[4], c[5]};
    };
    std::vector<double> re[3], im[3];
    for (int c = 0; c < 3; ++c) {
      re[c] = random(sizes[c]);
      im[c] = random(sizes[c]);
    }
    const auto gather = [&](const std::vector<double>* f) {
      return [&, f](int e, int c, std::span<double> fe) {
        for (std::size_t j = 0; j < np; ++j)
          fe[j] = f[c][std::size_t((*gnum[c])[std::size_t(e) * np + j])];
      };
    };
    const auto finish = [&](std::size_t i, int l, auto, auto, const auto& at) {
      const Coefs k = coefs(i, l);
      return k.ux * at.d(0, 0, l) + k.uy * at.d(0, 1, l) + k.vx * at.d(1, 0, l) +
             k.vy * at.d(1, 1, l) + k.v * at.value(1, l) + k.w * at.value(2, l);
    };
    std::vector<double> s(os->el.size()), s_im(os->el.size());
    OpenSideScratch w;
    os->values<double>(sd, 2, 3, gather(re), finish, std::span(s), w);
    os->values<double>(sd, 2, 3, gather(im), finish, std::span(s_im), w);
    const std::vector<double> y = random(os->el.size());
    const auto adj = values_adjoint(*os, run_, y, coefs);
    const double lhs = dot(s, y);
    const double rhs = dot(re[0], adj[0]) + dot(re[1], adj[1]) + dot(re[2], adj[2]);
    EXPECT_NEAR(lhs, rhs, 1e-12 * std::max(1.0, std::abs(lhs))) << GetParam().name;
    // Complex fields: the real and imaginary parts' values, to rounding.
    using C = std::complex<double>;
    std::vector<C> s_c(os->el.size());
    OpenSideScratchOf<C> wc;
    os->values<C>(
        sd, 2, 3,
        [&](int e, int c, std::span<C> fe) {
          for (std::size_t j = 0; j < np; ++j) {
            const std::size_t g = std::size_t((*gnum[c])[std::size_t(e) * np + j]);
            fe[j] = C(re[c][g], im[c][g]);
          }
        },
        finish, std::span(s_c), wc);
    for (std::size_t i = 0; i < s.size(); ++i) {
      EXPECT_NEAR(s_c[i].real(), s[i], 1e-12 * (1.0 + std::abs(s[i])));
      EXPECT_NEAR(s_c[i].imag(), s_im[i], 1e-12 * (1.0 + std::abs(s_im[i])));
    }
  }
}

// The traction term's coefficients, the transposes' (the perturbation fields' w part at
// azimuthal number 0 and 2, the axis's nodes among them in axisymmetric runs), against
// the term of random fields.
TEST_P(OpenSidesOps, TractionAgainstItsTranspose) {
  const MeshData& m = run_.mesh;
  if (m.ndimension == 3) GTEST_SKIP() << "the perturbation fields' sides are of planar meshes";
  const std::size_t np = std::size_t(m.nperel);
  const OpenSides& os = run_.bc_lists.open_perturbation;
  const std::vector<int>* gnum[3] = {&m.global_number_u, &m.global_number_v, &m.global_number_w};
  std::vector<double> f[3] = {random(std::size_t(m.nglobal_u)), random(std::size_t(m.nglobal_v)),
                              random(std::size_t(m.nglobal_w))};
  for (const double wavenumber : {0.0, 2.0}) {
    const OpenSideDivergence<double> dv{run_.state.axisymmetric, true, -wavenumber};
    std::vector<double> s(os.el.size());
    OpenSideScratch w;
    os.values<double>(
        run_.ops.derivs, 2, 3,
        [&](int e, int c, std::span<double> fe) {
          for (std::size_t j = 0; j < np; ++j)
            fe[j] = f[c][std::size_t((*gnum[c])[std::size_t(e) * np + j])];
        },
        [&](std::size_t i, int l, double normal, double div, const OpenSideElement<double>& at) {
          return os.traction(i, l, normal, div, at, dv, 0.0);
        },
        std::span(s), w);
    const std::vector<double> y = random(os.el.size());
    const auto adj = values_adjoint(
        os, run_, y, [&](std::size_t i, int) { return os.traction_coefficients(i, dv); });
    const double lhs = dot(s, y), rhs = dot(f[0], adj[0]) + dot(f[1], adj[1]) + dot(f[2], adj[2]);
    EXPECT_NEAR(lhs, rhs, 1e-12 * std::max(1.0, std::abs(lhs))) << wavenumber;
  }
}

// Where two open sides meet at a corner, the base flow and the modes keep the plain
// conditions on the element sides through the corner, the perturbation fields at the
// corner's nodes alone: their entries hold every base entry, more besides, and none at the
// corner's pressure unknown.
TEST_P(OpenSidesOps, CornersKeepThePlainConditionsAsEachKindTakesThem) {
  const MeshData& m = run_.mesh;
  const BcLists& bl = run_.bc_lists;
  const std::set<int> base(bl.open.el.begin(), bl.open.el.end()),
      pert(bl.open_perturbation.el.begin(), bl.open_perturbation.el.end());
  if (m.ndimension == 3) {
    EXPECT_TRUE(bl.open_perturbation.empty());
    return;
  }
  EXPECT_TRUE(std::includes(pert.begin(), pert.end(), base.begin(), base.end()));
  if (std::string(GetParam().name) != "Corner") return;
  EXPECT_GT(pert.size(), base.size());
  // The modes' w free on both open sides: their entries the base flow's.
  EXPECT_EQ(bl.open_modes.el, bl.open.el);
  // The corner of the open sides x = 1 and y = 0.5: no entry there in any kind.
  const double xc = *std::ranges::max_element(m.geom.local_x),
               yc = *std::ranges::max_element(m.geom.local_y);
  for (const OpenSides* os : kinds())
    for (const int el : os->el)
      EXPECT_FALSE(std::abs(m.geom.local_x[std::size_t(el)] - xc) < 1e-12 &&
                   std::abs(m.geom.local_y[std::size_t(el)] - yc) < 1e-12);
}

// The traction term of every kind of field on a velocity linear in x, y (and z), of
// constant gradient G (in axisymmetric runs v = G_vy r and w = c r, so that v / r and w /
// r are constant up to the axis; in planar ones w = c), is its own at every entry: s = n.G n
// - tr G - (the divergence's terms beyond the plane) - n.g, and 0 on the axis off
// azimuthal number 0; its coefficients give the same. The base flow's (w not in the
// divergence), the perturbation fields' (real ik -m) and the modes' (complex ik, complex
// fields) on planar, axisymmetric and hexahedral meshes.
class OpenSideTerm : public OpenSidesOps {
 protected:
  template <class T, class K>
  void expect_linear(const OpenSides& os, const OpenSideDivergence<K>& dv,
                     const std::array<std::array<T, 3>, 3>& G, T c, const char* kind) {
    const MeshData& m = run_.mesh;
    const std::size_t np = std::size_t(m.nperel);
    const int ndir = m.ndimension == 3 ? 3 : 2, ncomp = dv.with_w || ndir == 3 ? 3 : 2;
    const bool axi = dv.axisymmetric;
    const auto at_node = [&](int comp, std::size_t el) -> T {
      const double x[3] = {m.geom.local_x[el], m.geom.local_y[el],
                           ndir == 3 ? m.geom.local_z[el] : 0.0};
      if (comp == 2 && ndir == 2) return axi ? c * x[1] : c;
      T v = 0.0;
      for (int d = 0; d < ndir; ++d) v += G[std::size_t(comp)][std::size_t(d)] * x[d];
      return v;
    };
    std::vector<T> ng(os.el.size()), s(os.el.size()), by_coefs(os.el.size());
    for (T& g : ng) g = T(random(1)[0]);
    OpenSideScratchOf<T> w;
    os.values<T>(
        run_.ops.derivs, ndir, ncomp,
        [&](int e, int comp, std::span<T> fe) {
          for (std::size_t j = 0; j < np; ++j) fe[j] = at_node(comp, std::size_t(e) * np + j);
        },
        [&](std::size_t i, int l, T normal, T div, const OpenSideElement<T>& at) {
          if (ndir == 2) {
            const OpenSideCoefs<K> k = os.traction_coefficients(i, dv);
            by_coefs[i] = ((k.ux * at.d(0, 0, l) + k.uy * at.d(0, 1, l)) +
                           (k.vx * at.d(1, 0, l) + k.vy * at.d(1, 1, l)) + k.v * at.value(1, l) +
                           (dv.with_w ? k.w * at.value(2, l) : T(0.0)));
          }
          return os.traction(i, l, normal, div, at, dv, ng[i]);
        },
        std::span(s), w);
    for (std::size_t i = 0; i < os.el.size(); ++i) {
      const double n[3] = {os.nx[i], os.ny[i], os.nz[i]};
      T q = 0.0, d = 0.0;
      for (int a = 0; a < ndir; ++a) {
        d += G[std::size_t(a)][std::size_t(a)];
        for (int b = 0; b < ndir; ++b) q += n[a] * G[std::size_t(a)][std::size_t(b)] * n[b];
      }
      const K ikw = dv.with_w ? dv.ik : K{};
      const bool axis = axi && os.y[i] <= kOpenSideAxisRadius;
      if (axi) d += G[1][1];
      d += ikw * c;
      // Where s vanishes, n.g goes with it.
      const bool vanishes = axis && std::abs(ikw) > 0.0;
      EXPECT_LT(std::abs(s[i] - (vanishes ? T(0.0) : q - d - ng[i])), 1e-10)
          << kind << " entry " << i << " r " << os.y[i];
      if (ndir == 2)
        EXPECT_LT(std::abs(by_coefs[i] - (vanishes ? T(0.0) : ng[i]) - s[i]), 1e-12)
            << kind << " entry " << i;
    }
  }
};

TEST_P(OpenSideTerm, IsItsOwnOnALinearField) {
  const BcLists& bl = run_.bc_lists;
  const bool axi = run_.state.axisymmetric;
  using C = std::complex<double>;
  std::array<std::array<double, 3>, 3> G{};
  std::array<std::array<C, 3>, 3> Gc{};
  for (std::size_t a = 0; a < 3; ++a)
    for (std::size_t b = 0; b < 3; ++b) {
      G[a][b] = random(1)[0];
      Gc[a][b] = C(random(1)[0], random(1)[0]);
    }
  if (axi) G[1][0] = G[1][2] = 0.0, Gc[1][0] = Gc[1][2] = 0.0;
  expect_linear<double, double>(bl.open, {axi}, G, 0.0, "base");
  if (run_.mesh.ndimension == 3) return;
  for (const double wavenumber : {0.0, 2.0})
    expect_linear<double, double>(bl.open_perturbation, {axi, true, -wavenumber}, G, 0.7,
                                  "perturbation");
  for (const double kappa : {0.0, 1.0})
    expect_linear<C, C>(bl.open_modes, {axi, true, C(0.0, kappa)}, Gc, C(0.4, -0.3), "mode");
}

// The fixed point's change of the levels and its transpose, real (the base flow's and the
// perturbations') and complex (the modes', w a quarter period apart), on an influence of
// random entries: <M change, y> = <q_new - q_est, g> to round-off.
template <class T>
void expect_fixed_point_transposed(std::mt19937& gen) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const auto num = [&] {
    if constexpr (std::is_same_v<T, double>)
      return u(gen);
    else
      return T(u(gen), u(gen));
  };
  const std::size_t nq = 7, n = 40;
  OpenSideInfluence inf;
  inf.fix.resize(nq * nq);
  for (double& x : inf.fix) x = u(gen);
  std::array<std::vector<T>, 4> lev, y;
  std::array<std::vector<double>, 4> inv_mass;
  for (std::size_t k = 0; k < 4; ++k) {
    for (int i = 0; i < int(n); i += int(k) + 2) inf.local[k].push_back(i);
    inf.change[k].resize(inf.local[k].size() * nq);
    for (double& x : inf.change[k]) x = u(gen);
    lev[k].assign(n, T(0.0));
    y[k].resize(n);
    for (T& x : y[k]) x = num();
    inv_mass[k].resize(n);
    for (double& x : inv_mass[k]) x = 0.5 + 0.5 * u(gen) * u(gen);
  }
  std::vector<T> qe(nq), qn(nq), g;
  for (std::size_t i = 0; i < nq; ++i) qe[i] = num(), qn[i] = num();
  const auto turn = [](int f, T v) {
    if constexpr (std::is_same_v<T, double>)
      return v;
    else
      return f == 2 ? T(-v.imag(), v.real()) : v;
  };
  OpenSideFixedPointWork<T> ws;
  open_side_fixed_point<T>(inf, qe, qn, inf.local,
                           {lev[0].data(), lev[1].data(), lev[2].data(), lev[3].data()}, turn, ws);
  open_side_fixed_point_transposed<T>(inf, inf.local, {y[0], y[1], y[2], y[3]},
                                      {inv_mass[0], inv_mass[1], inv_mass[2], inv_mass[3]}, turn,
                                      ws, g);
  T lhs = 0.0, rhs = 0.0;
  for (std::size_t k = 0; k < 4; ++k)
    for (std::size_t i = 0; i < n; ++i) lhs += lev[k][i] * (y[k][i] / inv_mass[k][i]);
  for (std::size_t i = 0; i < nq; ++i) rhs += (qn[i] - qe[i]) * g[i];
  EXPECT_GT(std::abs(lhs), 1e-3);
  EXPECT_LT(std::abs(lhs - rhs), 1e-12 * std::max(1.0, std::abs(lhs)));
}

TEST(OpenSideFixedPoint, AgainstItsTranspose) {
  std::mt19937 gen(20270101);
  expect_fixed_point_transposed<double>(gen);
  expect_fixed_point_transposed<std::complex<double>>(gen);
}

// Planar (two open sides at a corner), axisymmetric (an outlet through the axis) and
// hexahedral (one open face) meshes.
const SideCase kSideCases[] = {{"Corner",
                                "rayleigh_benard",
                                {{"btag 2 vel 1 0.0 0.0", "btag 2 vel 3\nbtag 2 p 3"},
                                 {"btag 3 vel 5", "btag 3 vel 3\nbtag 3 p 3"}},
                                "init\n"},
                               {"Axisymmetric", "pipe_outlet", {}, "axi\ninit\n"},
                               {"Box", "beltrami_open", {{"gvar_n 10", "gvar_n 5"}}, "init\n"}};

std::string side_case_name(const ::testing::TestParamInfo<SideCase>& i) {
  return i.param.name;
}

INSTANTIATE_TEST_SUITE_P(Sides, OpenSidesOps, ::testing::ValuesIn(kSideCases), side_case_name);
INSTANTIATE_TEST_SUITE_P(Sides, OpenSideTerm, ::testing::ValuesIn(kSideCases), side_case_name);

}  // namespace
}  // namespace dorun
