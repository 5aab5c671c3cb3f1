// SPDX-License-Identifier: GPL-2.0-or-later
// Particle output: the position table, the Tecplot point file of positions and
// identifiers, and the particle density at plotting points.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <ostream>

#include "core/binary_io.hpp"
#include "core/fatal.hpp"
#include "core/fortran_format.hpp"
#include "core/input_files.hpp"
#include "core/io_helpers.hpp"
#include "core/output_file.hpp"
#include "core/thread_sharing.hpp"
#include "mesh/domain_interp.hpp"
#include "output/tec_out.hpp"
#include "particles/ptcl_tracking.hpp"

namespace dorun {

std::array<double, 3> ptcl_position(const MeshData& m, const Particles& p, int i) {
  const int nd = m.ndimension == 2 ? 2 : 3;
  const std::array<double, 3> c = {p.xi1[i], p.xi2[i], p.xi3[i]};
  return get_x_phys_from_para(lattice_of(m), p.elem[i], m.geom.local_x, m.geom.local_y,
                              m.geom.local_z, std::span<const double>(c.data(), nd));
}

void track_save_old(const Particles& p, const MeshData& mesh, const RunState& state,
                    const InputFiles& input_files, const std::string& file_name,
                    std::ostream& out) {
  const std::string name(trim(file_name));
  const bool three = mesh.ndimension == 3;
  // SE/Fourier runs add the stored out-of-plane position (z, or the azimuth theta).
  const bool sef = !three && state.isfourier3d;
  std::string text = state.axisymmetric ? "             ID                   z                   r"
                                        : "             ID                   x                   y";
  if (three || sef) text += state.axisymmetric ? "               theta" : "                   z";
  text += '\n';
  for (int i = 0; i < p.num_ptcls(); ++i) {
    const auto x = ptcl_position(mesh, p, i);
    text += format_i(p.id[i], 15) + format_g(x[0], 20, 12) + format_g(x[1], 20, 12);
    if (three) text += format_g(x[2], 20, 12);
    if (sef) text += format_g(p.xi3[i], 20, 12);
    text += '\n';
  }
  if (input_files.refuse(name, out, "Particle data not written.")) return;
  out << "     Writing particle data to file \"" << name << "\"...\n";
  // Replaced whole or not at all: a full disk never leaves an earlier file cut short.
  if (!replace_file_contents(name, text, out)) {
    out << "     Error! Writing file \"" << name
        << "\" failed: particle data not written; an earlier file of that name is unchanged.\n";
    mark_failed(out);
  }
}

void tec_ptcls(Particles& p, const MeshData& m, const RunState& state,
               const InputFiles& input_files, const std::string& file_name, bool text,
               bool numbered, std::ostream& out) {
  // SE/Fourier runs write their particles in three dimensions too: z as stored, or the
  // azimuth turned into Cartesian y and z about the axis of an axisymmetric run.
  const bool sef = m.ndimension == 2 && state.isfourier3d;
  const bool three = m.ndimension == 3 || sef;
  out << "     Creating Tecplot point data file for particle locations:\n";
  std::string name(trim(file_name));
  if (numbered) {
    name = add_string_before_extension(
        name, std::string("_").append(int_to_str_leading_zeros(4, p.tec_seq_num)));
    ++p.tec_seq_num;
  }
  if (text) name = tec_text_file_name(name);
  const std::size_t n = std::size_t(p.num_ptcls());
  std::vector<float> tx(n), ty(n), tz(three ? n : 0), tid(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = ptcl_position(m, p, int(i));
    tx[i] = float(x[0]);
    ty[i] = float(x[1]);
    if (m.ndimension == 3) tz[i] = float(x[2]);
    if (sef && state.axisymmetric) {
      ty[i] = float(x[1] * std::cos(p.xi3[i]));
      tz[i] = float(x[1] * std::sin(p.xi3[i]));
    } else if (sef) {
      tz[i] = float(p.xi3[i]);
    }
    tid[i] = float(p.id[i]);
  }
  TecZone zone;
  zone.set_coordinates(three ? "Dorun 3D particle point data" : "Dorun 2D particle point data",
                       three, tx, ty, tz);
  zone.names.push_back("ptcl_ID");
  zone.values.push_back(tid);
  zone.zone_type = TecZoneType::kOrdered;
  zone.npoints = std::int64_t(n);
  auto file = TecFile::open(input_files, name, out);
  if (!file) return;
  out << "     Writing particle data to Tecplot point data file \"" << file->name() << "\"...\n";
  out << "       Included variables: x y" << (three ? " z" : "") << " ptcl_ID\n";
  file->write(zone, text, out);
}

namespace {

// Points bucketed in a uniform grid of about one point per cell, for neighbourhood
// queries by rings of cells.
class BucketGrid {
 public:
  BucketGrid(int nd, std::size_t n, const double* const* c) : nd_(nd) {
    for (int d = 0; d < nd_; ++d) {
      double lo = std::numeric_limits<double>::infinity(), hi = -lo;
      for (std::size_t i = 0; i < n; ++i) {
        lo = std::min(lo, c[d][i]);
        hi = std::max(hi, c[d][i]);
      }
      lo_[d] = n ? lo : 0.0;
      n_[d] = std::max(1, std::min(int(std::ceil(std::pow(double(n), 1.0 / nd_))), 1 << 12));
      h_[d] = n && hi > lo ? (hi - lo) / n_[d] : 1.0;
    }
    start_.assign(std::size_t(n_[0]) * n_[1] * n_[2] + 1, 0);
    std::vector<std::size_t> cell(n);
    for (std::size_t i = 0; i < n; ++i) {
      int k[3] = {0, 0, 0};
      for (int d = 0; d < nd_; ++d) k[d] = clamp_cell(d, c[d][i]);
      cell[i] = index(k);
      ++start_[cell[i] + 1];
    }
    for (std::size_t q = 1; q < start_.size(); ++q) start_[q] += start_[q - 1];
    items_.resize(n);
    std::vector<std::size_t> fill(start_.begin(), start_.end() - 1);
    for (std::size_t i = 0; i < n; ++i) items_[fill[cell[i]]++] = i;
  }
  int clamp_cell(int d, double x) const {
    const double f = std::floor((x - lo_[d]) / h_[d]);
    return f < 0 ? 0 : f >= n_[d] ? n_[d] - 1 : int(f);
  }
  std::size_t index(const int* k) const {
    return (std::size_t(k[2]) * n_[1] + k[1]) * n_[0] + k[0];
  }
  /// Calls f(i) for every item in the cells within ring r (Chebyshev) of the cell of k.
  template <typename F>
  void ring(const int* k, int r, F&& f) const {
    int lo[3], hi[3];
    for (int d = 0; d < 3; ++d) {
      lo[d] = d < nd_ ? k[d] - r : 0;
      hi[d] = d < nd_ ? k[d] + r : 0;
    }
    for (int z = std::max(lo[2], 0); z <= std::min(hi[2], n_[2] - 1); ++z)
      for (int y = std::max(lo[1], 0); y <= std::min(hi[1], n_[1] - 1); ++y)
        for (int x = std::max(lo[0], 0); x <= std::min(hi[0], n_[0] - 1); ++x) {
          if (!(x == lo[0] || x == hi[0] || y == lo[1] || y == hi[1] ||
                (nd_ == 3 && (z == lo[2] || z == hi[2]))))
            continue;
          const int c[3] = {x, y, z};
          const std::size_t cc = index(c);
          for (std::size_t q = start_[cc]; q < start_[cc + 1]; ++q) f(items_[q]);
        }
  }
  /// Smallest cell width: ring r covers at least the distance r times it.
  double width() const {
    double w = h_[0];
    for (int d = 1; d < nd_; ++d) w = std::min(w, h_[d]);
    return w;
  }
  int max_ring() const { return std::max({n_[0], n_[1], n_[2]}); }

