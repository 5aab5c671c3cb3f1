// SPDX-License-Identifier: GPL-2.0-or-later
// Derivatives of the mode coefficients of an SE/Fourier field, mode by mode: the in-plane
// derivatives d/dx and d/dy as mass-weighted means at each unknown of the element
// derivatives of the mode (a node inside one element takes that element's derivative, a
// shared node the mean of its elements' weighted by their mass), and the out-of-plane
// derivative d/dz = i kappa_k times mode k (kappa_k = k 2 pi / span; the azimuthal
// derivative in axisymmetric runs, with no radius factor). Used by the nonlinear term,
// the domain integrals and the plots of SE/Fourier runs.
#pragma once

#include <complex>
#include <span>
#include <vector>

namespace dorun {

struct MeshData;
struct ModeArray;
struct Operators;
struct SolverPrep;

/// One numbering of an SE/Fourier run as the derivative helpers read it.
struct SefFieldView {
  int n = 0;                       ///< unknowns of the numbering
  std::span<const int> gnum;       ///< element-local node -> unknown
  std::span<const double> inv_mg;  ///< inverse assembled mass of the numbering
};

/// The view of numbering var (0 u, 1 v, 2 w, 3 s) of an initialised run.
SefFieldView sef_field_view(const MeshData& m, const SolverPrep& sp, int var);

struct SpatialDerivs;

/// Per-thread element buffers of the gradient helpers (nperel values each, sized on use).
struct SefGradientWork {
  std::vector<std::complex<double>> vals, dx, dy;
  SefGradientWork() = default;
  explicit SefGradientWork(int nperel) : vals(nperel), dx(nperel), dy(nperel) {}
};

/// In-plane derivatives of one mode held in a numbering of mode.size() unknowns: gnum maps
/// element-local node i of element e (entry i + e * nperel) to its unknown, we holds the
/// element mass weights in the same order and inv_mg the inverse of their sums per
/// unknown. dx and dy (mode.size() values each) are overwritten.
void sef_mode_grad_xy(const SpatialDerivs& sd, std::span<const double> we,
                      std::span<const int> gnum, std::span<const double> inv_mg,
                      std::span<const std::complex<double>> mode,
                      std::span<std::complex<double>> dx, std::span<std::complex<double>> dy,
                      SefGradientWork& work);

/// The same mass-weighted in-plane derivatives of real values (one plane of a field on
/// the planes of the nonlinear term): equal to sef_mode_grad_xy applied to the modes and
/// transformed, to round-off.
void sef_plane_grad_xy(const SpatialDerivs& sd, std::span<const double> we,
                       std::span<const int> gnum, std::span<const double> inv_mg,
                       std::span<const double> plane, std::span<double> dx, std::span<double> dy);

/// Marks in first (gnum.size() entries) each entry of gnum that is the first, in entry
/// order, to name its unknown; true when gnum names every unknown of 0 .. n - 1 and no
/// other (then sums built with these marks need no zeroing), false (and first cleared)
/// otherwise.
bool sef_first_entries(std::span<const int> gnum, int n, std::vector<unsigned char>& first);

/// The marks of sef_first_entries of one numbering, made once for the numbering they were
/// made from (its storage, its length and its count of unknowns) and kept for the steps
/// after. The numberings change only at an init, which empties them.
struct FirstEntryMarks {
  std::vector<unsigned char> marks;
  bool complete = false;  ///< the numbering names every unknown once at least
  const int* source = nullptr;
  std::size_t source_size = 0;
  int unknowns = -1;
  /// Makes the marks of gnum over n unknowns unless they are held; whether gnum names
  /// every unknown (sef_first_entries's value).
  bool make_for(std::span<const int> gnum, int n);
};

/// The sums behind sef_plane_grad_xy, before their scaling by the inverse assembled mass,
/// of nf (1 to 3) fields of one numbering on one plane: sx[f], sy[f] receive them for the
/// values planes[f]. The elements are swept once for all the fields. first: the marks of
/// sef_first_entries (the sums are then written, not added, where they start), or null
/// when the sums have been zeroed.
void sef_plane_grad_sums(const SpatialDerivs& sd, std::span<const double> we,
                         std::span<const int> gnum, const unsigned char* first, int nf,
                         const double* const* planes, double* const* sx, double* const* sy);

/// Mode k of a field (in, fv.n coefficients): dx and dy receive its mass-averaged in-plane
/// derivatives and, when not null, dz its out-of-plane derivative (fv.n values each). Safe
/// to call from several threads with their own work and outputs.
void sef_mode_gradient(const Operators& ops, const SefFieldView& fv, int k,
                       const std::complex<double>* in, std::complex<double>* dx,
                       std::complex<double>* dy, std::complex<double>* dz, SefGradientWork& work);

/// Every stored mode of f: dx, dy and dz are created with f's shape and filled as by
/// sef_mode_gradient, the modes shared out over the threads (static schedule, each mode
/// whole on one thread, so the values do not depend on the thread count).
void sef_mode_gradients(const MeshData& m, const Operators& ops, const SefFieldView& fv,
                        const ModeArray& f, ModeArray& dx, ModeArray& dy, ModeArray& dz);

}  // namespace dorun
