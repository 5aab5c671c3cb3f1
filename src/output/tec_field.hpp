// SPDX-License-Identifier: GPL-2.0-or-later
// The Tecplot flow-field writer (TEC_BIN): one flow field of an initialised run, with a
// selectable set of variables, at the element nodes or on equally spaced plotting points,
// as one finite-element zone of linear cells in the binary or the text layout.
//
// Derived variables are computed element by element with the element derivative
// operators and made single-valued at shared nodes as the mass-weighted mean
// sum(w f) / sum(w) of the element values (w the element mass weight at the node): the
// gradients in the numbering of the differentiated component, vorticity, strain rate and
// lambda2 in the geometry numbering. Shared plotting points are merged so each distinct
// point is written once.
#pragma once

#include <array>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/owner_views.hpp"

namespace dorun {

struct InputFiles;
struct TecOutState;
struct UserVars;
struct FunctionStore;
struct RunState;
struct CachedFunc;
struct MeshData;
struct Operators;
struct SolverPrep;

/// Indices of the variable selections (TECP_VARS, 0-based).
enum TecpVar : int { kTecVel, kTecP, kTecVort, kTecDdx, kTecSr, kTecLambda2, kTecUsr, kTecPsi };

/// The density of the run's particles at the plotting points x, y (z on hexahedral meshes),
/// one value per point; empty when the run has no particles, whose density is then not
/// written. The particles' owner provides it.
using ParticleDensity = std::function<std::vector<float>(
    std::span<const float> x, std::span<const float> y, std::span<const float> z)>;

/// One call of the writer.
struct TecBinRequest {
  int field = 0;  ///< 0 the base flow, k >= 1 perturbation field k
  std::string file_name = "tec_out.plt";
  int interp_pts = -1;          ///< plotting points per edge; < 2: the element nodes
  bool numbered = false;        ///< insert "_" and the field's running number
  bool text = false;            ///< text layout (".dat" name rule) instead of binary
  std::string user_expression;  ///< text of the user variable; blank means "0.0"
  std::array<bool, 8> tecp_vars{true, true, true, false, false, false, false, false};
  ParticleDensity particle_density;  ///< with particles, their density as a variable
};

/// The field the file shows, in the field numberings (global unknowns of u, v, w, p, s).
struct TecFieldView {
  std::span<const double> ug, vg, wg, pg, sg;
  /// A perturbation field of wavenumber beta: its third-direction derivatives are beta
  /// times the imaginary twins (u and v ones only with swirl), taken at z = 0.
  bool perturbation = false;
  double beta = 0.0;
  std::span<const double> up_imag, vp_imag, wp_imag;
  bool w_imaginary = false;    ///< w shown is the imaginary part ("W_imaginary")
  bool subtract_pgrad = true;  ///< remove the imposed uniform pressure gradient from p
};

/// Everything the variables are computed from besides the field.
struct TecFieldContext {
  const MeshData& mesh;
  const Operators& ops;
  const SolverPrep& solver;
  bool axisymmetric = false;
  bool wvel_active = false;
  bool scalar_active = false;
  double t = 0.0, rkv = 0.0;
  double pgrad_x = 0.0, pgrad_y = 0.0, pgrad_z = 0.0;
};

/// One output variable as an element-local vector, named as the file names it.
struct TecElVar {
  std::string name;
  std::vector<double> el;
};

/// The file's variables in file order, coordinates first, as element-local vectors.
/// user_fn is the compiled user expression over the nineteen variables
/// "t x y z p rkv sr u v w dudx dudy dudz dvdx dvdy dvdz dwdx dwdy dwdz" (null unless
/// selected). The streamfunction is left out, with a message, when it cannot be found. No
/// variable at all (empty), with a refusal, when the user expression has no finite value
/// at a node.
std::vector<TecElVar> tec_field_variables(const TecFieldContext& ctx, const TecFieldView& field,
                                          const std::array<bool, 8>& vars, bool is3vectors,
                                          bool ispsi, const CachedFunc* user_fn, std::ostream& out);

/// The "Included variables:" line: the word of every selected group in file order (the
/// user expression's word given), without the line end.
std::string tec_included_variables(const std::array<bool, 8>& vars, bool particles, bool scalar,
                                   bool psi, std::string_view user_word);

/// Whether a file of this selection holds a variable besides the coordinates (psi: the
/// streamfunction can be written); when it would not, prints the refusal and gives false.
/// The writers ask before they number a name or open a file.
bool tec_selection_holds_a_variable(const std::array<bool, 8>& vars, bool particles, bool scalar,
                                    bool psi, std::ostream& out);

/// TEC_BIN: the base flow (field 0) or, once perturbation fields exist, perturbation
/// field req.field (lowered to the field count): its velocity (w as its imaginary part
/// without swirl), pressure and the derived variables, the third-direction derivatives from
/// the field's wavenumber and its imaginary twins. Prints its progress lines, writes the
/// file and returns whether it was written. Refusals (a negative field number, a field
/// without values, a user expression that does not parse, a name that cannot be written)
/// print why and write nothing.
bool tec_bin(const RunState& state, const MeshOps& mesh_ops, const FieldsRead& fields,
             FunctionStore& functions, const UserVars& usrvars, TecOutState& tec,
             const InputFiles& input_files, const TecBinRequest& req, std::ostream& out);

/// The newest level of perturbation field k (1-based) with the default selection (velocity,
/// pressure, vorticity, and the particles' density when particle_density is given) at the
/// element nodes, in a binary file of the given name, or with text in the text layout (a
/// final ".plt" of the name made ".dat"). Returns whether the file was written.
bool tec_bin_perturbation(const RunState& state, const MeshOps& mesh_ops, const FieldsRead& fields,
                          FunctionStore& functions, const UserVars& usrvars, TecOutState& tec,
                          const InputFiles& input_files, int k, const std::string& file_name,
                          const ParticleDensity& particle_density, std::ostream& out,
                          bool text = false);

}  // namespace dorun
