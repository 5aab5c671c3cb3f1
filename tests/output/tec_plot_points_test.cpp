// SPDX-License-Identifier: GPL-2.0-or-later
// Plotting grid of the Tecplot field files: the cell table and boundary list against
// worked examples, the interpolation to the plotting points, and the merge of shared
// points: the hash-grid search must give what the literal scan in list order gives.
#include "output/tec_plot_points.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "../operators/op_test_mesh.hpp"

namespace dorun {
namespace {

using V = std::vector<std::int32_t>;

V column(const TecCells& c, std::int64_t cell) {
  const int k = c.ndimension == 3 ? 8 : 4;
  return V(c.connectivity.begin() + cell * k, c.connectivity.begin() + (cell + 1) * k);
}

TEST(TecCells, WorkedExamples) {
  const TecCells two = make_tec_cells(2, 2, 3);
  EXPECT_EQ(two.ncells, 8);
  EXPECT_EQ(two.npoints, 18);
  EXPECT_EQ(column(two, 0), (V{1, 2, 5, 4}));
  EXPECT_EQ(column(two, 1), (V{2, 3, 6, 5}));
  EXPECT_EQ(column(two, 2), (V{4, 5, 8, 7}));
  EXPECT_EQ(column(two, 3), (V{5, 6, 9, 8}));
  EXPECT_EQ(column(two, 4), (V{10, 11, 14, 13}));
  EXPECT_EQ(two.bndry_interp_nodes, (V{1, 4, 2, 3, 8, 7, 9, 6, 10, 13, 11, 12, 17, 16, 18, 15}));

  const TecCells brick = make_tec_cells(3, 1, 2);
  EXPECT_EQ(column(brick, 0), (V{1, 3, 7, 5, 2, 4, 8, 6}));
  EXPECT_EQ(brick.bndry_interp_nodes, (V{1, 3, 7, 5, 2, 4, 8, 6}));

  const TecCells b3 = make_tec_cells(3, 1, 3);
  EXPECT_EQ(column(b3, 0), (V{1, 4, 13, 10, 2, 5, 14, 11}));
  EXPECT_EQ(column(b3, 1), (V{2, 5, 14, 11, 3, 6, 15, 12}));
  EXPECT_EQ(column(b3, 2), (V{4, 7, 16, 13, 5, 8, 17, 14}));
  EXPECT_EQ(b3.bndry_interp_nodes, (V{1,  10, 3,  12, 2,  7,  4,  9,  6,  8,  5,  19, 22,
                                      21, 24, 20, 11, 25, 16, 13, 27, 18, 26, 17, 23, 15}));
}

TEST(TecCells, BoundaryListHoldsEachBoundaryPointOncePerElement) {
  struct Case {
    int dim, nelem, n;
  };
  for (const Case& c : {Case{2, 3, 2}, Case{2, 2, 5}, Case{3, 2, 5}, Case{3, 1, 4}}) {
    const TecCells t = make_tec_cells(c.dim, c.nelem, c.n);
    const int m = c.dim == 3 ? c.n : 1;
    const std::size_t per =
        c.dim == 3 ? c.n * c.n * c.n - (c.n - 2) * (c.n - 2) * (c.n - 2) : 4 * (c.n - 1);
    ASSERT_EQ(t.bndry_interp_nodes.size(), per * c.nelem) << c.dim << c.n;
    std::vector<int> seen(t.npoints + 1, 0);
    for (auto b : t.bndry_interp_nodes) ++seen[b];
    for (std::int64_t pnum = 1; pnum <= t.npoints; ++pnum) {
      const std::int64_t local = (pnum - 1) % (c.n * c.n * m);
      const int p = int(local / (c.n * m)), q = int(local / m % c.n), r = int(local % m);
      const bool on = p == 0 || p == c.n - 1 || q == 0 || q == c.n - 1 ||
                      (c.dim == 3 && (r == 0 || r == c.n - 1));
      EXPECT_EQ(seen[pnum], on ? 1 : 0) << c.dim << " n=" << c.n << " point " << pnum;
    }
    for (auto k : t.connectivity) EXPECT_TRUE(k >= 1 && k <= t.npoints);
  }
}

// The merge as the literal scan does it: for each point, the first entry of the boundary
// list that is earlier and coincides.
TecMerge literal_merge(int dim, const std::vector<float>& x, const std::vector<float>& y,
                       const std::vector<float>& z, const V& list) {
  TecMerge mg;
  mg.inv_filtered_indices.assign(x.size(), 0);
  mg.filtered_indices = {1};
  mg.inv_filtered_indices[0] = 1;
  for (std::size_t j = 1; j < x.size(); ++j) {
    bool close = false;
    const bool listed = std::find(list.begin(), list.end(), std::int32_t(j + 1)) != list.end();
    if (dim == 2 || listed)
      for (const auto bn : list) {
        const std::size_t b = bn - 1;
        const bool hit = dim == 2 ? std::fabs(double(float(x[b] - x[j]))) < 1e-9 &&
                                        std::fabs(double(float(y[b] - y[j]))) < 1e-9
                                  : x[b] == x[j] && y[b] == y[j] && z[b] == z[j];
        if (b < j && hit) {
          mg.inv_filtered_indices[j] = mg.inv_filtered_indices[b];
          close = true;
          break;
        }
      }
    if (!close) {
      mg.filtered_indices.push_back(std::int32_t(j + 1));
      mg.inv_filtered_indices[j] = std::int32_t(mg.filtered_indices.size());
    }
  }
  return mg;
}

// Points crowded at a few sites with offsets of a few units in the last place around the
// tolerance, near zero (where the tolerance spans many floats) and away from it, plus
// signed zeros and a NaN; the list holds a random half of the points in random order.
TEST(TecMerge, HashGridGivesTheLiteralScansRepresentatives) {
  std::mt19937 rng(7);
  for (int dim : {2, 3}) {
    std::vector<float> x, y, z;
    const float sites[] = {0.0f, -0.0f, 1e-9f, 2.5e-9f, 1.0f / 128, 3.0f, -7.25f, 1e12f};
    std::uniform_int_distribution<int> pick(0, dim == 3 ? 2 : 7), ulps(-1, 1);
    for (int i = 0; i < 600; ++i) {
      auto jitter = [&](float v) {
        const int k = ulps(rng);
        float w = v;
        for (int s = 0; s < std::abs(k); ++s) w = std::nextafter(w, k > 0 ? INFINITY : -INFINITY);
        return w;
      };
      x.push_back(jitter(sites[pick(rng)]));
      y.push_back(jitter(sites[pick(rng)]));
      z.push_back(dim == 3 ? jitter(sites[pick(rng)]) : 0.0f);
    }
    x[17] = NAN;
    V list;
    for (int i = 1; i <= 600; ++i)
      if (rng() % 2) list.push_back(i);
    std::shuffle(list.begin(), list.end(), rng);
    const TecMerge got = merge_tec_points(dim, x, y, z, list);
    const TecMerge want = literal_merge(dim, x, y, z, list);
    EXPECT_EQ(got.filtered_indices, want.filtered_indices) << dim;
    EXPECT_EQ(got.inv_filtered_indices, want.inv_filtered_indices) << dim;
    EXPECT_LT(got.filtered_indices.size(), 500u) << "the fixture must merge many points";
  }
}

// Two elements side by side with n points per edge share n points; a 2 x 2 block of
// elements writes its middle corner once; the connectivity then refers to the survivor.
TEST(TecMerge, SharedSidesAndCornersAreWrittenOnce) {
  for (int n : {2, 3, 6}) {
    const int nx = 2, ny = 2;
    const TecCells c = make_tec_cells(2, nx * ny, n);
    std::vector<float> x(c.npoints), y(c.npoints), z;
    for (int e = 0; e < nx * ny; ++e)
      for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q) {
          const std::size_t k = std::size_t(e) * n * n + p * n + q;
          x[k] = float(e % nx) + float(q) / float(n - 1) * 1.0f;
          y[k] = float(e / nx) + float(p) / float(n - 1);
        }
    const TecMerge mg = merge_tec_points(2, x, y, z, c.bndry_interp_nodes);
    EXPECT_EQ(mg.filtered_indices.size(), std::size_t((nx * (n - 1) + 1) * (ny * (n - 1) + 1)))
        << n;
    V conn = c.connectivity;
    renumber_tec_connectivity(conn, mg.inv_filtered_indices);
    const auto cx = compact_tec_array(x, mg.filtered_indices);
    const auto cy = compact_tec_array(y, mg.filtered_indices);
    // Every corner's coordinates are those of the point it was before renumbering.
    for (std::size_t k = 0; k < conn.size(); ++k) {
      EXPECT_EQ(cx[conn[k] - 1], x[c.connectivity[k] - 1]);
      EXPECT_EQ(cy[conn[k] - 1], y[c.connectivity[k] - 1]);
    }
  }
}

TEST(TecInterpolation, EndPointsAreExactAndPolynomialsAreReproduced) {
  dorun::MeshData m = optest::grid_mesh(
      5, 2, 1,
      [](double s, double t) {
        return std::array<double, 2>{2.0 * s + 0.3 * t, t};
      },
      false);
  for (int requested : {-1, 2, 7}) {
    const TecInterpolation ti = make_tec_interpolation(m.xi, requested);
    ASSERT_EQ(ti.n, requested < 2 ? 5 : requested);
    EXPECT_EQ(ti.weights[0], 1.0);
    EXPECT_EQ(ti.weights[std::size_t(ti.n) * ti.nq - 1], 1.0);
    // A quartic in x and y is reproduced at every plotting point; the coordinates
    // themselves land in plotting order.
    std::vector<double> f(m.nelemental);
    auto fn = [](double x, double y) { return x * x * x * y - 2 * y * y + x; };
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = fn(m.geom.local_x[i], m.geom.local_y[i]);
    std::vector<float> fx(m.nelem * ti.n * ti.n), px(fx.size()), py(fx.size());
    tec_vec_interp(m, ti, 1, f, fx);
    tec_vec_interp(m, ti, 1, m.geom.local_x, px);
    tec_vec_interp(m, ti, 1, m.geom.local_y, py);
    for (std::size_t k = 0; k < fx.size(); ++k)
      EXPECT_NEAR(fx[k], fn(px[k], py[k]), 2e-5 * (1 + std::fabs(fx[k]))) << k;
    if (requested < 2) {  // node output: value of local node map(P, Q) at (P-1) n + Q
      for (int p = 0; p < 5; ++p)
        for (int q = 0; q < 5; ++q)
          EXPECT_EQ(fx[25 + p * 5 + q], float(f[25 + m.elem_num_map(p, q)]));
    }
  }
}

}  // namespace
}  // namespace dorun
