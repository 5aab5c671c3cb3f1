// The squared L2 norm of the velocity and domain integrals of user expressions over a
// two- or three-dimensional mesh, appended to text tables ("l2norm.dat", "integral.dat").
#pragma once

#include <iosfwd>
#include <optional>
#include <string_view>

namespace dorun {

struct Run;

/// The integral of u^2 + v^2 (+ w^2 with swirl or on a hexahedral mesh) of the newest
/// base-flow level over the domain: over the area of a planar mesh, the volume of a
/// hexahedral one, the body of revolution (2 pi r) of an axisymmetric one. No square root
/// is taken. Needs an initialised run that is not SE/Fourier.
double l2_norm_2d(const Run& run);

/// WRITE_L2NORM for the base flow: appends t and the squared norm to the table file_name
/// and names the value on the console.
void write_l2norm(const Run& run, std::string_view file_name, std::ostream& out);

/// The variables an integrand may use, in the order their values are handed over.
inline constexpr std::string_view integral_variable_list =
    "t x y z p rkv sr u v w dudx dudy dudz dvdx dvdy dvdz dwdx dwdy dwdz s";

/// The integral over the domain (2 pi r weighted in axisymmetric runs) of the expression,
/// evaluated at every node of every element with that element's own derivatives, for the
/// base flow. User variables are substituted first. A blank expression, one that does not compile,
/// or whose evaluation fails at some node (a division by zero, a root of a negative
/// number, ...), gets an "Error!" line and no value.
std::optional<double> domain_integral_2d(Run& run, std::string_view expression, std::ostream& out);

/// EVALUATE_INTEGRAL for the base flow: echoes the expression, integrates it and appends t
/// and the integral to the table file_name; nothing is written when the integral fails.
void evaluate_integral(Run& run, std::string_view file_name, std::string_view expression,
                       std::ostream& out);

}  // namespace dorun