 private:
  int nd_;
  double lo_[3] = {0, 0, 0}, h_[3] = {1, 1, 1};
  int n_[3] = {1, 1, 1};
  std::vector<std::size_t> start_, items_;
};

}  // namespace

std::vector<float> particle_density(const Particles& p, const MeshData& m,
                                    std::span<const float> tx, std::span<const float> ty,
                                    std::span<const float> tz) {
  const int np = p.num_ptcls();
  if (np < 1) return {};
  const bool three = m.ndimension == 3;
  const int nd = three ? 3 : 2;
  const std::size_t nt = tx.size();
  std::vector<double> g[3], t[3];
  for (auto& v : g) v.assign(std::size_t(np), 0.0);
  for (int i = 0; i < np; ++i) {
    const auto x = ptcl_position(m, p, i);
    for (int d = 0; d < nd; ++d) g[d][i] = x[d];
  }
  for (auto& v : t) v.assign(nt, 0.0);
  for (std::size_t i = 0; i < nt; ++i) {
    t[0][i] = tx[i];
    t[1][i] = ty[i];
    if (three) t[2][i] = tz[i];
  }
  const double* tc[3] = {t[0].data(), t[1].data(), t[2].data()};
  const double* gc[3] = {g[0].data(), g[1].data(), g[2].data()};
  const BucketGrid points(nd, nt, tc), ptcls(nd, std::size_t(np), gc);
  // exp(-r^2 / 2 sigma^2) is exactly 0 in double precision beyond this many sigma, so only
  // nearer particles are summed, in particle order, which gives the full sum.
  const double reach = std::sqrt(2.0 * 746.0);
  std::vector<float> dens(nt, 0.0f);
  for_static_blocks(nt, true, [&](std::size_t i) {
    // The three nearest other plotting points, distances formed in single precision.
    double d[3] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                   std::numeric_limits<double>::max()};
    const auto consider = [&](std::size_t j) {
      if (j == i) return;
      const float ax = tx[i] - tx[j], ay = ty[i] - ty[j];
      float s = ax * ax + ay * ay;
      if (three) {
        const float az = tz[i] - tz[j];
        s = s + az * az;
      }
      double v = double(s);
      for (int k = 0; k < 3; ++k)
        if (v < d[k]) std::swap(v, d[k]);
    };
    int k[3] = {0, 0, 0};
    for (int dd = 0; dd < nd; ++dd) k[dd] = points.clamp_cell(dd, tc[dd][i]);
    for (int r = 0; r <= points.max_ring(); ++r) {
      points.ring(k, r, consider);
      const double covered = r * points.width();
      if (d[2] < std::numeric_limits<double>::max() && covered * covered > d[2]) break;
    }
    const double sigma = (std::sqrt(d[0]) + std::sqrt(d[1]) + std::sqrt(d[2])) * 0.16667;
    const double cut = reach * sigma;
    std::vector<std::size_t> near;
    int kp[3] = {0, 0, 0};
    for (int dd = 0; dd < nd; ++dd) kp[dd] = ptcls.clamp_cell(dd, tc[dd][i]);
    const int rings = std::min(ptcls.max_ring(), int(std::ceil(cut / ptcls.width())) + 1);
    for (int r = 0; r <= rings; ++r) ptcls.ring(kp, r, [&](std::size_t q) { near.push_back(q); });
    std::sort(near.begin(), near.end());
    double sum = 0.0;
    for (std::size_t q : near) {
      double r2 = (tc[0][i] - gc[0][q]) * (tc[0][i] - gc[0][q]) +
                  (tc[1][i] - gc[1][q]) * (tc[1][i] - gc[1][q]);
      if (three) r2 += (tc[2][i] - gc[2][q]) * (tc[2][i] - gc[2][q]);
      sum += std::exp(-r2 / (2.0 * sigma * sigma));
    }
    dens[i] = float(three ? sum / (sigma * sigma * sigma) : sum / (sigma * sigma));
  });
  return dens;
}

ParticleDensity particle_density_hook(const Particles& p, const MeshData& m) {
  if (p.num_ptcls() < 1) return {};
  return [&p, &m](std::span<const float> x, std::span<const float> y, std::span<const float> z) {
    return particle_density(p, m, x, y, z);
  };
}

}  // namespace dorun
