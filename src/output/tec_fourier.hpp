// SPDX-License-Identifier: GPL-2.0-or-later
// Tecplot output of an SE/Fourier run (TEC_FOURIER): the newest modes summed as Fourier
// series at a chosen number of output planes over the span, each plane a copy of the
// two-dimensional mesh, written as one zone of bricks that extrude the element
// sub-quadrilaterals from plane to plane.
//
// The quantities linear in the velocity (velocity, vorticity, velocity gradients) are
// formed mode by mode: in-plane derivatives by the element operators (sef_mode_gradients.hpp),
// the out-of-plane one as i k times the mode. The nonlinear ones (strain rate, lambda2, a
// user expression) are formed at the nodes of the transform planes and taken back to
// mode coefficients by the forward transform. Every quantity is held as the coefficients
// c_0 .. c_{S/2} of the wavenumbers 0 .. S/2 (S transform planes) per geometry node; the
// negative wavenumbers carry the conjugates. In axisymmetric runs the span is the azimuth,
// the coordinates are turned into a body of revolution and, unless cylindrical components
// are asked for, the radial and azimuthal velocities into Cartesian ones.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "core/owner_views.hpp"
#include "fourier/sef_fft.hpp"

namespace dorun {

struct InputFiles;
struct TecOutState;
struct UserVars;
struct SeFourier;
struct RunState;
struct ElemNumMap;
struct FunctionStore;

/// One call of the writer, as the `tecp` command passes it.
struct TecFourierRequest {
  std::string file_name = "tec_out.plt";
  int nplanes = 4;              ///< output plane intervals over the span (at least 1)
  bool numbered = false;        ///< insert "_" and the running number
  bool text = false;            ///< text layout (".dat" name rule) instead of binary
  bool cylindrical = true;      ///< axisymmetric runs: radial and azimuthal velocity kept
  int mode = -1;                ///< < 0 every mode, 0 the mean alone, m >= 1 wavenumber m alone
  bool keep_zero_mode = true;   ///< false: the mean is taken out of the synthesised fields
  std::string user_expression;  ///< text of the user variable; blank means "0.0"
  /// 1 vel, 2 p, 3 vort, 4 ddx, 5 sr, 6 lambda2, 7 user expression, 8 psi (not written).
  std::array<bool, 8> tecp_vars{true, true, true, false, false, false, false, false};
};

/// Writes the file of the run's newest SE/Fourier fields; prints its progress lines and
/// returns whether the file was written. Refusals (no output plane, a user expression that
/// does not compile, a name that cannot be written, more nodes than a file can number)
/// print why and write nothing.
bool tec_fourier(const RunState& state, const MeshOps& mesh_ops, const SeFourier& sef,
                 FunctionStore& functions, const UserVars& usrvars, TecOutState& tec,
                 const InputFiles& input_files, const TecFourierRequest& req, std::ostream& out);

/// Corner numbers (from 1) of the bricks: for every element, sub-quadrilateral (p, q) and
/// layer r = 0 .. nplanes - 1 (innermost), the corners (p,q), (p,q+1), (p+1,q+1), (p+1,q)
/// on output plane r and then on plane r + 1, or on plane 0 for the last layer of a full
/// circle. Geometry node g on plane k is output node k * nglobal_x + g + 1.
std::vector<std::int32_t> tec_fourier_connectivity(const ElemNumMap& map,
                                                   std::span<const int> global_number,
                                                   int nglobal_x, int nplanes, bool iscircle);

/// Mode coefficients of the output quantities: slots * nodes values per quantity, slot h
/// (wavenumber h, 0 .. S/2) of geometry node g at h * nodes + g. Only the selected
/// quantities are filled.
struct TecFourierCoefs {
  int nodes = 0, slots = 0;
  std::vector<Complex> u, v, w;
  std::array<std::vector<Complex>, 3> vort;
  /// du/dx, du/dy, du/dz, dv/dx, .. dw/dz.
  std::array<std::vector<Complex>, 9> grad;
  std::vector<Complex> sr, lambda2, usr;
};

/// Builds the coefficients of the selection from the newest modes (user_handle: the
/// compiled user expression, evaluated when tecp_vars[6] is set). Lines of a failing
/// eigen-solver go to out.
void tec_fourier_coefs(const RunState& state, const MeshOps& mesh_ops, const SeFourier& sef,
                       const FunctionStore& functions, const std::array<bool, 8>& tecp_vars,
                       int user_handle, TecFourierCoefs& c, std::ostream& out);

}  // namespace dorun
