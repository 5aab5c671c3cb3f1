// SPDX-License-Identifier: GPL-2.0-or-later
// Norms, energies and domain integrals of SE/Fourier runs: the energy of every stored
// Fourier mode ("energyf.dat"), the squared L2 norm and the integral of a user expression
// over the three-dimensional domain (mesh times span) from the values on the planes, and
// the integral of an expression of each mode's coefficient moduli ("integralf.dat").
#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/owner_views.hpp"

namespace dorun {

struct UserVars;
struct FunctionStore;
struct InputFiles;
struct ModeArray;
struct RunState;
struct SeFourier;
class PlaneTransform;
class CompiledIntegrand;

/// The stored modes of f on the L planes of the transform fft: plane p of row j at
/// p * fft.rows() + j. The rows are f's unknowns, or with to_field those of another
/// numbering (the geometry nodes) mapped to f's unknowns.
void sef_modes_to_planes(const SeFourier& sef, const RunState& st, const PlaneTransform& fft,
                         const ModeArray& f, std::span<const int> to_field,
                         std::vector<double>& planes);

/// Column label of mode number m: "k" and m in at least three digits (k000, k012, k123).
std::string sef_mode_label(int m);

/// For every stored mode, the mesh integral (no span, radius or conjugate factor) of
/// |u_k|^2 + |v_k|^2 + |w_k|^2 of the newest coefficients. Needs an initialised
/// SE/Fourier run.
std::vector<double> sef_mode_energies(const RunState& state, const MeshOps& mesh_ops,
                                      const SeFourier& sef);

/// SE_FOUR_MODE_ENERGIES: appends t and every mode's energy to the table file_name
/// (columns E_k000 ..).
void se_four_mode_energies(const RunState& state, const MeshOps& mesh_ops, const SeFourier& sef,
                           const InputFiles& files, std::string_view file_name, std::ostream& out);

/// The integral of u^2 + v^2 + w^2 over the mesh times the span (r-weighted in
/// axisymmetric runs, where the span is the azimuthal range), from the velocity on the
/// planes. With L > 2 K planes for the K highest stored mode this is exactly the span
/// times the mesh integral of Re(c_0)^2 + 2 sum_k |c_k|^2 of every component.
double sef_l2_norm(const RunState& state, const MeshOps& mesh_ops, const SeFourier& sef);

/// The domain integral of a compiled integrand in an SE/Fourier run: the velocity, its
/// nine derivatives (mass-averaged in-plane ones, i kappa for z) and the scalar are formed
/// mode by mode and taken to the planes, the integrand is evaluated at every node of
/// every plane (z the plane's position, p from the pressure modes, sr the principal strain
/// rate of the gradient, cylindrical in axisymmetric runs) and its mean over the planes,
/// times the span (and r), is summed with the element weights. No value when the
/// evaluation fails somewhere (the "Error!" line printed).
std::optional<double> sef_domain_integral(const RunState& state, const MeshOps& mesh_ops,
                                          const SeFourier& sef, const CompiledIntegrand& fn,
                                          std::ostream& out);

/// EVALUATE_INTEGRAL_EACH_FOURIER_MODE: integrates the expression for every stored mode
/// with u, v, w, their derivatives, p and s set to the moduli of that mode's coefficients
/// (z the position of plane k), over the mesh times the span (r-weighted in axisymmetric
/// runs), and appends t and the M integrals to the table file_name. An expression in sr,
/// which no single mode has, is refused.
void evaluate_integral_each_fourier_mode(const RunState& state, const MeshOps& mesh_ops,
                                         const SeFourier& sef, FunctionStore& functions,
                                         const UserVars& usrvars, const InputFiles& files,
                                         std::string_view file_name, std::string_view expression,
                                         std::ostream& out);

}  // namespace dorun
