// SPDX-License-Identifier: GPL-2.0-or-later
// Particles from a regular grid of cell centres, and injection points read from a file.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <ostream>
#include <utility>
#include <vector>

#include "core/fatal.hpp"
#include "core/io_helpers.hpp"
#include "core/line_reader.hpp"
#include "core/memory_limit.hpp"
#include "mesh/point_locator.hpp"
#include "particles/ptcl_tracking.hpp"

namespace dorun {

namespace {

// Far more particles than a run can follow; a spacing that asks for more is a typo.
constexpr double kMaxSeedCandidates = 2.0e9;

// Cells of the given spacing that fit in an extent, or -1 when there are too many.
long long cell_count(double extent, double spacing) {
  const double q = std::floor(extent / spacing);
  if (!(q < kMaxSeedCandidates)) return -1;
  return q < 0 ? 0 : static_cast<long long>(q);
}

std::string neat12(double x) {
  return std::string(trim(neat_real_number(x, 12, true)));
}

}  // namespace

bool track_seed(Particles& p, const RunState& state, const MeshData& mesh, const SeFourier& sef,
                double spacing, std::ostream& out) {
  const MeshData& m = mesh;
  const Geometry& g = m.geom;
  const bool three = m.ndimension == 3;
  if (!(spacing > 0.0) || !std::isfinite(spacing)) {
    out << "     Error! The particle spacing must be a positive number: no particles seeded.\n";
    mark_failed(out);
    return false;
  }
  if (g.global_x.empty()) {
    out << "     Error! The mesh has no nodes: no particles seeded.\n";
    mark_failed(out);
    return false;
  }
  const auto [xmin, xmax] = std::minmax_element(g.global_x.begin(), g.global_x.end());
  const auto [ymin, ymax] = std::minmax_element(g.global_y.begin(), g.global_y.end());
  double z_min = 0.0;
  const long long nx = cell_count(*xmax - *xmin, spacing);
  const long long ny = cell_count(*ymax - *ymin, spacing);
  long long nz = 1;
  if (three) {
    const auto [zmin, zmax] = std::minmax_element(g.global_z.begin(), g.global_z.end());
    z_min = *zmin;
    nz = cell_count(*zmax - *zmin, spacing);
  }
  // SE/Fourier runs seed the out-of-plane direction over the span (a length, or the
  // azimuth of an axisymmetric run) with the same spacing.
  const bool is_sef = state.isfourier3d && !three;
  if (is_sef) nz = cell_count(sef.span, spacing);
  const double candidates = double(nx) * double(ny) * double(nz);
  if (nx < 0 || ny < 0 || nz < 0 || candidates > kMaxSeedCandidates) {
    out << "     Error! A particle spacing of " << trim(neat_real_number(spacing, 6, true))
        << " gives more grid points than can be seeded: no particles seeded.\n";
    mark_failed(out);
    return false;
  }
  // Every grid point inside the mesh becomes a particle: its coordinates, element and
  // number, in arrays that may reach twice their length as they grow.
  constexpr double kBytesPerParticle = 2.0 * (3 * sizeof(double) + 2 * sizeof(int));
  if (!fits_in_memory(candidates, kBytesPerParticle)) {
    const MemoryShortfall s = memory_shortfall(candidates * kBytesPerParticle);
    out << "     Error! A particle spacing of " << trim(neat_real_number(spacing, 6, true))
        << " gives " << static_cast<long long>(candidates) << " grid points, whose particles need "
        << s.need << " GB, " << memory_exceeded_text(s) << ": no particles seeded.\n";
    mark_failed(out);
    return false;
  }
  // Seeded into its own arrays: a seeding that places no particle leaves the run's as they
  // are.
  std::vector<double> xi1, xi2, xi3;
  std::vector<int> elem;
  const PointLocator locator(search_mesh_of(m));
  const auto z_of = [&](long long k) { return (double(k) - 0.5) * spacing + z_min; };
  for (long long i = 1; i <= nx; ++i) {
    const double x1 = (double(i) - 0.5) * spacing + *xmin;
    for (long long j = 1; j <= ny; ++j) {
      const double y1 = (double(j) - 0.5) * spacing + *ymin;
      if (!three) {
        // One location per in-plane centre; its out-of-plane particles follow it.
        const std::array<double, 2> pt = {x1, y1};
        const LocatedPoint lp = locator.locate(pt, -1, &out);
        if (!lp.found()) continue;
        for (long long k = 1; k <= nz; ++k) {
          elem.push_back(lp.elem);
          xi1.push_back(lp.para[0]);
          xi2.push_back(lp.para[1]);
          xi3.push_back(is_sef ? z_of(k) : 0.0);
        }
        continue;
      }
      for (long long k = 1; k <= nz; ++k) {
        const std::array<double, 3> pt = {x1, y1, z_of(k)};
        const LocatedPoint lp = locator.locate(pt, -1, &out);
        if (!lp.found()) continue;
        elem.push_back(lp.elem);
        xi1.push_back(lp.para[0]);
        xi2.push_back(lp.para[1]);
        xi3.push_back(lp.para[2]);
      }
    }
  }
  if (elem.empty()) {
    out << "     Error! A particle spacing of " << trim(neat_real_number(spacing, 6, true))
        << " places no grid point inside the mesh: no particles seeded.\n";
    mark_failed(out);
    return false;
  }
  p.elem = std::move(elem);
  p.xi1 = std::move(xi1);
  p.xi2 = std::move(xi2);
  p.xi3 = std::move(xi3);
  p.id.resize(p.elem.size());
  for (std::size_t n = 0; n < p.id.size(); ++n) p.id[n] = int(n + 1);
  p.max_id = p.num_ptcls();
  return true;
}

void track_inject(Particles& p, const MeshData& m, LineReader& in, const std::string& file_name,
                  std::ostream& out) {
  const std::string name(trim(file_name));
  if (!is_regular_file_path(name)) {
    p.injection_active = false;
    out << "     File \"" << name << "\" not found - no particle injectors initialized.\n";
    return;
  }
  InputSource src = InputSource::open_file(name);
  src.name_in_reports();
  if (!src.ok()) {
    p.injection_active = false;
    out << "     File \"" << name << "\" cannot be read - no particle injectors initialized.\n";
    return;
  }
  // Lines without items (blank or comment lines) hold nothing to count.
  const auto next_line = [&] {
    while (in.read_line(src))
      if (in.num_items() > 0) return true;
    return false;
  };
  int count = 0;
  if (next_line()) count = in.readi();
  if (count < 1) {
    out << "     Illegal number of injectors detected in file \"" << name
        << "\". No injectors initialized.\n";
    track_inject_stop(p);
    return;
  }
  // The whole file is read and checked before any injector changes: a count that does not
  // match the point lines, or a line that is not one point, is refused rather than taken
  // as fewer points or as points at y = 0.
  const int nd = m.ndimension == 2 ? 2 : 3;
  std::vector<std::array<double, 3>> points;
  while (next_line()) {
    const int items = in.num_items();
    if (items < nd || items > 3) {
      out << "     Error! Line " << src.line_count() << " of file \"" << name << "\" holds "
          << items << (items == 1 ? " value" : " values") << "; an injection point is "
          << (nd == 2 ? "x y [z]" : "x y z") << ". No injectors initialized.\n";
      mark_failed(out);
      return;
    }
    std::array<double, 3> x{0.0, 0.0, 0.0};
    x[0] = in.readf();
    x[1] = in.readf();
    if (items == 3) x[2] = in.readf();
    points.push_back(x);
  }
  if (std::ssize(points) != count) {
    out << "     Error! File \"" << name << "\" gives " << count << " injection points but holds "
        << points.size() << " point lines. No injectors initialized.\n";
    mark_failed(out);
    return;
  }
  p.inj_xi1.clear();
  p.inj_xi2.clear();
  p.inj_xi3.clear();
  p.inj_elem.clear();
  const PointLocator locator(search_mesh_of(m));
  for (const std::array<double, 3>& x : points) {
    out << "     Global coordinate input: (" << neat12(x[0]) << ", " << neat12(x[1]) << ", "
        << neat12(x[2]) << ") --> Converting to elemental coords...\n";
    const LocatedPoint lp = locator.locate(std::span<const double>(x.data(), nd), -1, &out);
    if (!lp.found()) {
      out << " ***** Warning: Injector location not found in domain for point: " << neat12(x[0])
          << ", " << neat12(x[1]) << ", " << neat12(x[2]) << " *****\n";
      continue;
    }
    p.inj_xi1.push_back(lp.para[0]);
    p.inj_xi2.push_back(lp.para[1]);
    p.inj_xi3.push_back(nd == 3 ? lp.para[2] : x[2]);
    p.inj_elem.push_back(lp.elem);
  }
  p.injection_active = p.num_injectors() >= 1;
}

void track_inject_stop(Particles& p) {
  p.injection_active = false;
  p.inj_xi1.clear();
  p.inj_xi2.clear();
  p.inj_xi3.clear();
  p.inj_elem.clear();
}

}  // namespace dorun
