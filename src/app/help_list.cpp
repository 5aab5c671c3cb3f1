// SPDX-License-Identifier: GPL-2.0-or-later
// The summary page of `help`: constant text, entries sorted by byte order of their words,
// descriptions aligned in one column per list.
#include "app/help_list.hpp"

#include <string>

namespace dorun {
namespace {

struct Entry {
  const char* word;
  const char* text;
};

constexpr Entry kCommands[] = {
    {"ADVECT", "Select the form of the advection operator."},
    {"ARNOLDI",
     "Perform an Arnoldi iteration of global linear three-dimensional stability analysis."},
    {"AUTOCORRF", "Return the autocorrelation of each SE/Fourier velocity component at a point."},
    {"AXI", "Toggle between Cartesian and axisymmetric (cylindrical) coordinates (2D only)."},
    {"AXIROTATE",
     "Computes cylindrical coordinates computations in a frame rotating about the axis."},
    {"BOUSS", "Implement a Boussinesq approximation for density-driven convection."},
    {"CHREF", "Adjust the reference frame in which the fluid is moving."},
    {"DEBUG", "Toggle debug feature, which writes more information to screen during execution."},
    {"DIFF", "Toggle diffusion substep on/off during time integration."},
    {"ENERGYF", "Compute norms of energy in each Fourier mode in an SE/Fourier 3D simulation."},
    {"EXIT", "Exit DORUN."},
    {"FILT_S_ADV", "Activate a filter for the advection of a scalar field."},
    {"FLOQ", "***** This command has been renamed PERT, for \"perturbation\". *****"},
    {"FLOWRATE", "Output flow rate through each boundary."},
    {"FLUX", "Output the flux through each boundary."},
    {"FORCES", "Calculate global forces imparted on a specific boundary."},
    {"FOURIER", "Initialise a spectral-element/Fourier 3D computation."},
    {"FREEZE", "Toggles a freeze on time integration of the base flow."},
    {"GETMINMAX",
     "Find location and values of minima and maxima of a user-specified scalar field."},
    {"HELP", "Gives assistance to user."},
    {"IMMERSE",
     "***** This command has been removed - immersed boundary no longer implemented *****"},
    {"INIT", "Initialize job for time integration."},
    {"INT", "Integrates a user-specified function of the flow over the computational domain."},
    {"INTF", "Integrates a user-specified function over Fourier modes in an SE-F 3D computation."},
    {"ITERATE", "Set up multiple iterations of base flow solution within each time step."},
    {"L2", "Compute L_2 norm (integral of velocity magnitude throughout domain)."},
    {"LOAD", "Load flow field vectors from file."},
    {"LOOP", "Execute a list of commands multiple times."},
    {"LSA", "Find leading eigenmodes of a linear time integration operator."},
    {"MACRO", "Read commands from a file."},
    {"MASK", "Applies a user-defined mask function to a specified velocity field."},
    {"MESHPTS", "Save mesh coordinates to a text file."},
    {"MOMENTS", "Calculates moment about a boundary with respect to a specified axis."},
    {"MONITOR", "Monitor the time history of the velocity field at a point on the mesh."},
    {"ORDER", "Change the order of time integration."},
    {"PBC", "Toggle the high-order Neumann pressure boundary condition off/on."},
    {"PERT", "Establishes perturbation fields for stability analysis (replaces FLOQ)."},
    {"PGRAD", "Impose components of a pressure gradient on the flow."},
    {"PRES", "Toggle pressure substep on/off during time integration."},
    {"QUASI2D", "Activates a quasi-2D solution by adding a 2D friction term."},
    {"QUIT", "Exit DORUN."},
    {"RAND", "Add a random perturbation to a 3D spectral-element/Fourier computation."},
    {"RECONLOAD", "Load velocity fields from a data file saved using RECONSTORE."},
    {"RECONSTORE", "Stores velocity fields for later reconstruction by Fourier interpolation."},
    {"ROTATE",
     "Specify a rotating frame of reference for stability analysis on a frozen base flow."},
    {"SAMPLE", "Get flow parameters at a physical location within the computational domain."},
    {"SAMPLEF", "Return the Fourier coefficients of the velocity field at a point."},
    {"SAVE", "Save flow field vectors to file."},
    {"SCALAR", "Used to invoke functions relating to advection-diffusion of a scalar field."},
    {"SET", "Change the value of a variable."},
    {"STAB", "Calculate Floquet multipliers for each linear instability mode."},
    {"STEP", "Perform a number of time integration steps."},
    {"STOP", "Exit DORUN."},
    {"STOPCRIT",
     "Sets a stopping criterion on time stepping as solution approaches a steady state."},
    {"SVD",
     "Find leading singular value and right singular vector of a linear time integration "
     "operator."},
    {"TECP", "Dump out Tecplot binary data file."},
    {"TEC_FLOQ", "Generate 3D vorticity plot of Floquet mode for Tecplot."},
    {"TG", "Driver routine for transient growth analysis."},
    {"TRACK", "Used to invoke functions relating to passive tracer particle tracking."},
    {"TRANSGROWTH",
     "Perform forward and adjoint time integration for transient growth stability analysis."},
    {"VISMAT", "Output images showing the structure of the global matrices being solved."},
    {"WOMERSLEY", "Initialise the Womersley velocity profile."},
    {"WVEL", "Toggle whether z-component of velocity is computed in 2D (default is OFF)."},
};

constexpr Entry kKeywords[] = {
    {"GVAR_CURVE", "Specifies a boundary number on which to apply automated boundary curvature."},
    {"GVAR_DT", "Sets the time step \"dt\"."},
    {"GVAR_INIT_FIELD", "Sets a function for the initial velocity field solution in the domain."},
    {"GVAR_INIT_SCALAR_FIELD",
     "Sets a function for the initial scalar field solution in the domain."},
    {"GVAR_KINK", "Specifies a note at which to allow a curvature discontinuity on a boundary."},
    {"GVAR_LORENZ",
     "Adds a magnetohydrodynamic Lorenz force term to the solver in 2D computations."},
    {"GVAR_MOVREF",
     "Specifies time-varying functions for the velocity of a moving reference frame."},
    {"GVAR_N", "Sets the number of nodes per element side \"N\" (polynomial degree N - 1)."},
    {"GVAR_RE",
     "***** Obsolete ***** Sets the reciprocal kinematic viscosity (now named \"RKV\")."},
    {"GVAR_RKV", "Sets the reciprocal kinematic viscosity \"RKV\"."},
    {"GVAR_SCALAR_DIFF", "Sets the diffusion coefficient for a scalar advection-diffusion field."},
    {"GVAR_USRVAR", "Defines a user-defined variable as a function."},
};

// The file formats, then the words people type for what DORUN names otherwise.
constexpr Entry kTopics[] = {
    {"BC", "Where boundary conditions are set (also BOUNDARY, INLET, OUTLET, PERIODIC, WALL)."},
    {"CFL", "The time step and what keeps it stable (also COURANT, TIMESTEP)."},
    {"CONFIG", "A description of the format and contents of the \"dorun.cfg\" file."},
    {"DIRECTIVES",
     "Comment lines and the directives #INCLUDE, #ECHO, #CONCAT, #WIDTH, #DEBUG, #REVERT."},
    {"GRAVITY", "Buoyancy-driven flow: BOUSS and the scalar field (also BOUSSINESQ, BUOYANCY)."},
    {"MESH", "Where the mesh is named, made and written out (also GRID)."},
    {"MESHES", "A description of the mesh format employed by DORUN."},
    {"NU", "Where the viscosity and the Reynolds number are set (also VISCOSITY, REYNOLDS)."},
    {"PLOT", "Writing the flow for plotting programs (also PARAVIEW, TECPLOT, VTK)."},
    {"RESTART", "Saving a flow and going on from it in a later run."},
    {"STABILITY", "The stability analyses and the commands that pose them (also FLOQUET)."},
    {"TEMPERATURE", "A temperature or concentration, carried as the scalar field (also HEAT)."},
};

// Two blanks, then the word and its colon left-justified so that the description starts
// in column `column` (1-based).
template <std::size_t N>
void entries(std::ostream& out, const Entry (&list)[N], std::size_t column) {
  for (const Entry& e : list) {
    std::string head = std::string("  ") + e.word + ":";
    if (head.size() < column - 1) head.resize(column - 1, ' ');
    out << head << e.text << '\n';
  }
}

std::string rule(std::size_t left, const char* title, std::size_t right) {
  return "  " + std::string(left, '-') + "   " + title + "    " + std::string(right, '-');
}

}  // namespace

void help_list(std::ostream& out) {
  out << "\n  HELP UTILITY:\n\n";
  out << rule(20, "List of available commands", 25) << "\n\n";
  entries(out, kCommands, 17);
  out << "\n" << rule(16, "Commands in \"dorun.cfg\" file", 20) << "\n\n";
  entries(out, kKeywords, 27);
  out << "\n" << rule(16, "Further information on the following", 20) << "\n\n";
  entries(out, kTopics, 16);
  out << "\n";
}

}  // namespace dorun
