// Mesh files of rectangles for the end-to-end cases.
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

}  // namespace dorun::testing
