// SPDX-License-Identifier: GPL-2.0-or-later
// Point probes of SE/Fourier runs: the flow at a point (x, y, z) summed from the stored
// modes ("sample.dat", and "track_sample.dat" at every particle), the Fourier coefficients
// of the velocity at a point of the mesh ("samplef.dat") and the spanwise autocorrelation
// of each velocity component there from its mode energies ("autocorrf.dat").
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <iosfwd>
#include <span>
#include <string>

#include "core/owner_views.hpp"

namespace dorun {

struct RunState;
struct ElementLattice;
struct InputFiles;
struct MeshData;
struct Operators;
struct SeFourier;
class LatticeBasis;

/// Points given by their element (0-based) and parametric coordinates, each with an
/// identifier: the particles, as their owner lists them.
struct ParametricPoints {
  std::span<const int> elem;
  std::span<const double> xi1, xi2, xi3;
  std::span<const int> id;
};

/// The flow at one point of an SE/Fourier run. grad[i][j] = d u_i / d x_j (u, v, w by x, y,
/// z; plain derivatives also in axisymmetric runs, where z is the azimuth).
struct SefPointSample {
  double x = 0, y = 0, z = 0, u = 0, v = 0, w = 0, sr = 0, p = 0;
  std::array<std::array<double, 3>, 3> grad{};
};

/// ELEMENTAL_INTERP_SEF: the field at parametric point para (two coordinates) of element
/// modes vals (column k, nperel values at k * nperel, holds mode k; nm columns) and z: the
/// real part of mode 0 plus, for every mode k above it, 2 a cos(theta) + 2 b sin(theta)
/// with a, b the interpolated real and imaginary parts and theta = kappa_k (span - z).
double elemental_interp_sef(const MeshData& m, const Operators& ops, const SeFourier& sef,
                            std::span<const double> para, double z,
                            std::span<const std::complex<double>> vals, int nm);

/// ELEMENTAL_INTERP_SEF on mode columns in place: mode k of the element's nodal values
/// (lattice order) starts at vals + k * col_stride, omegas[k] is its wavenumber and span
/// the period. Allocation-free and reentrant, for the loops over particles.
double elemental_interp_sef(const ElementLattice& lat, std::span<const double> omegas, double span,
                            std::span<const double> para, double z,
                            const std::complex<double>* vals, std::size_t col_stride, int nm);

/// The same with the element's basis already at the point (basis.at(para)): several
/// fields at one point, as a particle's rates, then share the basis.
double elemental_interp_sef(const LatticeBasis& basis, std::span<const double> omegas, double span,
                            double z, const std::complex<double>* vals, std::size_t col_stride,
                            int nm);

/// The flow's principal strain rate at the sample (flow_strain_rate of order 3): in
/// axisymmetric runs with the azimuthal terms of the cylindrical tensor (1/r d/dtheta,
/// -w/r, +v/r, r = s.y), on the axis their limits for a field without azimuthal
/// dependence. Reads s.y, s.v, s.w and s.grad.
double sef_strain_rate(bool axisymmetric, const SefPointSample& s);

/// CALC_SAMPLED_POINT_INFO_SEF: the flow at parametric point para of element e (0-based)
/// and out-of-plane position z, from the newest velocity modes and the pressure modes:
/// x, y interpolated in the element, z as given, the velocity, its gradient (element
/// derivatives of each mode, i kappa for z), the largest eigenvalue of the strain-rate
/// tensor (with the cylindrical terms in axisymmetric runs) and the pressure. Reentrant.
SefPointSample calc_sampled_point_info_sef(const RunState& state, const MeshOps& mesh_ops,
                                           const SeFourier& sef, int e,
                                           std::span<const double> para, double z);

/// GET_SAMPLED_POINT_SEF: locates (x, y) in the mesh and appends t and the sample at
/// (x, y, z) to the table file_name; a point outside the mesh prints a warning and writes
/// nothing. Returns whether a row was written.
bool get_sampled_point_sef(const RunState& state, const MeshOps& mesh_ops, const SeFourier& sef,
                           const InputFiles& files, const std::string& file_name,
                           const std::array<double, 3>& point, std::ostream& out);

/// SAVE_PTCL_SAMPLE_DATA_SEF: one row per particle (t, the sample at the particle, its
/// identifier), the particles (pts, xi3 the out-of-plane position) evaluated in parallel.
/// Needs an initialised SE/Fourier run.
void save_ptcl_sample_data_sef(const RunState& state, const MeshOps& mesh_ops, const SeFourier& sef,
                               const InputFiles& files, const ParametricPoints& pts,
                               const std::string& file_name, std::ostream& out);

/// GET_SAMPLED_FOURIER_MODES: the real and imaginary parts of every stored mode of u, v
/// and w interpolated at (x, y), appended after t, x and y to the table file_name.
void get_sampled_fourier_modes(const RunState& state, const MeshData& mesh, const SeFourier& sef,
                               const InputFiles& files, const std::string& file_name, double x,
                               double y, std::ostream& out);

/// GET_SAMPLED_AUTOCORRELATION_SE_FOURIER: at (x, y), the autocorrelation along the span
/// of each velocity component about its spanwise mean, sum_k |c_k|^2 cos(2 pi k j / L) /
/// sum_k |c_k|^2 over the modes k >= 1, at the separations span j / L (j = 0 .. L - 1)
/// and the full span; L + 1 rows appended to the table file_name. A component without
/// fluctuation at the point gets zeros.
void get_sampled_autocorrelation_se_fourier(const RunState& state, const MeshData& mesh,
                                            const SeFourier& sef, const InputFiles& files,
                                            const std::string& file_name, double x, double y,
                                            std::ostream& out);

}  // namespace dorun
