// SPDX-License-Identifier: GPL-2.0-or-later
// Help texts of the interpreter's own commands and of the commands that set up, drive and
// switch the parts of the time integration.
#include <vector>

#include "app/help_texts.hpp"

namespace dorun {
namespace {

constexpr HelpLine kAdvect[] = {
    {2, "ADVECT <form>: Select the form of the advection operator."},
    {4, "Possible options are:"},
    {8, "\"advect convective\": Invokes the convective form."},
    {12,
     "The convective form conserves neither momentum nor kinetic energy in the inviscid limit."},
    {12, "It requires 4 derivative operations in 2D and 9 in 3D."},
    {8, "\"advect rotational\": Invokes the rotational form."},
    {12,
     "The rotational form conserves both momentum and kinetic energy in the inviscid limit, and"},
    {12, "requires 4 derivative operations in 2D and 6 in 3D. However, it has been shown to cause"},
    {12, "significant aliasing errors. When it is selected for an axisymmetric computation, the"},
    {12, "convective form is used instead."},
    {8, "\"advect skew\": Invokes the skew-symmetric form - this is the default form."},
    {12,
     "The skew-symmetric form conserves both momentum and kinetic energy in the inviscid limit,"},
    {12, "but requires 8 derivative operations in 2D and 18 in 3D. Despite this cost, it has been"},
    {12, "shown to be the preferred form for minimising aliasing errors in spectral, Galerkin and"},
    {12, "collocation methods."},
    {8, "\"advect on\": Turn on computation of advection terms for base flow."},
    {8, "\"advect off\": Turn off computation of advection terms for base flow."},
    {4, "SE/Fourier runs always form the advection terms in convective form, as products on the"},
    {4, "planes across the span: the forms above do not apply there (\"advect on\" and \"advect"},
    {4, "off\" do)."},
};

constexpr HelpLine kChref[] = {
    {2,
     "CHREF <u-chng> <v-chng> [<w-chng>]: Adjust the reference frame in which the fluid is "
     "moving."},
    {0, ""},
    {4,
     "**** NOTE: This feature has been superseded by the more powerful \"gvar_movref\" feature. "
     "****"},
    {0, ""},
    {4,
     "This command changes the Cartesian velocity components in the interior of the "
     "computational"},
    {4,
     "domain, to allow for a change of the reference frame of motion. For example, if a body "
     "initially"},
    {4,
     "at rest impulsively begins moving to the right (positive x-direction), an appropriate call "
     "would be"},
    {8, "\"chref -1.0 0.0 0.0\", "},
    {4,
     "which adds -1.0 to all the interior u-velocities. The user must separately adjust any "
     "boundaries"},
    {4,
     "whose reference also changes (for example the inlet and transverse boundaries in the case "
     "of an"},
    {4, "impulsively started cylinder)."},
};

constexpr HelpLine kDebug[] = {
    {2, "DEBUG: Toggle debug feature, which writes more information to screen during execution."},
    {4,
     "The default is off. Only limited additional text may be written, since additional output "
     "has been"},
    {4,
     "removed for established features, to streamline the source code and the speed of "
     "execution."},
};

constexpr HelpLine kDiff[] = {
    {2, "DIFF: Toggle diffusion substep on/off during time integration."},
    {4, "The default is on. Switching the substep off alters the equations being solved."},
};

constexpr HelpLine kStop[] = {
    {2, "STOP, QUIT, EXIT: Exit DORUN."},
    {4, "Termination is immediate, and any unsaved work is lost."},
};

constexpr HelpLine kFreeze[] = {
    {2, "FREEZE: Toggles a freeze on time integration of the base flow."},
    {4,
     "While the FREEZE toggle is on, the base flow does not evolve when the STEP command is used."},
    {4,
     "This is useful for Floquet analysis or simulated particle tracking on a stored steady flow."},
    {4, "The toggle is OFF by default."},
};

constexpr HelpLine kHelp[] = {
    {2, "HELP [<command name>]: Gives assistance to user."},
    {4, "Without a <command name>, a list of the available commands is given."},
    {4, "With a <command name>, a detailed description of that command follows."},
};

constexpr HelpLine kImmerse[] = {
    {2,
     "IMMERSE: ***** This command has been removed - immersed boundary no longer implemented "
     "*****"},
};

// The recipe for changing a parameter in mid-run, shared by INIT, SET and MONITOR.
constexpr HelpLine kMidRunChange[] = {
    {4,
     "To change a parameter in mid-run and go on from the flow reached, save the flow and load it"},
    {4, "back before the change and the INIT, for example:"},
    {10, "save -f here.dat"},
    {10, "load -f here.dat"},
    {10, "set rkv 200          (or \"set dt 0.005\", or a new MONITOR point)"},
    {10, "init"},
    {4,
     "The LOAD makes this and every later INIT keep the fields and the time. A \"set dt\" after "
     "the"},
    {4, "LOAD re-spaces the stored time levels to the new step; the bare \"dt\" does not."},
};

constexpr HelpLine kInitOwn[] = {
    {2, "INIT: initialize job for time integration."},
    {4, "Builds the operators and factorisations of the time integration from the settings of the"},
    {4,
     "moment (time step, RKV, orders, scalar diffusivity, active fields), the boundary lists and"},
    {4, "the monitor files, and sets up the fields to step from. STEP and the stability drivers"},
    {4,
     "refuse until INIT has run after the last change of these settings (\"set rkv\", \"set dt\","},
    {4,
     "the bare \"rkv\" and \"dt\", a LOAD of another dt or RKV, \"scalar diff\", a MONITOR point"},
    {4, "added after INIT, and the set-up commands AXI, WVEL, AXIROTATE, FOURIER and PERT). The"},
    {4,
     "commands that only read or rewrite the fields held (SAVE, TECP, SAMPLE, FORCES, FLOWRATE,"},
    {4, "RECONSTORE and the other analysis commands) go on working meanwhile, and read the fields"},
    {4, "with the set-up they were made with: a set-up command switches what the next INIT makes."},
    {4, "What INIT sets up anew each time it is called:"},
    {8, "- Until a LOAD of the base flow has succeeded in the run: the time t = 0, and the fields"},
    {10, "from the initial field (GVAR_INIT_FIELD, zero without it) on the three time levels the"},
    {10,
     "scheme starts from. Once one has, this and every later INIT keep the fields and the time"},
    {10, "held, with the Dirichlet boundary values imposed anew; so does the scalar field once a"},
    {10, "LOAD has brought it."},
    {8, "- Perturbation fields (PERT): a loaded one is kept, any other starts from random values;"},
    {10, "each is scaled to the norm 0.01 and its pressure set to zero."},
    {8, "- Monitor files: a file that an earlier INIT opened keeps its rows and takes the new"},
    {10, "ones after them (when its columns have changed, the new rows go to a new file"},
    {10, "<name>_0001.<ext>, with a note); the file of a point added since is created anew at the"},
    {10, "first step."},
    {8, "- Particles keep their positions; the flow history they move with starts again."},
    {4, "Other parameters, the switches and the stopping criterion keep their values. The time"},
    {4,
     "step is the one in force: GVAR_DT, or 0.01 when \"dorun.cfg\" has none (\"help config\"),"},
    {4, "or the last \"set dt\", \"dt\" or LOAD since. Each of these refuses a step that is not"},
    {4, "positive; INIT would replace one by 0.005, a safeguard and not a default."},
    {4, "Ctrl-C during INIT is answered at once, and INIT finishes first (a solver half set up"},
    {4, "could not be used); then, at a terminal, the macro files and loops under way are left"},
    {4, "and the prompt comes back; read from a pipe or a file, the run ends with status 130."},
};

constexpr HelpLine kIterate[] = {
    {2,
     "ITERATE [-tol <tol> -n <max_its>]: Set up multiple iterations of base flow solution within "
     "each time step."},
    {4,
     "By default only one cycle through the advection, pressure and diffusion substeps is made in "
     "each"},
    {4,
     "time step. In theory, accuracy (and possibly stability) might be gained by iterating the "
     "solution,"},
    {4,
     "to improve the extrapolated estimate of the solution at the next time step from which the"},
    {4, "non-linear (advection) term is computed."},
    {4,
     "This command must be called to invoke the iteration. The following options are available:"},
    {8, "-tol <tol>"},
    {14,
     "The convergence threshold. The quantity monitored for convergence is the average change of"},
    {14,
     "the solution vectors in each iteration. ITERATE without this option keeps the last "
     "threshold"},
    {14, "given, which is 1e-20 until one has been given."},
    {8, "-n <max_its>"},
    {14,
     "The maximum number of iterations performed per time step. ITERATE without this option keeps"},
    {14,
     "the last maximum given, which is 1 (a single cycle per time step) until one has been given."},
};

constexpr HelpLine kLoop[] = {
    {2, "LOOP <num_iterations>: Execute a list of commands <num_iterations> times."},
    {4,
     "After \"LOOP <num_iterations>\" the user enters the list of commands to be repeated; the "
     "list ends"},
    {4,
     "with the entry \"ENDL\". Loops can be nested within one another. The looping begins once "
     "the"},
    {4, "final \"ENDL\" has been entered."},
    {4,
     "An \"#INCLUDE\" line among the body's lines is read once, as the body is entered, and the"},
    {4, "lines of its file join the body; the other input directives (#ECHO, #CONCAT, #WIDTH,"},
    {4, "#DEBUG, #REVERT) act as the lines are entered too (see HELP DIRECTIVES)."},
};

constexpr HelpLine kEndl[] = {
    {2, "ENDL: Ends the list of commands of a LOOP."},
    {4, "The commands entered between \"LOOP <num_iterations>\" and \"ENDL\" are repeated"},
    {4, "<num_iterations> times once the ENDL of the outermost loop has been entered. Each ENDL"},
    {4, "closes the innermost loop still open; see \"HELP LOOP\"."},
};

constexpr HelpLine kMacro[] = {
    {2, "MACRO <filename>:  Read commands from a file."},
    {4,
     "This command names a file from which commands are read. The file <filename> is opened and "
     "its"},
    {4,
     "commands are executed as if they had been entered at the command line. A large number of "
     "macro"},
    {4, "files may be nested, for flexibility."},
    {4, "Its lines are read as typed ones are: comment lines (\"# ...\"), lines continued with"},
    {4, "\"+++\", and the input directives #INCLUDE, #ECHO, #CONCAT, #WIDTH, #DEBUG and #REVERT"},
    {4, "(see HELP DIRECTIVES)."},
};

// Comments and the input directives, which every input the line reader reads obeys.
constexpr HelpLine kDirectives[] = {
    {2,
     "DIRECTIVES: Comment lines and the input directives #INCLUDE, #ECHO, #CONCAT, #WIDTH, "
     "#DEBUG, #REVERT."},
    {4, "A line whose first character other than a blank is \"#\" is no command: \"#\" alone or"},
    {4, "followed by a blank makes it a comment, and \"#\" followed by a word a directive, whose"},
    {4,
     "word may be written in any case (\"#include\" is #INCLUDE); any other word (\"#comment\")"},
    {4, "is an input error. This holds in every input DORUN reads: \"dorun.cfg\", the mesh file,"},
    {4, "the commands typed or piped in, macro files (see HELP MACRO) and include files. What a"},
    {4, "directive sets holds for every line read after it, in any of them, until it is set anew."},
    {4, "A \"#\" after the first character of a line is text (\"help #include\" is a command)."},
    {8, "#INCLUDE <file>"},
    {14, "Reads the lines of <file> in place of the directive line, then the lines after it"},
    {14, "(include files nest, 10 deep). The lines join the stream that includes them: in a LOOP"},
    {14, "body they are read once, as the body is entered, and repeated with it (see HELP LOOP)."},
    {8, "#REVERT"},
    {14, "Leaves the include file being read: the rest of it is passed over."},
    {8, "#ECHO [OFF]"},
    {14, "Prints every line as it is read, comments and directives included. Only \"#ECHO OFF\""},
    {14, "(OFF in capitals) stops it: \"#ECHO off\" starts it as \"#ECHO\" does."},
    {8, "#CONCAT [<mark>]"},
    {14,
     "Makes <mark> (at most 8 characters; \"+++\" at the start) the end of a line that goes on"},
    {14, "in the next one. \"#CONCAT\" alone switches continuation off."},
    {8, "#WIDTH <n>"},
    {14, "Reads only the first <n> characters of each line (1 to 2000; 1000 at the start)."},
    {8, "#DEBUG [OFF]"},
    {14, "Prints the number of items of each line read (with #ECHO, a mark under each item)."},
    {14, "\"#DEBUG OFF\" stops it."},
    {4,
     "The macro file of the interpreter example (examples/interpreter) includes a file of steps."},
};

// Words people type for what DORUN names otherwise: each says where it is.
constexpr HelpLine kViscosity[] = {
    {2, "NU, VISCOSITY, REYNOLDS: Not commands: the viscosity is set by its reciprocal, RKV."},
    {4, "DORUN takes the kinematic viscosity nu as its reciprocal RKV = 1/nu: GVAR_RKV in"},
    {4, "\"dorun.cfg\" (see HELP GVAR_RKV), or \"rkv 100\" (\"set rkv 100\") at the prompt for"},
    {4, "nu = 0.01, which takes effect at the next INIT (see HELP RKV and HELP SET). When the"},
    {4,
     "velocity and length scales of the flow are 1 (a lid moving at 1 over a cavity of side 1),"},
    {4,
     "RKV is the Reynolds number U L / nu; otherwise Re = U L RKV. RE is the older name of RKV."},
};

constexpr HelpLine kCfl[] = {
    {2, "CFL, COURANT, TIMESTEP: Not commands: the step is fixed; DORUN computes no CFL number."},
    {4,
     "The step is GVAR_DT in \"dorun.cfg\" (see HELP GVAR_DT), or \"dt 0.005\" (\"set dt 0.005\")"},
    {4, "at the prompt, which takes effect at the next INIT (see HELP DT and HELP SET). The"},
    {4, "advection substep is explicit: the largest step that stays stable falls as the flow"},
    {4, "speeds up and as the node spacing shrinks (a finer mesh, a higher GVAR_N; the nodes"},
    {4, "crowd towards the element edges). A step too large makes the flow diverge: STEP then"},
    {4, "ends with a message, the flow kept as of the step before, and a smaller step can go on"},
    {4, "from there (see HELP STEP)."},
};

constexpr HelpLine kRestart[] = {
    {2, "RESTART: Not a command: a flow is saved with SAVE and read back with LOAD."},
    {4, "\"save -f flow.dat\" writes the flow fields and the time to a restart file; \"load -f"},
    {4,
     "flow.dat\" in a later run reads them back, and INIT then keeps them and the time, so that"},
    {4, "the run goes on where the other stopped (see HELP SAVE and HELP LOAD). The stability"},
    {4, "drivers keep restart files of their own, from which the same command given again resumes"},
    {4, "its iteration (see HELP ARNOLDI)."},
};

// The words people type for buoyancy, stability analysis, the mesh and the boundary
// conditions, each led to the commands and the statements of "dorun.cfg" that do it.
constexpr HelpLine kBuoyancy[] = {
    {2, "GRAVITY, BOUSSINESQ, BUOYANCY: Not commands: buoyancy is BOUSS, driven by the scalar S."},
    {4, "A flow driven by differences of density carries a scalar field S (the temperature, say):"},
    {4, "its boundary values are \"btag <tag_num> s ...\" lines of \"dorun.cfg\" (see HELP BTAG),"},
    {4, "its diffusivity GVAR_SCALAR_DIFF and its initial field GVAR_INIT_SCALAR_FIELD (see"},
    {4, "HELP GVAR_SCALAR_DIFF and HELP GVAR_INIT_SCALAR_FIELD); SCALAR sets it at the prompt"},
    {4, "(see HELP SCALAR). After INIT, \"bouss -1 <coeff>\" adds the buoyancy <coeff> * S along"},
    {4, "x, the sign saying which way hot fluid goes (see HELP BOUSS, which also poses a layer"},
    {4, "heated from below and a scan in the Rayleigh number). examples/convection runs one."},
};
constexpr HelpLine kTemperature[] = {
    {2, "TEMPERATURE, HEAT: Not commands: a temperature is carried as the scalar field S."},
    {4, "The scalar S is advected by the flow and diffuses: a temperature, or a concentration."},
    {4,
     "It is transported once \"dorun.cfg\" gives it boundary conditions by \"btag <tag_num> s\""},
    {4, "lines (see HELP BTAG), with its diffusivity GVAR_SCALAR_DIFF and its initial field"},
    {4, "GVAR_INIT_SCALAR_FIELD (see HELP GVAR_SCALAR_DIFF and HELP GVAR_INIT_SCALAR_FIELD);"},
    {4, "SCALAR sets it at the prompt (see HELP SCALAR). A temperature that drives the flow by"},
    {4, "buoyancy is BOUSS (see HELP GRAVITY); examples/convection runs one."},
};
constexpr HelpLine kStabilityWords[] = {
    {2, "STABILITY, FLOQUET, EIGENVALUE: Not commands: PERT, INIT, then a stability driver."},
    {4, "\"pert <m>\" makes a perturbation field of spanwise (azimuthal in AXI) wavenumber <m> on"},
    {4, "the base flow (see HELP PERT); FREEZE holds a steady base flow fixed (HELP FREEZE), and"},
    {4, "RECONSTORE and RECONLOAD rebuild a periodic one from stored snapshots"},
    {4, "(see HELP RECONLOAD). After INIT, LSA finds the leading eigenvalues, the Floquet"},
    {4, "multipliers over a period, by Arnoldi iteration (see HELP LSA; ARNOLDI is one iteration"},
    {4, "of it), STAB the multipliers of the fields as they are stepped (HELP STAB), and TG and"},
    {4, "SVD the optimal transient growth (HELP TG, HELP SVD). The examples orr_sommerfeld,"},
    {4, "taylor_couette, floquet_wake and transient_growth run one kind each."},
};
constexpr HelpLine kMeshWords[] = {
    {2, "MESH, GRID: Not commands: the mesh is a file that \"dorun.cfg\" names by MESH_FILE."},
    {4, "The statement \"mesh_file <name>\" of \"dorun.cfg\" names the mesh file"},
    {4, "(see HELP MESH_FILE), whose format HELP MESHES describes; GVAR_N sets the nodes per"},
    {4, "element side (see HELP GVAR_N) and GVAR_CURVE a curved boundary (HELP GVAR_CURVE). The"},
    {4, "scripts make_box_mesh, make_annulus_mesh, make_cylinder_mesh and make_pipe_mesh of the"},
    {4, "sources (installed beside the program) write meshes (\"scripts/make_box_mesh --help\");"},
    {4, "MESHPTS writes the nodes of a run (HELP MESHPTS), TECP before INIT the mesh (HELP TECP)."},
};
constexpr HelpLine kBoundaryWords[] = {
    {2, "BC, PERIODIC: Not commands: boundary conditions are BTAG lines of \"dorun.cfg\"."},
    {4, "Each boundary tag of the mesh file takes its conditions from \"btag <tag_num> <var> <ID>"},
    {4, "[<values>]\" lines (see HELP BTAG): <var> VEL, U, V, W, P or S; <ID> 1 a given value"},
    {4, "(Dirichlet), 2 a given normal gradient (Neumann), 3 an outlet (zero normal gradient, the"},
    {4, "pressure at 0: HELP OUTLET), 4 periodic (a pair of sides at"},
    {4, "constant x with the same elements), 5 symmetry. An SE/Fourier run is periodic along z"},
    {4, "(see HELP FOURIER); WOMERSLEY gives a pulsating inflow (HELP WOMERSLEY) and PGRAD the"},
    {4, "pressure gradient that drives a periodic channel (HELP PGRAD)."},
};
constexpr HelpLine kOutlet[] = {
    {2, "OUTLET, OPEN SIDE: Not commands: a side whose pressure is held and velocity is free."},
    {4,
     "\"btag <n> vel 3\" with \"btag <n> p 3\" makes side <n> an outlet: the flow leaves with "
     "zero"},
    {4, "normal gradient and the pressure held at 0 (see HELP BTAG for where that is exact, and"},
    {4, "for the other open sides). There the step holds the traction -p + nu du_n/dn in one of"},
    {4, "two ways, both of the scheme's order in the time step (ORDER): two passes of the"},
    {4, "pressure and viscous substeps, or one pass and the fixed point through the side's"},
    {4, "influence, its answer to each unknown of the side, made once per time step, order and"},
    {4, "viscosity. Their answers differ by the step's truncation error, no more: halving DT"},
    {4, "brings them together at the run's order. A side of at most 63 unknowns takes the fixed"},
    {4, "point from its first step; a wider one takes two passes until they would have cost as"},
    {4, "much as the influence (the run's note \"Open sides (...)\" says after how many steps"},
    {4, "since INIT), then the fixed point; one whose influence would take more than half the"},
    {4, "solver's storage, or cost more than a pass a step, keeps the two passes. Two passes the"},
    {4, "run finds growing the error (the third order at a large DT on thin elements) give way"},
    {4, "to the fixed point from then on; where its influence would take more than four times"},
    {4, "the solver's storage and 512 MiB, the base flow and the perturbation fields find the"},
    {4, "fixed point by passes at each step, and SE/Fourier modes keep two passes, the note"},
    {4, "asking for a smaller DT. Nothing needs doing otherwise: the note says which way is"},
    {4, "taken. The way follows from the steps taken since INIT alone: one STEP gives the flow of"},
    {4, "the same steps split into commands, a LOOP, a macro or a Ctrl-C and the rest, and SAVE"},
    {4, "(with or without -o) records the count and what the two passes were found, so that LOAD"},
    {4, "and INIT resume the ways of the run continued. A file saved without the count (by an"},
    {4, "older program) loads as before and counts from the load, which LOAD says."},
};
constexpr HelpLine kPlot[] = {
    {2, "PLOT, PARAVIEW, TECPLOT, VTK: Not commands: TECP writes the flow for plotting programs."},
    {4,
     "\"tecp -t\" writes the flow as a Tecplot text file, tec_out.dat, which ParaView and VisIt"},
    {4,
     "open with their Tecplot readers (ParaView opens no binary \".plt\" file; \"meshio convert"},
    {4, "tec_out.dat tec_out.vtu\" makes a VTK file of it); without -t the file is the binary"},
    {4, "tec_out.plt that Tecplot opens (see HELP TECP). The script scripts/plot of the sources"},
    {4,
     "(installed as dorun_plot beside the program) draws one variable of a two-dimensional text"},
    {4,
     "file as a PNG: \"scripts/plot tec_out.dat psi --lines -o psi.png\" (--help for the rest)."},
    {4,
     "The tables of MONITOR, FORCES, SAMPLE and the other commands are columns of text, one row"},
    {4, "a line under a heading line, which any plotting program reads."},
};

constexpr HelpLine kMonitorOwn[] = {
    {2, "MONITOR <filename> [<x> <y> <z>]: Monitor time history at a point on the mesh."},
    {4,
     "A file <filename> is created, and the time history of a point of the velocity field is "
     "written"},
    {4,
     "to it at each time step. The point is the mesh node nearest to the coordinates <x>, <y> "
     "(and <z>"},
    {4, "in 3D)."},
    {4,
     "In SE/Fourier runs the values are the flow on the plane z = <z> (the azimuth in "
     "axisymmetric"},
    {4,
     "runs; z = 0 when no <z> is given), summed from the Fourier modes, and the column "
     "headings name"},
    {4, "the plane, as u(z=0.0)."},
    {4,
     "To stop recording to the open monitor files, enter \"close\" or \"CLOSE\" as <filename>. "
     "This"},
    {4,
     "closes all open monitor files and frees the storage held for them, so that several data "
     "sets can"},
    {4, "be obtained in one run."},
    {4,
     "NOTES: 1) The command need be called only once for each file: the file is created at the "
     "first"},
    {11, "step after the next INIT, with a heading line, and takes one row per step."},
    {11, "2) The solution must be initialised (INIT) after MONITOR has been called. A point added"},
    {14, "after INIT waits for a new INIT before stepping (SAVE, SAMPLE and the other commands"},
    {14, "that only read the flow still work). That INIT keeps the files opened before: their"},
    {14, "rows go on after those they hold (see HELP INIT). It starts the flow again from the"},
    {14, "initial field unless a flow has been loaded."},
};

constexpr HelpLine kOrder[] = {
    {2, "ORDER [-vel <n>] [-s <n>]:     Change the order of time integration."},
    {4,
     "By default the velocity field (and the scalar field, if active) is computed to third-order"},
    {4,
     "accuracy in time. This command changes the order of time integration: the \"-vel\" option "
     "gives"},
    {4,
     "the order of the velocity field and the \"-s\" option that of the scalar field, each 1 to 3 "
     "(a"},
    {4,
     "value outside is brought to the nearer limit; an order not given returns to 3). In general, "
     "a"},
    {4, "higher order needs a smaller time step."},
    {4,
     "A field started from levels that hold no history of the flow (an initial field without t,"},
    {4,
     "random values, a stability vector) takes its first steps at lower order; at third order the"},
    {4, "first step is taken whole and in two halves at first order, and the two are combined"},
    {4, "(Richardson extrapolation), so that the run keeps third-order accuracy from its start."},
    {4, "Where velocity values on the boundary change in time, each step below the order asked is"},
    {4, "repeated until its new level settles; a third-order start builds the two levels before"},
    {4, "it from cubics fitted to its own steps, so that its first steps are an exact history's."},
    {4, "The perturbation fields of LSA, TG and SVD start so from their one level: the pressure"},
    {4, "condition's viscous term of the whole step comes from its own new level in three passes,"},
    {4, "that of each half step in one pass, from the whole step's new level (the second half"},
    {4, "step from the first's), seven pressure and viscous solve pairs in all. Its error is of"},
    {4, "third order: between rigid plates (x = 0 and 1, 8 nodes per side, Ra 1700, k 3.117) on"},
    {4, "three elements across the layer the multiplier of LSA over tau 0.1 is 0.99410088 at DT"},
    {4, "0.001 and 0.99410242 at DT 0.0005, 0.99410269 as DT goes to 0 (errors 1.8e-6 and"},
    {4, "2.7e-7); on six, 0.99410087 and 0.99410241, 0.99410269 (errors 1.8e-6 and 2.8e-7)."},
    {4, "Half steps taking the term from their own new level in three passes each make the error"},
    {4, "at DT 0.001 3.71e-7 on the three elements and 1.95e-7 on the six, about a fifth and a"},
    {4, "ninth, for four more solve pairs at every start; the second half step reading the whole"},
    {4, "step's level too, or a second pass in the first, leaves it as large."},
    {4, "On a side where the velocity is given (a wall, an inflow) the pressure converges about"},
    {4, "half an order below the order asked, the velocity and the pressure inside at that order:"},
    {4, "in a Taylor-Green vortex decaying in the unit square, its velocity given on three sides"},
    {4, "and its pressure on the fourth, the pressure on the three converges at 0.6, 1.6 and 2.6"},
    {4, "at orders 1, 2 and 3 (dt 0.00125 to 0.000625), inside at 1.0, 2.0 and 3.0."},
};

constexpr HelpLine kPbc[] = {
    {2, "PBC: Toggle the high-order Neumann pressure boundary condition off/on."},
    {4,
     "By default, a high-order Neumann boundary condition is imposed on the pressure on Dirichlet"},
    {4,
     "velocity boundaries. This condition is needed to preserve the third-order accuracy of the "
     "time"},
    {4,
     "integration with the backward multistep scheme used (see \"High-order splitting methods for "
     "the"},
    {4, "incompressible Navier-Stokes equations\", J. Comput. Phys., 1991)."},
    {4,
     "This command should be reserved for diagnosing problems, such as troublesome instabilities."},
};

constexpr HelpLine kPgrad[] = {
    {2, "PGRAD <dpdx> <dpdy> [<dpdz>]: Impose components of a pressure gradient on the flow."},
    {4,
     "The floating-point parameters <dpdx>, <dpdy> (and <dpdz> in 3D) give the components of a "
     "pressure"},
    {4,
     "gradient imposed on the flow. The kinematic static pressure is taken as P_tot = P - dpdx*x, "
     "where"},
    {4,
     "P is the pressure field obtained in the divergence-free projection step, dpdx is the vector "
     "of"},
    {4,
     "mean pressure-gradient components and x is the vector of spatial coordinates. This allows"},
    {4, "periodic pressure-driven flows such as pipe flows to be modelled"},
    {4, "accurately."},
};

constexpr HelpLine kPres[] = {
    {2, "PRES: Toggle pressure substep on/off during time integration."},
    {4, "The default is on. Switching the substep off alters the equations being solved."},
};

constexpr HelpLine kSetOwn[] = {
    {2, "SET <variable> [=] <param_1> [... <param_n>]:"},
    {4, "Change the value of a variable - supported variables are:"},
    {8, "RKV: Reciprocal kinematic viscosity"},
    {8, "dt:  Time step"},
    {8, "t:   Time"},
    {4,
     "The value of the variable, and any other parameters it needs, are given as <param> values,"},
    {4, "as required."},
    {4, "For example, to set the reciprocal kinematic viscosity to 173.5, the user could type"},
    {8, "\"set RKV 173.5\" or \"set RKV = 173.5\""},
    {0, ""},
    {4,
     "As an alternative usage, the variables \"RKV\", \"dt\" and \"t\" can be changed by leaving "
     "out the"},
    {4, "word \"set\". For example, to change the time step the user could type"},
    {4, "\"dt = 0.004\" or \"dt 0.004\"."},
    {0, ""},
    {4,
     "A new RKV or time step takes effect at the next INIT, which builds the operators from it;"},
    {4,
     "STEP refuses until then, while SAVE, SAMPLE and the other commands that only read the flow"},
    {4,
     "still work. That INIT starts the flow again from the initial field unless a flow has been"},
    {4, "loaded (see HELP INIT)."},
};

// The bare parameter words: each the short form of its `set` line.
constexpr HelpLine kDt[] = {
    {2, "DT [=] <dt>: Changes the time step dt (the short form of \"set dt\")."},
    {4,
     "\"dt 0.004\" or \"dt = 0.004\" sets the step as \"set dt 0.004\" does (see HELP SET), but"},
    {4, "leaves the two older stored time levels of the flow as they are: \"set dt\" interpolates"},
    {4, "them to the new step, so that the steps that go on from a kept flow (loaded, or held"},
    {4, "through INIT) extrapolate from levels the new step apart; use it for such a flow."},
    {4, "Without a value it says the step in force and how to give one. The new step takes"},
    {4, "effect at the next INIT, which builds the operators from it."},
};

constexpr HelpLine kRkv[] = {
    {2,
     "RKV [=] <rkv>: Changes the reciprocal kinematic viscosity RKV (the short form of \"set "
     "rkv\")."},
    {4,
     "\"rkv 1000\" or \"rkv = 1000\" is \"set rkv 1000\" (see HELP SET). Without a value it says"},
    {4, "the RKV in force and how to give one. A new RKV takes effect at the next INIT, which"},
    {4, "builds the operators from it."},
};

constexpr HelpLine kRe[] = {
    {2, "RE [=] <rkv>: The older name of RKV: changes RKV, with a note that RE is obsolete."},
    {4, "\"re 1000\" is \"rkv 1000\" (see HELP RKV and HELP SET)."},
};

constexpr HelpLine kT[] = {
    {2, "T [=] <t>: Changes the time t (the short form of \"set t\")."},
    {4,
     "\"t 5.4\" or \"t = 5.4\" is \"set t 5.4\" (see HELP SET). Without a value it says the time"},
    {4, "in force and how to give one. The boundary and forcing functions of later steps read"},
    {4, "the new time."},
};

constexpr HelpLine kStep[] = {
    {2, "STEP [<num_steps>]: Performs <num_steps> time integration steps."},
    {4, "Without <num_steps> a single step is taken; otherwise <num_steps> steps are taken."},
    {4, "Ctrl-C ends the steps at the next step boundary and says how many were taken: the flow"},
    {4, "is kept as it then stands. At a terminal the prompt comes back (the macro files and"},
    {4, "loops under way are left, and Ctrl-C at the prompt only drops the line typed so far);"},
    {4, "read from a pipe or a file, the run ends there with status 130. A second Ctrl-C within"},
    {4, "a second ends the program at once."},
    {4, "A step whose new values are not all finite numbers (a diverged flow) ends the command"},
    {4, "with a message: the flow is kept as of the step before it. At a terminal the prompt"},
    {4, "comes back, and a smaller time step may go on from there; a script ends (status 1)."},
};

constexpr HelpLine kStopcrit[] = {
    {2, "STOPCRIT [<min_du>]:  Sets a stopping criterion on time stepping."},
    {4,
     "When a solution evolves to a time-invariant (steady) state, the \"max du\" monitor, the "
     "largest"},
    {4, "change in velocity between successive time steps, falls towards"},
    {4, "zero."},
    {4,
     "It is sometimes desirable to compute only enough time steps to reach a steady state. To "
     "this"},
    {4,
     "end, STOPCRIT sets a critical value of \"max du\" below which no further time stepping is"},
    {4, "done."},
    {4, "Without a value, the command sets a stopping criterion of 1e-12. If the command is never"},
    {4, "called, the simulation is never stopped early."},
    {4, "Notes:"},
    {6, "1) The criterion also stops any particle tracking and the evolution of the scalar field."},
    {6,
     "2) Later calls of STEP (for example in a following LOOP iteration) let time stepping "
     "resume,"},
    {9, "subject to the same criterion."},
    {6,
     "3) The criterion can be changed at any time. To avoid stopping a set of time steps early, "
     "set"},
    {9, "<min_du> to a negative value."},
    {6,
     "4) After a set of time steps has been stopped by the criterion, control passes to the next"},
    {9, "input command."},
    {6, "5) The criterion is not applied while perturbation fields are integrated (see \"PERT\"):"},
    {9, "each integration is an application of the operator a stability analysis studies and"},
    {9, "runs its full interval (a frozen base flow would meet the criterion at once)."},
};

}  // namespace

std::span<const HelpTopic> help_texts_interpreter() {
  static const std::vector<HelpLine> init = join_help_lines({kInitOwn, kMidRunChange});
  static const std::vector<HelpLine> monitor = join_help_lines({kMonitorOwn, kMidRunChange});
  static const std::vector<HelpLine> set = join_help_lines({kSetOwn, kMidRunChange});
  static const HelpTopic topics[] = {
      {{"advect"}, kAdvect},
      {{"chref"}, kChref},
      {{"debug"}, kDebug},
      {{"diff"}, kDiff},
      {{"endl"}, kEndl},
      {{"exit", "quit", "stop"}, kStop},
      {{"freeze"}, kFreeze},
      {{"help"}, kHelp},
      {{"immerse"}, kImmerse},
      {{"init"}, init},
      {{"iterate"}, kIterate},
      {{"loop"}, kLoop},
      {{"macro"}, kMacro},
      {{"monitor"}, monitor},
      {{"order"}, kOrder},
      {{"pbc"}, kPbc},
      {{"pgrad"}, kPgrad},
      {{"pres"}, kPres},
      {{"set"}, set},
      {{"step"}, kStep},
      {{"stopcrit"}, kStopcrit},
      {{"dt"}, kDt},
      {{"rkv"}, kRkv},
      {{"re"}, kRe},
      {{"t"}, kT},
      {{"directives", "#include", "include"}, kDirectives},
      {{"#echo", "#concat", "#width"}, kDirectives},
      {{"#revert", "#debug"}, kDirectives},
      {{"nu", "viscosity", "reynolds"}, kViscosity},
      {{"cfl", "courant"}, kCfl},
      {{"timestep", "time_step"}, kCfl},
      {{"restart"}, kRestart},
      {{"plot", "paraview"}, kPlot},
      {{"tecplot", "vtk"}, kPlot},
      {{"gravity", "boussinesq", "buoyancy"}, kBuoyancy},
      {{"temperature", "heat"}, kTemperature},
      {{"stability", "floquet", "eigenvalue"}, kStabilityWords},
      {{"mesh", "grid"}, kMeshWords},
      {{"outlet", "open"}, kOutlet},
      {{"bc", "periodic"}, kBoundaryWords},
      {{"boundary", "inlet", "wall"}, kBoundaryWords},
  };
  return topics;
}

}  // namespace dorun
