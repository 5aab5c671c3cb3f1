// SPDX-License-Identifier: GPL-2.0-or-later
// Help texts of the coordinate systems of two-dimensional runs and of the further physical
// models: swirl, rotating frames, buoyancy, the scalar field, friction and inflow profiles.
#include "app/help_texts.hpp"

namespace dorun {
namespace {

constexpr HelpLine kAxi[] = {
    {2, "AXI: Toggles between cylindrical and Cartesian coordinate systems (2D only)."},
    {4,
     "Two-dimensional computations may be carried out in either a Cartesian coordinate system "
     "(the"},
    {4,
     "default; x-y-z) or a cylindrical coordinate system (z-r-theta). This command toggles "
     "between"},
    {4, "the two modes."},
    {4,
     "When cylindrical coordinates are switched on, the computations are performed in an "
     "axisymmetric"},
    {4,
     "sense, with the line y = 0.0 taken as the symmetry axis r = 0.0. The user must therefore "
     "ensure"},
    {4,
     "that no mesh vertex has a negative y-coordinate, as that would produce unpredictable, "
     "incorrect"},
    {4, "and non-physical results."},
    {4, "Notes:"},
    {6,
     "1) AXI has no effect on three-dimensional computations, which are restricted to Cartesian"},
    {9, "coordinates."},
    {6,
     "2) AXI can be toggled at any time, but the computation must then be re-initialised (INIT)"},
    {9,
     "before further time stepping. Care should be taken that postprocessing commands (for "
     "example"},
    {9, "FORCES, FLOWRATE and TECP) are called with the appropriate AXI setting."},
    {6, "3) The axis takes no condition of the user's: leave its boundary without a \"btag\" line"},
    {9, "(or give it the symmetry condition \"vel 5\", which is the same). INIT imposes there"},
    {9, "what the base flow and each azimuthal wavenumber m of PERT need (u held at 0 there"},
    {9, "unless m = 0, v and w unless m = 1); a Dirichlet condition of the user's on the axis"},
    {9, "would hold the velocity at 0 for every m, which is wrong at m = 0 and m = 1."},
    {6, "4) A perturbation field of PERT of m != 0 carries u, v and w, with WVEL on or off (see"},
    {9, "HELP PERT)."},
    {4, "See also: WVEL"},
};

constexpr HelpLine kAxirotate[] = {
    {2,
     "AXIROTATE <omega>: Computes cylindrical coordinates computations in a frame rotating about "
     "the axis."},
    {4,
     "This command activates the extra terms needed to compute flows in a rotating reference "
     "frame"},
    {4,
     "when cylindrical coordinates (z-r-theta, see \"AXI\") are used: Coriolis corrections to the "
     "base"},
    {4, "flow and to the perturbation fields, and centripetal corrections to the base flow."},
    {4, "The user must supply the angular velocity <omega> of the rotating frame."},
    {4,
     "***** Note: A positive-signed <omega> equates to rotation out of the page above the symmetry "
     "axis."},
    {4,
     "***** Note: This feature only makes sense when swirling flow (\"WVEL\") is activated. "
     "Therefore,"},
    {4, "*****       calling this command also activates \"WVEL\"."},
    {4,
     "All boundary conditions must be expressed relative to the rotating frame. For example, a "
     "wall"},
    {4,
     "that rotates with the flow is a Dirichlet velocity boundary with zero velocity, that is, "
     "with no"},
    {4, "movement relative to the rotating frame."},
};

constexpr HelpLine kBouss[] = {
    {2,
     "BOUSS <buoyancy_dir> <buoyancy_coeff>: Implement a Boussinesq approximation for "
     "density-driven convection."},
    {4,
     "***** Note: This command requires an initialised computation (INIT) with an active scalar "
     "advection-diffusion field. *****"},
    {4,
     "This command implements density-driven convection by a Boussinesq approximation, which is "
     "valid"},
    {4,
     "for small density variations, since under these conditions the density difference enters "
     "only"},
    {4, "through the gravity term."},
    {4,
     "For simplicity, the acceleration due to gravity acts in the positive x-direction, which is "
     "the"},
    {4,
     "positive axial direction of the cylindrical formulation. The x-direction momentum equation "
     "is"},
    {4, "modified by adding the gravity term:"},
    {33, "<rho>'*<gravity>,"},
    {4,
     "where <rho>' is the fluctuating component of density due to temperature variations, "
     "expressed as"},
    {26, "<rho>' = <expansion_coeff> * S."},
    {4,
     "The coefficient in front of the temperature S, that is <gravity>*<expansion_coeff>, is "
     "supplied"},
    {4,
     "to BOUSS as the <buoyancy_coeff> parameter, which may be written as a function that "
     "includes"},
    {4, "user-specified variables and functions."},
    {4,
     "The direction of buoyancy (+x is down, -x is up) is set by the SIGN of the <buoyancy_dir>"},
    {4,
     "coefficient. A negative number means that HOTTER fluid will RISE (travel leftward in a "
     "Dorun"},
    {4, "simulation). Only the SIGN of <buoyancy_dir> matters; its magnitude is"},
    {4, "ignored."},
    {4,
     "Although the implementation is designed for temperature-based density-driven convection, "
     "any"},
    {4,
     "density-driven convection can be modelled in this way (for example density variation due to"},
    {4, "solute concentration), provided that the basis can be transported as a scalar field."},
    {4,
     "***** Note: The scalar diffusion coefficient must be set to suit the diffusion properties "
     "of"},
    {16, "whatever medium is being evolved (for example the thermal diffusivity for"},
    {16, "temperature)."},
    {4, "Examples of usage:"},
    {6,
     "> bouss -14 100      (HOT (high S) fluid will RISE (left); buoyancy coefficient is 100.0)"},
    {6,
     "> bouss +3.2 '3*10'  (HOT (high S) fluid will DESCEND (right); buoyancy coefficient is "
     "30.0)"},
    {4,
     "A layer between horizontal plates (Rayleigh-Benard convection): gravity acts along x, and"},
    {4, "only sides at constant x can be periodic (see HELP CONFIG), so the plates stand at x = 0"},
    {4, "and x = 1 and the horizontal direction of the rolls is the span. Mesh a strip 0 < x < 1,"},
    {4,
     "0 < y < 0.5, with symmetry sides along y (\"vel 5\", and \"s 2 0.0\": no heat flux), which"},
    {4, "keeps the leading modes uniform in y; hold the plates at S = 1 (x = 1, below) and S = 0"},
    {4, "(x = 0), give the initial scalar field 'x' (the conduction state), RKV = 1 and a scalar"},
    {4,
     "diffusivity of 1, so that the coefficient of \"bouss -1 <Ra>\" is the Rayleigh number, and"},
    {4, "take the horizontal wavenumber k as the spanwise wavenumber of PERT (see HELP PERT):"},
    {10, "pert 3.117, freeze, init, bouss -1 1720, lsa -nev 1 -ncv 12 -Nsteps 200"},
    {4, "Rigid plates (\"vel 1 0.0 0.0\") have their onset at Ra 1707.76 and k = 3.117, free-slip"},
    {4, "ones (\"u 1 0.0\", \"v 2 0.0\" and \"w 2 0.0\") at 27 pi^4 / 4 = 657.51 and k = 2.2214."},
    {4,
     "LSA, TG and SVD end the program once their modes are written, so a scan in Ra made in one"},
    {4,
     "session steps the field instead: after INIT, for each Ra \"bouss -1 <Ra>\", STEP until the"},
    {4, "leading mode stands out (the field goes on from the previous Ra's, close to it), then"},
    {4, "\"stab ra.dat\", \"step 400\" and \"stab ra.dat\" again: the second multiplier is the"},
    {4, "mode's over the 400 steps, its logarithm over their time the growth rate, zero at onset"},
    {4, "(see HELP STAB). Eigenvalues to a set tolerance take one LSA per Ra, each a run of its"},
    {4, "own with its own -prefix (a shell loop over the Ra values)."},
    {4, "The first row that STAB writes for each Ra is no growth: it is the ratio over all the"},
    {4, "steps since the previous STAB (or INIT), the field settling from its random start (0.09"},
    {4, "to 1.3 in a dozen runs of a scan of the free-slip layer at Ra 650, 3000 steps) or from"},
    {4, "the previous Ra (1.19 at Ra 665, 2000 steps); read the row after \"step 400\" (0.967 and"},
    {4, "1.034 there). With 8 nodes per element side, a step of dt = 0.001 (GVAR_DT, or"},
    {4, "\"dt 0.001\" before INIT) puts that scan's onset within 0.05 of 657.51."},
};

constexpr HelpLine kFiltSAdv[] = {
    {2, "FILT_S_ADV [-u <fn>]: Activate a filter for the advection of a scalar field."},
    {4,
     "This command establishes a filter kernel that multiplies the right-hand side (RHS) of the "
     "scalar"},
    {4,
     "advection calculation: where <fn> evaluates to 0 no advection occurs, and where it evaluates "
     "to 1"},
    {4,
     "the advection is unchanged. When <fn> is not supplied, the default <fn> = 1 is used. <fn> "
     "can be"},
    {4, "a function of x, y and t. The filter is implemented only in 2D."},
};

constexpr HelpLine kQuasi2d[] = {
    {2, "QUASI2D <friction_coeff_fn>: Activates a quasi-2D solution by adding a 2D friction term."},
    {4,
     "This command adds a friction term to the calculation of two-dimensional flows, which "
     "approximates"},
    {4,
     "the effect of friction due to a small extent of the domain in the out-of-plane direction, "
     "for"},
    {4, "example the flow between two plates. The additional term has the form"},
    {4, ""},
    {34, "- <friction_coeff_fn> u,"},
    {4, ""},
    {4,
     "where \"u\" is the two-dimensional velocity vector field and <friction_coeff_fn> is a "
     "user-supplied"},
    {4,
     "function that defines the friction coefficient. As an example, a published study used a "
     "coefficient"},
    {4,
     "of 1.7 to model the magnetohydrodynamically driven flow of a thin layer of fluid in a "
     "rectangular"},
    {4, "box. This could be entered as"},
    {4, ""},
    {4, "\\> quasi2d '1.7'"},
    {4, ""},
    {4,
     "In general, the function may depend on the time \"t\", the reciprocal kinematic viscosity "
     "\"RKV\""},
    {4, "and other user-defined variables, but not on the spatial variables \"x\", \"y\", etc."},
    {4, ""},
    {4,
     "Consistent with the backwards-multistep time integration scheme of Dorun, the term is "
     "evaluated"},
    {4,
     "at time t + dt, the velocity field at that time being approximated by extrapolation from the "
     "3"},
    {4, "previous velocity fields."},
    {4, ""},
    {4,
     "Note: A future modification could let the friction coefficient be a function of the spatial"},
    {10,
     "coordinates, so that flows in channels of varying depth could be considered. Please contact"},
    {10, "the Dorun developers if such a facility is desired."},
};

constexpr HelpLine kRotate[] = {
    {2,
     "ROTATE <x> <y> <omega>: Specify a rotating frame of reference for stability analysis on a "
     "frozen base flow."},
    {4,
     "The command FREEZE artificially stops any time evolution of a flow field. For some flows, "
     "such as"},
    {4,
     "co-rotating vortex pairs, the base flow would otherwise rotate about some point in the flow, "
     "so"},
    {4,
     "that FREEZE in essence transfers the computation into a frame of reference rotating with the "
     "base"},
    {4,
     "flow. For stability analysis, however, the perturbation field still evolves as if it were in "
     "an"},
    {4, "inertial frame, so the Coriolis acceleration due to the rotation is not included in the"},
    {4, "computation."},
    {4,
     "ROTATE corrects for this additional apparent acceleration. It affects only the perturbation"},
    {4,
     "field(s) of a two-dimensional Cartesian computation (axisymmetric computations excluded) in "
     "which"},
    {4, "FREEZE has been called."},
    {4,
     "ROTATE takes the angular velocity <omega> of the rotation of the REFERENCE FRAME, in radians "
     "per"},
    {4,
     "unit time and positive for anti-clockwise rotation, and the <x> and <y> coordinates of the "
     "centre"},
    {4, "of rotation."},
    {4, "ROTATE makes the following corrections to the calculation of the perturbation field:"},
    {6,
     "1) The solid-body rotation of the reference frame is subtracted from the frozen rotating "
     "base flow"},
    {9,
     "U supplied to the advection term of the perturbation field. This puts the base flow into "
     "the"},
    {9, "rotating frame of reference, consistent with the perturbation field."},
    {6,
     "2) The correction for the Coriolis acceleration, (-2 <omega> cross <v_rotating>), is added "
     "to"},
    {9, "the evolution equations of the perturbation field."},
};

constexpr HelpLine kScalar[] = {
    {2, "SCALAR <operation>: Used to invoke functions relating to transport of a scalar field."},
    {4,
     "Dorun transports a passive scalar field (variable \"S\") on a two- or three-dimensional "
     "flow"},
    {4, "field, with the same backwards-multistep time integration as the velocity"},
    {4, "field."},
    {4,
     "If a scalar field is active and PERT is called, a scalar perturbation field is established."},
    {4,
     "To activate advection-diffusion transport of the scalar field \"S\", the user must set "
     "boundary"},
    {4, "conditions for the scalar field in the \"dorun.cfg\" file."},
    {4, "The following scalar transport options can be invoked with <operation> values:"},
    {8, "\"scalar diff <coeff>\":"},
    {12, "Defines the diffusion coefficient of the scalar field."},
    {12, "By default, a coefficient <coeff> = 1.0 is used."},
    {12,
     "The coefficient can also be set in the \"dorun.cfg\" file - type \"HELP GVAR_SCALAR_DIFF\" "
     "for more information."},
    {12, "A larger value gives more diffusion (smearing) of the scalar field."},
    {12,
     "A value of zero (pure advection) is accepted, although without diffusion the computation may "
     "become unstable."},
};

constexpr HelpLine kWomersley[] = {
    {2,
     "WOMERSLEY [-f <filename> -d <diameter> -u -w <omega>]: Initialise the Womersley velocity "
     "profile."},
    {4,
     "This command imposes a Womersley profile on a simulation. The profile is assumed to be "
     "imposed on"},
    {4,
     "the axial velocity component (the x-direction on a 2D mesh) and is formulated for "
     "cylindrical"},
    {4,
     "coordinates, so the AXI command should also be used. The user must supply a file of Fourier"},
    {4,
     "coefficients of either a time-varying axial kinematic pressure gradient or an area-averaged"},
    {4, "velocity."},
    {4,
     "The profile is computed from the analytical solution for flow in a pipe driven by a "
     "time-varying"},
    {4,
     "pressure gradient (\"Method for the calculation of velocity, rate of flow and viscous drag "
     "in"},
    {4, "arteries when the pressure gradient is known\", J. Physiol., 1955)."},
    {4,
     "Once activated, the profile is written onto every Dirichlet velocity boundary whose radial"},
    {4, "distance lies within the specified diameter of the pipe."},
    {4, "The following options are available:"},
    {8, "-f <filename>"},
    {14,
     "Specifies the file from which the Fourier coefficient data are read. Its first line must "
     "hold"},
    {14,
     "an integer, the number N of Fourier modes in the file, followed by N rows of two numbers "
     "each:"},
    {14, "the real and imaginary components of one Fourier mode. The fundamental mode (the"},
    {14, "zero-frequency component) is assumed to be the first row, with the positive-frequency"},
    {14,
     "contributions following in ascending order. Only positive-frequency contributions may be"},
    {14, "included."},
    {14, "If this option is not specified, the default file name is"},
    {14, "\"womersley_pgrad_coeffs.dat\"."},
    {8, "-d <diameter>"},
    {14,
     "Specifies the diameter of the pipe in which the profile is employed. If this option is not"},
    {14, "specified, the diameter is 1 unit."},
    {8, "-u"},
    {14,
     "The supplied Fourier coefficient data may represent either a kinematic pressure gradient "
     "(the"},
    {14, "default) or an area-averaged velocity. With this option, the profile is calculated from"},
    {14, "area-averaged velocity coefficients instead of pressure-gradient"},
    {14, "coefficients."},
    {8, "-w <omega>"},
    {14,
     "Specifies the angular frequency of the pressure gradient that drives the profile. If this"},
    {14, "option is not specified, the angular frequency is"},
    {14, "1."},
};

constexpr HelpLine kWvel[] = {
    {2, "WVEL: Toggle whether z-component of velocity is computed in 2D (default is OFF)."},
    {4,
     "By default the 2D and axisymmetric solvers evolve only the u- and v-components of velocity."},
    {4,
     "When a w-component that does not vary in the z-direction is required (for example "
     "axisymmetric"},
    {4,
     "swirling flows, and vortex interaction with axial flow), a call to WVEL before the INIT "
     "command"},
    {4, "activates the w-velocity field."},
};

constexpr HelpTopic kTopics[] = {
    {{"axi"}, kAxi},         {{"axirotate"}, kAxirotate},
    {{"bouss"}, kBouss},     {{"filt_s_adv"}, kFiltSAdv},
    {{"quasi2d"}, kQuasi2d}, {{"rotate"}, kRotate},
    {{"scalar"}, kScalar},   {{"womersley"}, kWomersley},
    {{"wvel"}, kWvel},
};

}  // namespace

std::span<const HelpTopic> help_texts_models() {
  return kTopics;
}

}  // namespace dorun
