// SPDX-License-Identifier: GPL-2.0-or-later
// The squared L2 norm of the velocity and domain integrals of user expressions over a
// two- or three-dimensional mesh, appended to text tables ("l2norm.dat", "integral.dat").
#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <string_view>

#include "core/owner_views.hpp"

namespace dorun {

struct UserVars;
struct RunState;
struct CachedFunc;
struct FunctionStore;
struct InputFiles;
struct MeshData;

/// The sum over the elements, in order, of each element's sum of we times the value at
/// the geometry node of each of its nodes (per_node holds one value per geometry node): a
/// node shared by several elements counts once for each with that element's weight.
double node_quadrature(const MeshData& m, std::span<const double> we,
                       std::span<const double> per_node);

/// The integral of u^2 + v^2 + w^2 of the newest level of a field over the domain: over the
/// area of a planar mesh, the volume of a hexahedral one, the body of revolution (2 pi r)
/// of an axisymmetric one. The field is the base flow (w with swirl or on a hexahedral
/// mesh) or, for 1 <= field <= nfloq_modes, perturbation field `field` (both parts of
/// every component: the first set, with the imaginary part of w, and with swirl the
/// second). No square root is taken. Needs an initialised run that is not SE/Fourier.
double l2_norm_2d(const RunState& state, const MeshOps& mesh_ops, const FieldsRead& fields,
                  int field = 0);

/// WRITE_L2NORM: appends t and the squared norm of field `field` (l2_norm_2d; in
/// SE/Fourier runs always the SE/Fourier velocity) to the table file_name and names the
/// value on the console.
void write_l2norm(const RunState& state, const MeshOps& mesh_ops, const FieldsRead& fields,
                  const InputFiles& files, std::string_view file_name, int field,
                  std::ostream& out);

/// The variables an integrand may use, in the order their values are handed over.
inline constexpr std::string_view integral_variable_list =
    "t x y z p rkv sr u v w dudx dudy dudz dvdx dvdy dvdz dwdx dwdy dwdz s";

/// Slots of the integrand's variables, in the order of integral_variable_list.
namespace islot {
enum : int {
  t,
  x,
  y,
  z,
  p,
  rkv,
  sr,
  u,
  v,
  w,
  dudx,
  dudy,
  dudz,
  dvdx,
  dvdy,
  dvdz,
  dwdx,
  dwdy,
  dwdz,
  s,
  count
};
}  // namespace islot

/// A compiled integrand, released when its owner goes.
class CompiledIntegrand {
 public:
  CompiledIntegrand(FunctionStore& store, int handle) : store_(&store), handle_(handle) {}
  CompiledIntegrand(CompiledIntegrand&& o) noexcept : store_(o.store_), handle_(o.handle_) {
    o.handle_ = 0;
  }
  CompiledIntegrand& operator=(CompiledIntegrand&&) = delete;
  ~CompiledIntegrand();
  int handle() const { return handle_; }
  const CachedFunc& code() const;

 private:
  FunctionStore* store_;
  int handle_;
};

/// Substitutes the user variables into the expression and compiles it over
/// integral_variable_list, echoing it ("Parsed function ... for integration."). A blank
/// expression or one that does not compile gets an "Error!" line and no value.
std::optional<CompiledIntegrand> compile_integrand(FunctionStore& functions,
                                                   const UserVars& usrvars,
                                                   std::string_view expression, std::ostream& out);

/// Fills the sr slot of np points whose values lie variable by variable (np values per
/// variable, in slot order) with the flow's principal strain rate (flow_strain_rate) from
/// the nine gradient slots, taken as an n x n gradient (n = 2: the in-plane one), in an
/// axisymmetric run with the cylindrical terms of the y (radius), v and w slots.
void integrand_strain_rates(std::span<double> vals, int np, int n, bool axisymmetric);

/// The integrand at f.size() points whose values lie variable by variable (f.size()
/// values per variable, in slot order); on a failed evaluation prints the "Error!" line
/// naming element e (0-based) and returns false.
bool evaluate_integrand(const CompiledIntegrand& fn, std::span<const double> vals,
                        std::span<double> f, int e, std::ostream& out);

/// The integral over the domain (2 pi r weighted in axisymmetric runs) of the expression,
/// evaluated at every node of every element with that element's own derivatives, for the
/// base flow or, for 1 <= field <= nfloq_modes, perturbation field `field` (u, v, p, s
/// and w of its first component set: the imaginary part of w, with its x and y
/// derivatives; sr from the in-plane gradients of a field without w, else from all nine);
/// in SE/Fourier runs sef_domain_integral, whatever the field. User variables are
/// substituted first. A blank expression, one that does not compile, or whose evaluation fails at
/// some node (a division by zero, a root of a negative number, ...), gets an "Error!" line and no
/// value.
std::optional<double> domain_integral_2d(const RunState& state, const MeshOps& mesh_ops,
                                         const FieldsRead& fields, FunctionStore& functions,
                                         const UserVars& usrvars, std::string_view expression,
                                         int field, std::ostream& out);

/// EVALUATE_INTEGRAL: echoes the expression, integrates it over field `field`
/// (domain_integral_2d) and appends t and the integral to the table file_name; nothing is
/// written when the integral fails.
void evaluate_integral(const RunState& state, const MeshOps& mesh_ops, const FieldsRead& fields,
                       FunctionStore& functions, const UserVars& usrvars, const InputFiles& files,
                       std::string_view file_name, std::string_view expression, int field,
                       std::ostream& out);

}  // namespace dorun
