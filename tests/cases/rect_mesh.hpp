// SPDX-License-Identifier: GPL-2.0-or-later
// Mesh files of rectangles and boxes for the end-to-end cases.
#pragma once

#include <cmath>
#include <sstream>
#include <string>

namespace dorun::testing {

/// Rectangle [x0, x1] x [y0, y1] of nx x ny elements in the mesh-file format; boundaries
/// 1 bottom, 2 right, 3 top, 4 left. Interior vertices are moved by `wobble` times a
/// smooth bump (in element sizes), so their sides no longer lie on a regular grid's.
inline std::string rect_mesh(double x0, double x1, int nx, double y0, double y1, int ny,
                             double wobble = 0.0) {
  std::ostringstream m;
  m.precision(17);
  m << (nx + 1) * (ny + 1) << "\n";
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) {
      double x = x0 + (x1 - x0) * i / nx, y = y0 + (y1 - y0) * j / ny;
      if (wobble != 0.0 && i > 0 && i < nx && j > 0 && j < ny) {
        const double bx = std::sin(3.0 * x + 1.0), by = std::cos(2.0 * y + x);
        x += wobble * (x1 - x0) / nx * bx;
        y += wobble * (y1 - y0) / ny * by;
      }
      m << x << " " << y << " " << 1 + i + (nx + 1) * j << "\n";
    }
  m << nx * ny << "\n";
  auto v = [&](int i, int j) { return 1 + i + (nx + 1) * j; };
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i)
      m << 1 + i + nx * j << " " << v(i, j) << " " << v(i + 1, j) << " " << v(i + 1, j + 1) << " "
        << v(i, j + 1) << " " << (j == 0 ? 1 : 0) << " " << (i == nx - 1 ? 2 : 0) << " "
        << (j == ny - 1 ? 3 : 0) << " " << (i == 0 ? 4 : 0) << " 1\n";
  return m.str();
}

/// The box [0, lx] x [0, ly] x [0, lz] of nx x ny x nz hexahedra in the mesh-file format;
/// faces 1 bottom (z = 0), 2 front (y = 0), 3 right, 4 back, 5 left, 6 top. Interior
/// vertices are moved by `wobble` times a smooth bump (in element sizes).
inline std::string box_mesh(double lx, double ly, double lz, int nx, int ny, int nz,
                            double wobble = 0.0) {
  std::ostringstream m;
  m.precision(17);
  auto v = [&](int i, int j, int k) { return 1 + i + (nx + 1) * (j + (ny + 1) * k); };
  m << (nx + 1) * (ny + 1) * (nz + 1) << "\n";
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i) {
        double x = lx * i / nx, y = ly * j / ny, z = lz * k / nz;
        if (wobble != 0.0 && i > 0 && i < nx && j > 0 && j < ny && k > 0 && k < nz) {
          const double bx = std::sin(3.0 * x + 1.0 + z), by = std::cos(2.0 * y + x),
                       bz = std::sin(2.0 * z - y);
          x += wobble * lx / nx * bx;
          y += wobble * ly / ny * by;
          z += wobble * lz / nz * bz;
        }
        m << x << " " << y << " " << z << " " << v(i, j, k) << "\n";
      }
  m << nx * ny * nz << "\n";
  int e = 0;
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        m << ++e;
        for (int kk : {k, k + 1})
          m << " " << v(i, j, kk) << " " << v(i + 1, j, kk) << " " << v(i + 1, j + 1, kk) << " "
            << v(i, j + 1, kk);
        m << " " << (k == 0 ? 1 : 0) << " " << (j == 0 ? 2 : 0) << " " << (i == nx - 1 ? 3 : 0)
          << " " << (j == ny - 1 ? 4 : 0) << " " << (i == 0 ? 5 : 0) << " " << (k == nz - 1 ? 6 : 0)
          << " 1\n";
      }
  return m.str();
}

}  // namespace dorun::testing
