// SPDX-License-Identifier: GPL-2.0-or-later
// Help texts of the commands that evaluate a running computation and write the results to
// text files: forces and moments, flow rates and fluxes, norms, integrals, extrema, samples.
#include "app/help_texts.hpp"

namespace dorun {
namespace {

constexpr HelpLine kAutocorrf[] = {
    {2,
     "AUTOCORRF [-f <filename>] -x <x> <y>: Return the autocorrelation of each SE/Fourier velocity "
     "component at a point."},
    {4,
     "This command writes the time (t), the supplied spatial coordinates and the autocorrelation "
     "of each"},
    {4, "velocity component along the span at a physical point on the mesh."},
    {4,
     "Unlike the MONITOR command, AUTOCORRF interpolates the flow quantities to the requested "
     "location"},
};

// The end of the note that `autocorrf` and `samplef` share after naming themselves.
constexpr HelpLine kInterpolationNoteEnd[] = {
    {4,
     "instead of giving the values at the nearest mesh node. The points are calculated and written "
     "to"},
    {4, "the file at the moment the command is called. The command can only be called after"},
    {4, "INIT."},
};

constexpr HelpLine kAutocorrfTail[] = {
    {4,
     "Given the discrete Fourier transform Fu of the spanwise variation of a velocity component, "
     "with its"},
    {4,
     "spanwise mean left out, the autocorrelation is the inverse discrete Fourier transform of the "
     "product"},
    {4, "of Fu and its complex conjugate, normalised to 1 at zero separation."},
    {4, "The following options are available:"},
    {8, "-f <filename>"},
    {14,
     "A file name <filename> (including extension) to save the flow values to. If omitted, the"},
    {14, "default file name is \"autocorrf.dat\"."},
    {8, "-x <x> <y>"},
    {14,
     "The (x,y) coordinates of a point in the computational domain at which the autocorrelation "
     "is"},
    {14, "to be determined; without this option no autocorrelation is taken."},
};

constexpr HelpLine kEnergyf[] = {
    {2,
     "ENERGYF [-f <filename>]: Compute norms of energy in each Fourier mode in an SE/Fourier 3D "
     "simulation."},
    {4,
     "The energy norm in each Fourier mode (the integral over the computational domain of the sum "
     "of the"},
    {4,
     "squared moduli of the mode's u, v and w coefficients) of a 3D spectral-element/Fourier "
     "computation"},
    {4,
     "is calculated and written to the default file \"energyf.dat\" or, if given, to the optional "
     "file \"<filename>\"."},
    {4, "It is the plain integral over the mesh: unlike INT and INTF it carries neither the span"},
    {4, "nor, in an axisymmetric run, the weight r."},
};

// What an axisymmetric run integrates over, for the commands that integrate over the domain.
constexpr HelpLine kVolumeWeight[] = {
    {4, "In an axisymmetric run the domain is the body of revolution: every point carries the"},
    {4, "weight 2 pi r (r = y), so \"int -u 1\" is its volume, pi (R2^2 - R1^2) L for the gap"},
    {4, "between cylinders of radii R1 and R2 over the axial length L (in an SE/Fourier run the"},
    {4, "weight is r times the azimuthal span). A planar integral is per unit depth."},
};

// The same for the commands that integrate over a boundary.
constexpr HelpLine kSurfaceWeight[] = {
    {4, "In an axisymmetric run a boundary is a surface of revolution: every point of it carries"},
    {4, "the weight 2 pi r (r = y; r times the azimuthal span in an SE/Fourier run). A planar"},
    {4, "run gives values per unit depth."},
};

// The strain rate sr of the expressions, sample, getminmax -e and tecp -v sr.
constexpr HelpLine kStrainRateNote[] = {
    {4, "The strain rate is the largest eigenvalue of the flow's rate-of-strain tensor"},
    {4, "(grad u + grad u^T)/2: of the in-plane gradients in a two-dimensional run without w, of"},
    {4,
     "the 3 x 3 tensor with w and in three dimensions. In axisymmetric runs it is the tensor of"},
    {4, "the cylindrical frame, with the hoop rate v/r and the -w/r of the r-theta shear (and the"},
    {4, "(1/r) d/dtheta terms of an SE/Fourier run), so that a solid-body rotation has none."},
};

constexpr HelpLine kFlowrate[] = {
    {2, "FLOWRATE [<filename>]: Output flow rate through each boundary."},
    {4,
     "The flow rate through each boundary is calculated and written to the file \"<filename>\". "
     "When no"},
    {4, "<filename> is given, the flow rates go to the default file \"flowrate.dat\"."},
    {4, "The flow rate is the integral of the velocity along the normal pointing out of the"},
    {4, "domain: flow leaving through a boundary counts positive, flow entering it negative."},
};

constexpr HelpLine kFlux[] = {
    {2, "FLUX [-s] [-vel] [-f <filename>]: Output the flux through each boundary."},
    {4,
     "The flux through each boundary is the integral along that boundary of the dot product of "
     "the"},
    {4, "gradient of the chosen field with the outward normal vector: it is positive where the"},
    {4, "field increases towards the boundary, and the diffusive flux of the scalar out of the"},
    {4, "domain is minus the diffusivity times it (the diffusivity is not in the value written)."},
    {4,
     "For now, only fluxes of the scalar field are provided. Fluxes of the velocity field may "
     "follow,"},
    {4,
     "and users would then give \"-s\" or \"-vel\" to have the flux of the scalar or of the "
     "velocity"},
    {4, "field."},
    {4,
     "By default the fluxes are written to the file \"flux_scalar.dat\"; the \"-f\" option gives "
     "another"},
    {4, "file name."},
    {4,
     "The command also calculates the integrated absolute value of the flux through each "
     "boundary,"},
    {4, "written as a second set of data columns after the flux columns."},
};

constexpr HelpLine kForces[] = {
    {2, "FORCES <boundary> [<filename>]: Calculate global forces imparted on boundary <boundary>."},
    {4,
     "The global forces imparted on the boundary numbered <boundary> in the \"dorun.cfg\" file "
     "are"},
    {4,
     "calculated and written to the file <filename> (default \"forces.dat\"), which is appended to "
     "if it"},
    {4, "already exists. When no boundary number is given, nothing is calculated or written."},
    {4, "Each row holds the time, then for x and y (and z on a hexahedral mesh) the pressure part"},
    {4, "(the integral of p n), the viscous part and their sum of the force of the fluid on the"},
    {4, "boundary, per unit density. In an axisymmetric run only the axial (x) force is computed:"},
    {4, "the radial (y) columns hold 0, since the radial force on a body of revolution vanishes"},
    {4, "by symmetry."},
};

constexpr HelpLine kGetminmax[] = {
    {2, "GETMINMAX [-f <filename> -k <field> -p <function> -c <cutoff> -x <level> <tol> -e]:"},
    {2, "Find location and values of minima and maxima of a user-specified scalar field."},
    {4,
     "The user gives a function <function>, written with the same mathematical functions as are"},
    {4,
     "available during configuration, and the positions (x,y,z) and values of this scalar "
     "function"},
    {4, "throughout the computational domain are returned. Available variables are:"},
    {8, "t, x, y, z, u, v, w, p, RKV, dudx, dudy, dudz, dvdx, dvdy, dvdz,"},
    {8, "dwdx, dwdy, dwdz, sr, and any user-specified variables defined during configuration."},
    {4, "Local minima and maxima are located where the gradient of the scalar field is zero."},
    {4, "The function is evaluated at the nodes of each element, averaged where elements meet,"},
    {4, "and the extrema and their values are those of the polynomial through these nodal values"},
    {4, "(the function's interpolant), not of the function of the interpolated flow: between the"},
    {4, "nodes the two differ by the interpolation error, so that a function that cannot be"},
    {4, "negative may have a minimum a little below zero (u^2+v^2 at the vortex centre of"},
    {4, "examples/cavity: about -2e-7). SAMPLE gives the flow itself at a point."},
    {4,
     "The values of all variables are taken at the current time, and the minima and maxima found "
     "are"},
    {4,
     "written to the default file \"minmax.dat\" or to the file <filename> that the user gives."},
    {4, "The following options are available:"},
    {8, "-f <filename>"},
    {14,
     "A file name <filename> (including extension) to write the minima and maxima to. If omitted,"},
    {14, "the default file name is \"minmax.dat\"."},
    {8, "-k <field>"},
    {14,
     "An integer perturbation field number (1, 2, ... up to \"Nfloq_modes\", when Floquet analysis "
     "is"},
    {14,
     "active) in which to search for maxima and minima. The default, \"<field> = 0\", corresponds "
     "to"},
    {14, "the base flow."},
    {14, "A number above the last field takes the last one, with a note; a negative number, or"},
    {14,
     "any field in a run without perturbation fields (SE/Fourier runs among them), is refused."},
    {8, "-p <function>"},
    {14,
     "The user-specified function given to the search. If omitted, the default is the vorticity "
     "in"},
    {14, "the x-y plane, \"dvdx-dudy\"."},
    {8, "-c <cutoff>"},
    {14,
     "A cutoff for the square of the magnitude of curvature at turning points, below which "
     "turning"},
    {14,
     "points are ignored. The squared curvature magnitude of every turning point located is "
     "printed"},
    {14,
     "on the screen, so that users can \"tune\" the identification to isolate only the minima and"},
    {14, "maxima they want. The default is"},
    {14, "\"|curvature|^2 = 0.0\"."},
    {8, "-x <level> <tol>"},
    {14, "A cutoff on the value of the scalar field:"},
    {14, "any turning point whose value lies between <level>-<tol> and <level>+<tol>"},
    {14, "is ignored."},
    {14, "The defaults are <level> = 0.0 and <tol> = 0.0,"},
    {14, "so that no turning point is ignored for its value."},
    {8, "-e"},
    {14,
     "When given, the strain rate (the largest eigenvalue of the rate-of-strain tensor) is "
     "computed"},
    {14, "at the points found and written as well (see below)."},
};

// The first variables of `int` and `intf`; `getminmax` offers those of `int` but the scalar.
constexpr HelpLine kFirstVariables[] = {
    {8, "t, x, y, z, u, v, w, p, RKV, dudx, dudy, dudz, dvdx, dvdy, dvdz,"},
};

constexpr HelpLine kIntegralVariables[] = {
    {8, "dwdx, dwdy, dwdz, sr, s, and any user-specified variables defined during configuration."},
    {4,
     "The values of all variables are taken at the current time; sr is the strain rate (below)."},
};

// Those of `intf`: the strain rate, which no single mode has, is not among them.
constexpr HelpLine kModeIntegralVariables[] = {
    {8, "dwdx, dwdy, dwdz, s, and any user-specified variables defined during configuration."},
    {4, "The values of all variables are taken at the current time."},
};

constexpr HelpLine kOptionsFollow[] = {
    {4, "The following options are available:"},
};

constexpr HelpLine kIntHead[] = {
    {2,
     "INT [-f <filename> -k <field> -u <function>]: Integrates a user-specified function over the "
     "computational domain."},
    {4,
     "The user gives a function <function>, written with the same mathematical functions as are"},
    {4, "available during configuration, and the value of the function is integrated over the"},
    {4, "computational domain. Available variables are:"},
};

constexpr HelpLine kIntOptions[] = {
    {8, "-k <field>"},
    {14,
     "An integer perturbation field number (1, 2, ... up to \"Nfloq_modes\", when Floquet analysis "
     "is"},
    {14,
     "active) on which to calculate the integral. The default, \"<field> = 0\", corresponds to "
     "the"},
    {14, "base flow."},
    {14, "The variables of a perturbation field are those of its first component set: u, v, p,"},
    {14, "s and the imaginary part of w. With swirl its second set (the imaginary parts of u, v,"},
    {14,
     "p, s and the real part of w) is not read, so \"u^2+v^2+w^2\" gives the first set's share"},
    {14, "of the energy only; \"L2 -k <field>\" counts both sets."},
    {14, "A number above the last field takes the last one, with a note; a negative number, or"},
    {14,
     "any field in a run without perturbation fields (SE/Fourier runs among them), is refused."},
    {8, "-f <filename>"},
    {14,
     "A file name <filename> (including extension) to write the computed integral to. If the "
     "\"-f\""},
    {14, "option is not given, the default \"integral.dat\" is used."},
};

constexpr HelpLine kIntfHead[] = {
    {2,
     "INTF [-f <filename> -u <function>]: Integrates a user-specified function over Fourier modes "
     "in an SE-F 3D computation."},
    {4,
     "The user gives a function <function>, written with the same mathematical functions as are"},
    {4,
     "available during configuration, and the value of the function is integrated separately on "
     "each"},
    {4,
     "mode of a spectral element-Fourier 3D computation, with output similar to that of the "
     "\"energyf\" command."},
    {4,
     "Each flow variable is the modulus of the mode's coefficient; sr, which no single mode has, "
     "is"},
    {4, "refused. Available variables are:"},
};

constexpr HelpLine kIntfOptions[] = {
    {8, "-f <filename>"},
    {14,
     "A file name <filename> (including extension) to write the computed integral to. If the "
     "\"-f\""},
    {14, "option is not given, the default \"integralf.dat\" is used."},
};

constexpr HelpLine kIntegrand[] = {
    {8, "-u <function>"},
    {14, "The function to be integrated. The default is <function> = '0'."},
};

constexpr HelpLine kL2[] = {
    {2, "L2 [-f <filename> -k <field>]: Compute L_2 norm (integral of ||u||^2 throughout domain)."},
    {4,
     "An L_2 norm is computed by integrating the square of the magnitude of velocity in physical "
     "space"},
    {4,
     "over the entire computational domain, consistent with the definition in \"Spectral/hp "
     "Element"},
    {4,
     "Methods for Computational Fluid Dynamics\" (Oxford University Press, 2005). The integrand is "
     "thus defined as"},
    {0, ""},
    {36, "||u||^2 = u^2 + v^2 + w^2."},
    {0, ""},
};

constexpr HelpLine kL2Options[] = {
    {4, "The following options are available:"},
    {8, "-k <field>"},
    {14,
     "An integer perturbation field number (1, 2, ... up to \"Nfloq_modes\", when Floquet analysis "
     "is"},
    {14,
     "active) on which to calculate the L_2 norm. The default, \"<field> = 0\", corresponds to "
     "the"},
    {14, "base flow."},
    {14, "A number above the last field takes the last one, with a note; a negative number, or"},
    {14,
     "any field in a run without perturbation fields (SE/Fourier runs among them), is refused."},
    {8, "-f <filename>"},
    {14,
     "A file name <filename> (including extension) to write the L_2 norm to. If the \"-f\" option "
     "is"},
    {14, "not given, the default \"l2norm.dat\" is used."},
};

constexpr HelpLine kMoments[] = {
    {2, "MOMENTS [-f <filename> -x <x> <y> -b <bndry_num>]: Calc. moments about a boundary."},
    {4, "This command calculates the moments about a boundary with respect to a specified origin."},
    {4,
     "The moments come from the cross product \"r X dF\", where \"r\" is the moment arm vector "
     "from the"},
    {4,
     "user-specified centre (<x>, <y>) to the boundary surface and \"dF\" is the integral "
     "contribution"},
    {4, "to the body force that the \"forces\" command uses to calculate lift and"},
    {4, "drag."},
    {4, "***** Note: The resulting moments are counter-clockwise positive. *****"},
    {4, "In a planar run the row holds the time and M_z, the z moment about (<x>, <y>) per unit"},
    {4, "depth. In an axisymmetric run M_z holds the moment about the symmetry axis instead, the"},
    {4, "only one a body of revolution feels (about any other axis it vanishes by symmetry): the"},
    {4, "torque, positive in the sense of a positive swirl w, from the swirl's wall shear stress"},
    {4, "-(n_x dw/dx + n_r (dw/dr - w/r))/RKV times the arm r over the surface of revolution"},
    {4, "(weight 2 pi r). It is the same about every axis parallel to the symmetry axis, so the"},
    {4, "centre is not used, and 0 in a run without swirl."},
    {4, "MOMENTS works in planar and axisymmetric runs only: in three-dimensional and SE/Fourier"},
    {4, "runs it is refused (and a run reading its commands from a file ends there, with status"},
    {4, "1)."},
    {4, "The following options are available:"},
    {8, "-f <filename>"},
    {14,
     "The file to save the data to. The data are appended to the end of the file if it already"},
    {14, "exists."},
    {14, "[The default is \"moments.dat\"]."},
    {8, "-x <x> <y>"},
    {14,
     "The coordinates about which the moment is calculated. The moment arm \"r\" extends from the"},
    {14, "coordinate (<x>, <y>) to the boundary surface."},
    {14, "[The default is the origin (0, 0)]."},
    {8, "-b <bndry_num>"},
    {14,
     "The number of the boundary, as defined in the \"dorun.cfg\" file, over which the moment is"},
    {14, "calculated. This is typically a closed boundary such as the surface of a"},
    {14, "cylinder."},
    {14, "[The default is boundary number 1]."},
};

constexpr HelpLine kSample[] = {
    {2, "SAMPLE [-f <filename> -k <field>] -x <x> <y> [<z>]:"},
    {2, "Get flow parameters at a physical location within the computational domain."},
    {4,
     "This command writes the time (t), the velocity components (u, v, w), the velocity gradients"},
    {4,
     "(du/dx, etc.), the kinematic static pressure (p) and the strain rate (the largest eigenvalue "
     "of"},
    {4,
     "the rate-of-strain tensor) at a physical point on the mesh. Unlike the MONITOR command, "
     "SAMPLE"},
    {4,
     "interpolates the flow quantities to the requested location instead of giving the values at "
     "the"},
    {4,
     "nearest mesh node. The points are calculated and written to the file at the moment the "
     "command"},
    {4, "is called. The command can only be called after INIT."},
    {4,
     "Two-dimensional runs write w and its gradients when they solve the swirl velocity (see "
     "HELP"},
    {4, "WVEL) or hold perturbation fields (whose w column is the imaginary part of their w)."},
};

constexpr HelpLine kSampleOptions[] = {
    {4, "The following options are available:"},
    {8, "-f <filename>"},
    {14,
     "A file name <filename> (including extension) to save the flow values to. If omitted, the"},
    {14, "default file name is \"sample.dat\"."},
    {8, "-k <field>"},
    {14,
     "An integer perturbation field number (1, 2, ... up to \"Nfloq_modes\", when Floquet analysis "
     "is"},
    {14,
     "active) from which to interpolate the data. The default, \"<field> = 0\", corresponds to "
     "the"},
    {14, "base flow."},
    {14, "A number above the last field takes the last one, with a note; a negative number, or"},
    {14,
     "any field in a run without perturbation fields (SE/Fourier runs among them), is refused."},
    {8, "-x <x> <y> [<z>]"},
    {14,
     "The (x,y) or (x,y,z) coordinates of a point in the computational domain at which the flow"},
    {14, "values are interpolated; without this option no sample is taken. Only two values can be"},
    {14,
     "given in 2D, and three must be given in 3D and in SE/Fourier computations, where a z left"},
    {14, "out reads as 0: there \"-x <x> <y>\" samples the point (x, y, 0)."},
};

constexpr HelpLine kSamplef[] = {
    {2,
     "SAMPLEF [-f <filename>] -x <x> <y>: Return the Fourier coefficients of the velocity field at "
     "a point."},
    {4,
     "This command writes the time (t), the supplied spatial coordinates and the Fourier "
     "coefficients"},
    {4, "of the velocity field at a physical point on the mesh."},
    {4,
     "Unlike the MONITOR command, SAMPLEF interpolates the flow quantities to the requested "
     "location"},
};

constexpr HelpLine kSamplefTail[] = {
    {4, "The following options are available:"},
    {8, "-f <filename>"},
    {14,
     "A file name <filename> (including extension) to save the flow values to. If omitted, the"},
    {14, "default file name is \"samplef.dat\"."},
    {8, "-x <x> <y>"},
    {14, "The (x,y) coordinates of a point in the computational domain at which the Fourier"},
    {14, "coefficients are to be determined; without this option no coefficients are taken."},
};

}  // namespace

std::span<const HelpTopic> help_texts_analysis() {
  static const std::vector<HelpLine> integral =
      join_help_lines({kIntHead, kFirstVariables, kIntegralVariables, kStrainRateNote,
                       kVolumeWeight, kOptionsFollow, kIntOptions, kIntegrand});
  static const std::vector<HelpLine> integralf =
      join_help_lines({kIntfHead, kFirstVariables, kModeIntegralVariables, kVolumeWeight,
                       kOptionsFollow, kIntfOptions, kIntegrand});
  static const std::vector<HelpLine> l2 = join_help_lines({kL2, kVolumeWeight, kL2Options});
  static const std::vector<HelpLine> flowrate = join_help_lines({kFlowrate, kSurfaceWeight});
  static const std::vector<HelpLine> flux = join_help_lines({kFlux, kSurfaceWeight});
  static const std::vector<HelpLine> forces = join_help_lines({kForces, kSurfaceWeight});
  static const std::vector<HelpLine> getminmax = join_help_lines({kGetminmax, kStrainRateNote});
  static const std::vector<HelpLine> sample =
      join_help_lines({kSample, kStrainRateNote, kSampleOptions});
  static const std::vector<HelpLine> autocorrf =
      join_help_lines({kAutocorrf, kInterpolationNoteEnd, kAutocorrfTail});
  static const std::vector<HelpLine> samplef =
      join_help_lines({kSamplef, kInterpolationNoteEnd, kSamplefTail});
  static const HelpTopic topics[] = {
      {{"autocorrf"}, autocorrf}, {{"energyf"}, kEnergyf}, {{"flowrate"}, flowrate},
      {{"flux"}, flux},           {{"forces"}, forces},    {{"getminmax"}, getminmax},
      {{"int"}, integral},        {{"intf"}, integralf},   {{"l2"}, l2},
      {{"moments"}, kMoments},    {{"sample"}, sample},    {{"samplef"}, samplef},
  };
  return topics;
}

}  // namespace dorun
