// SPDX-License-Identifier: GPL-2.0-or-later
// Help texts of global linear stability analysis: one Arnoldi iteration, and the three drivers
// that repeat such iterations with the time integration between them.
#include "app/help_texts.hpp"

namespace dorun {
namespace {

constexpr HelpLine kArnoldi[] = {
    {2, "ARNOLDI <Neigs> <Nits> [<file_prefix> <tol_exp>]:"},
    {8, "Perform an Arnoldi iteration of global linear three-dimensional stability analysis."},
    {4,
     "If linear stability or transient growth analysis is being performed (call \"PERT\" before"},
    {4,
     "\"INIT\"), this command performs an iteration of the Implicitly Restarted Arnoldi Method, "
     "which"},
    {4, "computes several of the leading complex eigenvalues and the corresponding eigenvectors"},
    {4, "(perturbation velocity fields) of the linear operator being integrated."},
    {5, "- The <Neigs> parameter is an integer specifying the number of leading eigenvalues that"},
    {7, "are to be computed. Typically either 1 or a small number are wanted."},
    {5, "- The <Nits> parameter is an integer specifying the number of Arnoldi vectors that are"},
    {7,
     "generated at each iteration. The relation \"<Nits> >= 2 + <Neigs>\" must be satisfied, but"},
    {7,
     "otherwise <Nits> should be kept reasonably small to reduce the storage cost of the method."},
    {7, "Most analyses converge satisfactorily with this number set between 6 and 20."},
    {5,
     "- The optional string <file_prefix> is added to the beginning of the output files created"},
    {7, "upon convergence of the eigenvalues. The prefix is essential to avoid output files being"},
    {7, "overwritten by accident when several jobs are run in the same directory."},
    {5,
     "- The optional integer specifies the exponent of the convergence criterion (default = -7)"},
    {4, "This facility can be employed on several spanwise/azimuthal wavelengths at once."},
    {4,
     "This approach is far more powerful than the stability analysis capability of the \"STAB\""},
    {4,
     "command, which only returns the magnitude of the leading Floquet multiplier. The "
     "\"ARNOLDI\""},
    {4, "command returns the complex components of several of the leading modes."},
    {4,
     "Once the \"arnoldi\" routine converges on the requested number of eigenvalues, Dorun saves "
     "the"},
    {4, "eigenvector fields of each perturbation field NN (01, 02, ...) to Dorun restart files"},
    {4,
     "\"<file_prefix>fieldNN_save_eigXXXX.dat\" and Tecplot binary files "
     "\"<file_prefix>fieldNN_tecp_eigXXXX.plt\","},
    {4,
     "and prints the converged Floquet multipliers to the screen (standard output) and to the "
     "file"},
    {4, "\"<file_prefix>fieldNN_eigenvalues.dat\"."},
    {4,
     "At the start of every call, the restart file \"<file_prefix>fieldNN_arnoldi_restart.dat\" of "
     "each"},
    {4,
     "perturbation field is searched for. If it exists, the state of a previously saved Arnoldi"},
    {4, "iteration is loaded from it, and the computation continues from that"},
    {4, "position."},
    {4,
     "At the conclusion of every \"ARNOLDI\" call, the current state of the Implicitly Restarted"},
    {4,
     "Arnoldi Iteration is saved to the file \"<file_prefix>fieldNN_arnoldi_restart.dat\". This "
     "lets"},
    {4,
     "the user perform an Arnoldi stability analysis over several runs of Dorun. Users should "
     "note"},
    {4,
     "that a file of the same name in the working directory is overwritten without prompting the"},
    {4, "user."},
    {4, "Each eigenvector is scaled to unit energy, the integral over the domain of"},
    {4, "u^2+v^2+w^2 (and s^2 with a scalar). A complex pair of eigenvalues, listed with the"},
    {4, "positive imaginary part first, shares two consecutive numbers: the first file holds the"},
    {4, "real part of the pair's eigenvector and the second its imaginary part, scaled together"},
    {4, "to unit energy. The pressure is not part of the Arnoldi vector and is written as zero."},
    {4, "The eigenvalue file lists the number, real part and imaginary part of each eigenvalue"},
    {4, "below a header line; the screen shows its magnitude as well."},
    {4, "A resumed analysis hands out again the vector that was pending when its restart file"},
    {4, "was written, so the integration the interrupted run was doing is repeated."},
    {4, "The restart file records everything the operator is built from: the analysis"},
    {4, "(<Neigs>, <Nits>, the tolerance, the time steps of one integration, the field's"},
    {4, "wavenumber), dt, the viscosity, whether the base flow is frozen, stepped or"},
    {4, "reconstructed, the switches of the perturbation equations, the pressure gradient of a"},
    {4, "stepped base flow, and digests of the base flow itself (its fields and scalar, as"},
    {4, "frozen or where a stepped flow starts; the snapshots and period of a loaded"},
    {4, "reconstruction; the boundary conditions; the body force and Womersley inflow of a"},
    {4, "stepped flow), of the mesh (node coordinates, curved sides, numbering) and of the"},
    {4, "configuration the steps read (every function they evaluate, as compiled, the moving"},
    {4, "frame, the iterations of a step, the scalar filter). A file written for another"},
    {4, "analysis, or for another mesh, order or set of fields, is reported, naming each"},
    {4, "difference in one line (\"the mesh differs from the one in the file\"), and the"},
    {4, "iteration starts afresh; a damaged file stops the run with a message rather than"},
    {4, "starting the analysis again. A file written by an earlier version, which did not"},
    {4, "record all of these, or by a version whose time steps compute another discrete"},
    {4, "operator (the file records the operator's version), is not resumed: its iteration"},
    {4, "starts afresh, with a line saying so."},
    {4, "The same holds between two calls of one run: a call whose settings differ from those"},
    {4, "the iteration was begun with starts it afresh from the field as it stands, naming what"},
    {4, "differs. A call with no time step since the previous one (the first pass of LSA after"},
    {4, "ARNOLDI calls, say) leaves the field the vector it was handed, to be integrated."},
    {4, "Each call checks the integration it receives, and a converged field its modes, as LSA"},
    {4, "does (see \"HELP LSA\"): a growth beyond the energy bound of the base flow or faster"},
    {4, "than the time step resolves, or a growing mode at the element scale, stops that field's"},
    {4, "analysis."},
    {4, "Values of <Neigs> and <Nits> outside 1 <= <Neigs>, <Neigs> + 2 <= <Nits> <= the length"},
    {4, "of the Arnoldi vector are moved into that range, with a warning (a <Nits> too small"},
    {4, "becomes 2 <Neigs> + 1)."},
    {4,
     "About a base flow reconstructed by RECONLOAD, each call checks the steps integrated since"},
    {4, "the previous one, and dt, against the period and the step of the snapshots as LSA does"},
    {4, "(see \"HELP LSA\"), and says each mismatch once."},
};

// The order of the converged modes and what is left out, shared by `arnoldi`, `lsa` and `tg`.
constexpr HelpLine kTableOrder[] = {
    {4, "The converged modes are listed, and their eigenvector files numbered, by magnitude,"},
    {4, "largest first (a complex pair as one): row 1 and eig0001 are the leading mode. A value"},
    {4, "at the round-off of the largest (below 1e-13 of its magnitude) is no mode of the flow:"},
    {4, "it is left out of the table and the files, with a line saying so (SVD keeps every one)."},
};

// How many eigenvalues to ask for where modes come in copies, shared by `arnoldi` and `lsa`.
constexpr HelpLine kRepeatedEigenvalues[] = {
    {4, "At wavenumber 0 in an axisymmetric run with swirl (WVEL) the two sets of components of"},
    {4, "a perturbation field (u, v and w, and their partners) do not couple, and each holds a"},
    {4, "copy of every mode; a mode that varies along a periodic x direction has two more, its"},
    {4, "two phases along x. The iteration may return a mode once for each copy its start"},
    {4, "holds: the Taylor vortex between cylinders came out three and four times with <Neigs>"},
    {4, "(-nev) 4 from two random starts. Ask for up to twice (four times for such a mode) as"},
    {4, "many eigenvalues as the distinct modes wanted, with <Nits> (-ncv) to match."},
};

constexpr HelpLine kDriverNote[] = {
    {4, "*****"},
    {4,
     "***** Note: This is a driver routine. It automatically executes a loop, calls the Arnoldi"},
    {4, "*****       command, and conducts the required time integration."},
    {4, "*****       Once its modes have converged and been written, it ends the program, as EXIT"},
    {4, "*****       does: no command after it is read."},
    {4, "*****"},
};

constexpr HelpLine kDriverInterrupt[] = {
    {4, "Ctrl-C is answered at once: the analysis goes on to the end of the integration under"},
    {4, "way and the Arnoldi call that follows it, then stops, its restart files"},
    {4, "(\"<file_prefix>fieldNN_arnoldi_restart.dat\") holding the iteration; the same command"},
    {4, "given again resumes it. At a terminal the prompt comes back with the flow as it stands;"},
    {4, "read from a pipe or a file, the run ends there with status 130. A second Ctrl-C within a"},
    {4, "second ends the program at once."},
};

constexpr HelpLine kSpacerAndLabel[] = {
    {4, ""},
    {4, "The following options are available:"},
};

// The options of `lsa` and `tg` after their prefix, shared line for line.
constexpr HelpLine kNevNcv[] = {
    {8, "-nev <integer>"},
    {14, "Specifies the number of leading eigenmodes to be found by the"},
    {14, "Arnoldi solver."},
    {14, "[The default value is 1; a value below 1 becomes 1, with a warning]."},
    {8, "-ncv <integer>"},
    {14, "Specifies the length of the Arnoldi factorization used by the"},
    {14, "Arnoldi solver."},
    {14, "[The default value is 6. A value below (nev+2) becomes (2*nev+1), and one"},
    {14, "above the length of the Arnoldi vector becomes that length, with a warning]."},
};

constexpr HelpLine kTol[] = {
    {8, "-tol <integer>"},
    {14, "Specifies the exponent of the convergence criterion used for the"},
    {14, "Arnoldi solver, that is \"10^<integer>\"."},
    {14, "[The default value is -7, corresponding to 1e-7]."},
};

// -text of `lsa` and `tg`.
constexpr HelpLine kText[] = {
    {8, "-text"},
    {14, "Writes the Tecplot files of the modes in the text layout, as TECP -t does:"},
    {14,
     "\"<prefix>fieldNN_tecp_eigXXXX.dat\" in place of the binary \".plt\". \"-t\" asks for it"},
    {14, "too when no integer follows it (\"-t <integer>\" is -tol)."},
};

constexpr HelpLine kNsteps[] = {
    {8, "-Nsteps <integer>"},
    {14, "Specifies the number of time steps per Arnoldi iteration update."},
    {14, "The time interval tau is calculated as dt*Nsteps."},
    {14, "[The default value is 1000, and the minimum allowable value is 1]."},
};

constexpr HelpLine kLsaHead[] = {
    {2,
     "LSA [-prefix <string> -nev <integer> -ncv <integer> -tol <integer> -Nsteps <integer> "
     "-text]:"},
    {2, "Find leading eigenmodes of a linear time integration operator."},
};

constexpr HelpLine kLsaBody[] = {
    {4,
     "Linear stability analysis is used to find the amplification factors (Floquet multipliers) "
     "and"},
    {4,
     "the corresponding perturbation fields (the eigenvalues and eigenvectors, respectively) of "
     "the"},
    {4, "operator that describes the evolution of the perturbation field over a time interval, T."},
};

constexpr HelpLine kLsaFiles[] = {
    {4, "Each converged mode XXXX of perturbation field NN is written as the restart file"},
    {4, "\"<prefix>fieldNN_save_eigXXXX.dat\" and the Tecplot binary file"},
    {4,
     "\"<prefix>fieldNN_tecp_eigXXXX.plt\", which Tecplot reads. With -text (or -t) the Tecplot"},
    {4, "file is written in the text layout instead, \"<prefix>fieldNN_tecp_eigXXXX.dat\", which"},
    {4, "ParaView's Tecplot reader and meshio read too (they read only Tecplot text files): the"},
    {4, "file that \"load -f lsa_field01_save_eig0001.dat -k 1\" and \"tecp -t -k 1\" make later."},
};

constexpr HelpLine kLsaPrefix[] = {
    {8, "-prefix <string>"},
    {14, "Used to specify a filename prefix for eventual output of the LSA solver."},
    {14, "[The default value is \"lsa_\"]."},
};

constexpr HelpLine kTgHead[] = {
    {2,
     "TG [-prefix <string> -nev <integer> -ncv <integer> -tol <integer> -Nsteps <integer> "
     "-text]:"},
    {2, "Driver routine for transient growth analysis."},
};

// The synopsis of `tg`, what it prints and writes, and one complete example (that of
// examples/transient_growth) before the options and the detail.
constexpr HelpLine kTgBody[] = {
    {4, "Transient growth analysis is used to find the maximum possible amplification G of energy"},
    {4, "of a linear perturbation over a specified time interval, tau = dt*Nsteps, and the"},
    {4, "corresponding optimal initial condition, about a base flow held by FREEZE or rebuilt by"},
    {4,
     "RECONLOAD in a planar or axisymmetric run (PERT and INIT first). Each pass integrates the"},
    {4,
     "linearised equations forward over tau and their adjoint back; G is the leading eigenvalue"},
    {4,
     "of the two, printed as \"Converged eigenvalues (the energy growth G over tau = ...)\" and"},
    {4, "written to \"<prefix>fieldNN_eigenvalues.dat\"; the optimal, of energy 1, is written to"},
    {4, "\"<prefix>fieldNN_save_eig0001.dat\" and \"..._tecp_eig0001.plt\" (\".dat\" with -text)."},
};

constexpr HelpLine kTgExample[] = {
    {4, "Example: plane Poiseuille flow U = 1 - y^2 at Re 1000 (gvar_rkv 1000, gvar_dt 0.04),"},
    {4, "spanwise wavenumber 2.04, tau = 1900 steps = 76, as examples/transient_growth has it"},
    {4, "(\"scripts/example transient_growth\" runs it in 2.5 s CPU):"},
    {8, "pert 2.04"},
    {8, "init"},
    {8, "freeze"},
    {8, "tg -nev 1 -ncv 8 -Nsteps 1900 -tol -6"},
    {4, "Row 1 of the table holds G = 196.17196 (196.18 at t = 76.5 published: Reddy and"},
    {4, "Henningson 1993), and the optimal, stepped forward over tau, grows by G to round-off."},
};

constexpr HelpLine kTgDetailLabel[] = {
    {4, ""},
    {4, "The analysis in detail:"},
};

constexpr HelpLine kTgPrefix[] = {
    {8, "-prefix <string>"},
    {14, "Used to specify a filename prefix for eventual output of the TG solver."},
    {14, "[The default value is \"tg_\"]."},
};

constexpr HelpLine kSvdHead[] = {
    {2,
     "SVD [-prefix <string> -nev <integer> -ncv <integer> -tol <integer> -Nsteps <integer> "
     "-fields [u] [v] [w] [s]"},
    {2, "-times <integer> <real> <real> -save -tecp -text (-t) -vizmat]:"},
    {2,
     "Find leading singular value and right singular vector of a linear time integration "
     "operator."},
};

constexpr HelpLine kSvdBody[] = {
    {4,
     "Linear stability analysis (activated using PERT, and conducted using ARNOLDI) returns the"},
    {4,
     "eigenmodes of a linear operator matrix [A]. This command computes an approximation of the"},
    {4, "leading singular value and the corresponding right singular vector of this matrix."},
    {4,
     "These correspond to the transient growth properties G(tau) and to the initial vector field"},
    {4,
     "producing this peak growth, where tau is the time interval used in the time integration of "
     "the"},
    {4, "perturbation field."},
    {4,
     "The matrix [A] is partially reconstructed from eigenvectors and eigenvalues found with the"},
    {4, "Arnoldi method."},
    {4,
     "The approximation improves as the number <nev> of requested eigenvalues increases. If only "
     "one"},
    {4, "eigenmode is requested, the result corresponds to the leading linear instability mode."},
    {4,
     "For each perturbation field NN (01, 02, ...), the command writes a file "
     "\"<prefix>fieldNN_eigenvalues.dat\""},
    {4,
     "containing the positive spectrum of eigenvalues returned from the linear stability analysis"},
    {4, "(these are used to estimate the transient growth of the system)."},
    {4,
     "It also writes a file \"<prefix>fieldNN_sqr_singular_values.dat\" of the squared singular "
     "values at"},
    {4,
     "each requested time. The square of the singular value equates to G(tau), the amplification "
     "of"},
    {4, "the optimal initial condition over a given time interval."},
};

constexpr HelpLine kSvdOptions[] = {
    {8, "-fields [u] [v] [w] [s]"},
    {14,
     "Specifies which fields are included in the energy norm to be optimized. By default the norm "
     "is"},
    {14,
     "a kinetic energy, featuring u^2+v^2+w^2, and if a scalar field is active, s^2 is also "
     "included"},
    {14,
     "by default. A user might want to optimize only a norm of the energy in the horizontal "
     "velocity"},
    {14,
     "component, E = u^2 (\"-fields u\"), or of the scalar field only, E = s^2 (\"-fields s\")."},
    {14, "This option provides for"},
    {14, "it."},
    {8, "-prefix <string>"},
    {14, "Used to specify a filename prefix for eventual output of the SVD solver."},
    {14, "[The default value is \"svd_\"]."},
    {8, "-nev <integer>"},
    {14,
     "Specifies the number of leading eigenmodes to be found by the Arnoldi solver before the SVD"},
    {14,
     "solution phase. These eigenmodes are used to construct an approximation to the linear "
     "operator"},
    {14, "matrix A."},
    {14, "[The default value is 1; a value below 1 becomes 1, with a warning]."},
    {8, "-ncv <integer>"},
    {14,
     "Specifies the length of the Arnoldi factorization used by the Arnoldi solver before the SVD"},
    {14, "solution phase."},
    {14, "[The default value is 6. A value below (nev+2) becomes (2*nev+1), and one"},
    {14, "above the length of the Arnoldi vector becomes that length, with a warning]."},
};

constexpr HelpLine kSvdOutputs[] = {
    {8, "-save"},
    {14,
     "If included, the solver writes Dorun restart files of the right singular vectors (optimal"},
    {14,
     "initial conditions) and left singular vectors (optimal outcomes) for each requested \"tau\" "
     "value."},
    {8, "-tecp"},
    {14, "If included, the solver writes Tecplot files of the right singular vectors (optimal"},
    {14,
     "initial conditions) and left singular vectors (optimal outcomes) for each requested \"tau\" "
     "value."},
    {8, "-text"},
    {14, "Writes the Tecplot files of -tecp, which it implies, in the text layout, as TECP -t"},
    {14,
     "does: \"<prefix>fieldNN_timeTTT_tecp_RSV0001.dat\" and \"..._tecp_LSV0001.dat\" in place"},
    {14,
     "of the binary \".plt\". \"-t\" asks for it too when no integer follows it (\"-t <integer>\""},
    {14, "is -tol)."},
    {8, "-times <integer> <real> <real>"},
    {14,
     "Specifies the spread of \"tau\" values at which G(tau) is to be approximated. The first "
     "number"},
    {14,
     "is an integer whose magnitude gives the number of \"tau\" values, and whose sign gives the"},
    {14, "spread: +ve for linear intervals, -ve for an exponential spread, in which the intervals"},
    {14,
     "increase at larger \"tau\" values. The next two floating point numbers give the start and "
     "end"},
    {14, "\"tau\" values of the spread to be"},
    {14, "analysed."},
    {14, "A count of 0, or more \"tau\" values than the memory of the machine holds with"},
    {14, "their rows of the table, is refused and the solver is not started."},
};

// What the drivers analyse and how to check it, shared by `lsa`, `svd` and `tg`.
constexpr HelpLine kLinearisation[] = {
    {4, ""},
    {4, "The perturbation equations are the linearisation of the discrete equations of the base"},
    {4,
     "flow: the advection term in the form ADVECT selects (skew-symmetric by default, convective"},
    {4,
     "or rotational), about the base flow of every step (stepped, frozen or reconstructed); the"},
    {4, "adjoint equations of TG carry the adjoint of that term. To check an analysis: for a base"},
    {4, "flow periodic in time the mode dU/dt has the Floquet multiplier 1, to the time-"},
    {4, "discretisation error, over one period; for a flow that a domain periodic in x lets shift"},
    {4, "along x, the mode dU/dx is neutral to the discretisation error."},
    {4, "With closed and periodic sides the multipliers converge in DT at the run's ORDER. On an"},
    {4, "open side (an outlet, or a Neumann velocity side whose pressure is held) a perturbation"},
    {4, "meets only the traction -p n + nu du/dn = 0, never p = 0 and du/dn = 0 at once; each"},
    {4, "step holds that traction at its new level: the pressure substep holds p = nu (n.du/dn -"},
    {4, "div u) on the side and the viscous substep takes the same as the normal gradient of the"},
    {4, "normal velocity, both from the step's estimate; at ORDER the step then takes the fixed"},
    {4, "point of that term read from its new level alone, from its one pass and the pass's known"},
    {4, "answer to the term (made once per DT), and below ORDER a step repeats both substeps from"},
    {4, "the mean of the estimate and the new level (repeated from the new level alone they could"},
    {4, "blow up at 12 nodes in a box open on two sides that meet)."},
    {4, "Taken one condition in each substep they left a layer about sqrt(nu DT) thick along the"},
    {4, "side and the multipliers converged at order one half; now they move far less, but still"},
    {4, "fall slowly with DT, not yet at ORDER: a channel at Re 10 through an outlet (tau 1) by"},
    {4, "1.2e-5, 1.1e-5, 1.1e-5 a halving of DT from 0.01 (1.3e-3, 8.8e-4, 6.4e-4 before), a pipe"},
    {4, "through an outlet (AXI, Re 10, Hagen-Poiseuille flow) by 4.0e-5, 5.5e-5, 5.7e-5 (2.9e-4,"},
    {4, "2.8e-4, 1.9e-4 before); G of TG alike. The steps shrink as the element order rises (at"},
    {4, "10 nodes 1.9e-7, 2.3e-7, 2.4e-7 in the channel, 1.9e-7 and 8.8e-8 in the pipe), and a"},
    {4, "box closed by walls on every side falls at first order alike at 4 nodes: there the"},
    {4, "splitting's error goes with the spatial one. The start of the integration is not the"},
    {4, "cause: two intervals give the square of one interval's multiplier. Check such a"},
    {4, "multiplier at two DT."},
    {4, "Every integration is checked against what the flow allows: no perturbation's energy"},
    {4, "grows faster than twice the largest rate of strain of the base flow over the interval"},
    {4, "(the buoyancy, the scalar's gradient, a negative friction, and the flow that enters"},
    {4, "through a side where the perturbation is free, such as an outlet, adding their share;"},
    {4, "in the adjoint integration, the flow that leaves there). A field that grows by more"},
    {4, "than this bound allows (and 1 % for the time discretisation), faster than e^0.5 per"},
    {4, "time step (more than the step resolves: the scheme's growth rate is then 4 % or more"},
    {4, "off), or stops being finite, a converged multiplier above the bound or growing faster"},
    {4, "than e^0.5 per step, or a growing mode with more than a fifth of its energy in the"},
    {4, "Legendre modes of degree N - 2 and N - 1 of the elements (N nodes per side, 6 or more)"},
    {4, "marks a time step unstable for the perturbation: that field's analysis stops with a"},
    {4, "message saying which (reduce DT, or take more steps per integration), its restart file"},
    {4, "is kept as it was before that integration, and the run ends with status 1 once the"},
    {4, "other fields are done. Growth within these, however large, is the flow's and is"},
    {4, "integrated (convection far above onset grows by e^66 per unit time). The bound is too"},
    {4, "loose to tell a time step's growth from the flow's over long intervals and about"},
    {4, "strongly sheared or buoyant base flows (it allows the exponential of the largest rate"},
    {4, "times the interval, e^10000 for that convection over a unit of time): there the"},
    {4, "element-scale test of the converged modes decides, and on meshes of fewer than 6 nodes"},
    {4, "per side, which have too few degrees for it, only the step's resolution does."},
};

// What `lsa`, `svd` and `tg` check of a reconstructed base flow before they start.
constexpr HelpLine kReconChecks[] = {
    {4, "About a base flow reconstructed by RECONLOAD (not frozen), the command first compares"},
    {4, "the interval of one integration, dt*Nsteps, with the period given to RECONLOAD (-t, with"},
    {4, "Fourier interpolation), and dt with the step the snapshots were taken with, which the"},
    {4, "snapshot file records. Where either differs by more than 1e-9 of it, it warns, naming"},
    {4, "both numbers and the Nsteps or dt that would agree, and goes on. An interval off the"},
    {4, "period moves every multiplier by about ten times the relative difference; at another"},
    {4, "step the flow rebuilt from the snapshots is not periodic over the period given (twice"},
    {4, "their dt moved the neutral multiplier of the cylinder wake at Re 190 by 3.2e-4). A file"},
    {4, "written before snapshot files recorded the step has only its interval checked, with a"},
    {4, "note. The period itself must be measured after the flow has settled at the snapshots'"},
    {4, "step, a transit of the inflow length over the free-stream speed after \"set dt\" (see"},
    {4, "\"HELP RECONLOAD\")."},
};

// Where the iteration of `lsa`, `svd` and `tg` starts.
constexpr HelpLine kStartVector[] = {
    {4, "The first Arnoldi iteration starts from each perturbation field as it stands: the random"},
    {4, "field INIT makes, or a field loaded after INIT with \"LOAD -k <field>\" (the mode of an"},
    {4, "earlier analysis at a nearby Reynolds number, say), which is then the start vector. An"},
    {4,
     "Arnoldi restart file of the field under the prefix that records the same analysis resumes"},
    {4, "its iteration instead: the file records the mesh, the configuration, the base flow and"},
    {4, "its forcing and the analysis's settings, and any difference, named in one line, starts"},
    {4, "the iteration afresh (see \"HELP ARNOLDI\")."},
};

// What `lsa` and `svd` print while they run, and how to judge a run in progress.
constexpr HelpLine kProgressLines[] = {
    {4, "While it runs, each pass prints its box, then for each field still iterating the line"},
    {4,
     "\"Arnoldi vector j of <ncv> of field k goes to the integration\", the status lines of the"},
    {4, "steps and the timing. The iteration builds <ncv> vectors, one a pass, before it first"},
    {4, "tests them, so the first <ncv> passes show no number. That test, and one after every"},
    {4, "restart, prints \"Number of converged eigenvalues\" and \"Log(residual)\": the natural"},
    {4, "logarithm of a wanted value's error bound over tol |mu| (tol = 10^<tol>, mu the value;"},
    {4, "the least and the greatest over the wanted values when there are several). The value has"},
    {4, "converged once that logarithm is below 0, which it comes 2.3 (ln 10) nearer for each"},
    {4,
     "tenfold smaller bound. The \"Ritz value\" lines after it are the current estimates of mu,"},
    {4, "largest first, with |mu| and the error bound over |mu|. A restart keeps about half the"},
    {4, "vectors, so the next test follows some <ncv>/2 passes later (5 or 6 with -nev 1 -ncv 12;"},
    {4, "<ncv> - 2 while the estimate is a complex pair), as the vector line says. A run whose"},
    {4, "Log(residual) falls from test to test converges: at that rate it needs Log(residual) /"},
    {4,
     "(its fall per test) more tests. The cylinder wake at Re 190 of the help of RECONLOAD (302"},
    {4,
     "elements), at 8 nodes per side, 2048 steps a period and -nev 1 -ncv 12 -tol -6, needed 42"},
    {4, "integrations for mode A (wavenumber 1.585; Log(residual) 12.9, 8.8, 6.1, 3.3, 2.0 and"},
    {4, "-1.9 at its tests) and 51 for the field of wavenumber 0 (11.7, 9.2, 11.0, 6.7, 4.2, 0.46"},
    {4, "and -3.1: not falling at every test), converging in passes 43 and 52: some 40 to 55"},
    {4, "passes are typical of such a run. A level held for a few tests is no sign of failure:"},
    {4, "the residual may fall after it. Once Log(residual) has not fallen 0.1 below its least"},
    {4, "value over five tests, a line says the iteration makes no headway: raise -ncv, or -nev"},
    {4, "to take in a mode of nearly the same |mu| (-nev 2 for a complex pair)."},
};

// How many passes a run takes, and what a converged field costs, for `lsa` and `svd`.
constexpr HelpLine kProgressCost[] = {
    {4, "A field that has converged is skipped (\"Skipping field k as it has already converged\")"},
    {4, "and no longer integrated: the passes after it cost what the other fields cost, and the"},
    {4, "closing report gives the time steps each field was integrated."},
};

// The same for `tg`, whose passes are a forward and an adjoint phase each.
constexpr HelpLine kTgProgress[] = {
    {4, "While it runs, each pass (a forward and an adjoint phase) prints its box, then for each"},
    {4, "field still iterating the line \"Arnoldi vector j of <ncv> of field k goes to the"},
    {4, "integration\", and the phases. The iteration builds <ncv> vectors, one a pass, before it"},
    {4, "first tests them; that test, and one after every restart (some <ncv>/2 passes later),"},
    {4, "prints \"Number of converged eigenvalues\" and \"Log(residual)\": the natural logarithm"},
    {4, "of a wanted value's error bound over tol |mu| (tol = 10^<tol>; mu, the eigenvalue of the"},
    {4, "forward-then-adjoint operator, is the energy growth over tau), converged below 0, which"},
    {4, "it comes 2.3 nearer for each tenfold smaller bound. The \"Ritz value\" lines after it"},
    {4, "are the current estimates of mu, largest first. Once Log(residual) has not fallen 0.1"},
    {4, "below its least value over five tests, a line says the iteration makes no headway: raise"},
    {4, "-ncv. A field that has converged is no longer integrated."},
};

// What the adjoint integration is and the boundary types it covers, for `tg` and `svd`.
constexpr HelpLine kAdjointSides[] = {
    {4, "The adjoint integration of TG and TRANSGROWTH, and so the growth SVD reports beside TG,"},
    {4, "is, in runs of a frozen or reconstructed base flow, planar or axisymmetric, with or"},
    {4, "without swirl (WVEL; every azimuthal wavenumber; symmetry sides, friction, the ROTATE"},
    {4, "frame, which acts on the perturbations of a frozen flow only, the AXIROTATE frame, the"},
    {4, "viscous substep off, and a scalar, frozen, rebuilt or stepped, with swirl too), the"},
    {4, "exact transpose of the"},
    {4, "forward integration in the energy inner product: the forward steps taken back from the"},
    {4, "last, each stage transposed (viscous solve, pressure projection with its boundary terms,"},
    {4, "explicit terms), the start's first step last. It then covers every boundary type the"},
    {4, "perturbation accepts, <L x, y> = <x, L* y> holds to round-off and the optimal realises"},
    {4, "its G: on a channel at Re 100 with an outlet (tau 1, DT 0.01) G 0.78451950122 to 3e-13;"},
    {4, "likewise on elements with curved sides (the advection term transposed element by element"},
    {4, "in every ADVECT form): the cylinder of examples/cylinder, stepped to t 2 and frozen,"},
    {4, "wavenumber 1, tau 1, has G 3.7934773667, its optimal realising it to 4e-12; in a pipe of"},
    {4, "radius 1 carrying Hagen-Poiseuille flow out through an outlet (AXI, Re 10, wavenumber 0,"},
    {4,
     "tau 1, DT 0.01) G 7.854749e-4 to 2e-15; between cylinders of radius ratio 0.5 in circular"},
    {4, "Couette flow (AXI and WVEL, Re 80, the Taylor vortex's wavenumber 3.16, tau 1, DT 0.01)"},
    {4, "G 1.1364266 to 2e-12. The axisymmetric energy is r-weighted and does not weigh the axis:"},
    {4, "the adjoint, and so the optimal, is zero on it (a field's values on the axis carry no"},
    {4, "energy, and the forward step sets them after its first step). In planar and axisymmetric"},
    {4, "runs the field each forward integration starts from, and the one the adjoint integration"},
    {4, "ends with, are projected in the energy inner product onto the fields free of divergence"},
    {4, "(the pressure step's, in both component sets with swirl) without velocity through the"},
    {4, "symmetry sides where the viscous solves hold that component at zero: G is the"},
    {4, "largest growth over the fields whose divergence, tested against the pressure's basis, is"},
    {4, "zero, and its optimal is one of them; over every field the optimal would be one of large"},
    {4, "divergence, which no flow has, with a G made too large by the first step's projection,"},
    {4, "which is not orthogonal (by 1 % below onset in Rayleigh-Benard convection); one through"},
    {4, "a symmetry side, which the scalar's coupling -u'.grad S reads before the solves clear"},
    {4, "it, would make G too large by an amount falling only as DT^2. Between rigid plates at Ra"},
    {4, "1000, the scalar weighted by sqrt(Ra), G over tau 0.1 is |mu|^2 of the conduction mode,"},
    {4, "exp(-0.2 pi^2), to 1.2e-8 at DT 0.001, converging at third order. A field of that space"},
    {4, "may vary at the element scale, where the pressure condition's viscous term -nu curl curl"},
    {4, "u is of order nu N^4 / h^2 (N nodes per side, h the element size): the first step from"},
    {4, "one level, which would take that term from the field as given, is taken in three passes"},
    {4, "from one intermediate field, each later pass and step of the start taking the term from"},
    {4, "a level made after it (LSA steps so too). The field itself never drives the pressure,"},
    {4, "and G converges with N to the flow's: in a closed box at rest with symmetry sides G is"},
    {4, "|mu|^2 from LSA to 1e-5 at 6 to 12 nodes per side, at wavenumbers down to 1e-4 too. The"},
    {4, "console says which adjoint integration runs. The projection's system (the divergence of"},
    {4, "the gradient it takes away) is solved by conjugate gradients preconditioned by a factor"},
    {4,
     "made at the first projection after INIT and kept: the complete factor of the saddle point"},
    {4, "of velocity and pressure whose Schur complement the system is (a few passes) where it"},
    {4, "holds at most 1024 entries per element node and an eighth of the run's memory; else an"},
    {4,
     "incomplete Cholesky factor on the system's own pattern, which takes hundreds of passes (a"},
    {4,
     "few times fewer than the diagonal's element sums, which serve where it breaks down). On a"},
    {4, "channel of 20 x 10 elements of 9 nodes with swirl the complete factor holds 115 entries"},
    {4, "per element node, 17 MB in its blocks, the largest single part of the 89 MB that"},
    {4, "TRANSGROWTH peaks at there (the incomplete one would take 300 passes a projection, the"},
    {4, "complete 2)."},
    {4, "A base scalar stepped with the perturbations about a reconstructed flow is read back as"},
    {4, "the forward steps read it (one field a step kept) and put back after each pair."},
    {4, "Elsewhere (TG and TRANSGROWTH refuse a base flow stepped with the perturbations: they"},
    {4, "need FREEZE or RECONLOAD) the backward integration"},
    {4, "is the splitting scheme stepped with the adjoint terms, the adjoint of the forward"},
    {4, "integration to first order in DT only: there the optimal realises G to O(DT) (check it"},
    {4, "by stepping it forward, and reduce DT). Its boundary conditions: Dirichlet, periodic and"},
    {4, "symmetry sides take the perturbation's own; Neumann and outlet velocity sides the"},
    {4, "outflow condition nu du*/dn + (U.n) u* = 0 of the base flow U leaving through them (the"},
    {4, "scalar likewise), when the pressure there is Dirichlet or outlet, or when the free"},
    {4, "velocity components lie along the side (a slip wall). A side on which the velocity"},
    {4, "normal to it is free while its pressure is not held has none: there TG, SVD and"},
    {4, "TRANSGROWTH refuse it, naming the side, before any integration."},
};

// The scalar's part in the adjoint of `tg` and `transgrowth`.
constexpr HelpLine kScalarAdjoint[] = {
    {4, "With a scalar the energy is the integral of u^2+v^2+w^2+s^2, the scalar weighted as the"},
    {4, "velocity, and the adjoint is taken in it: the adjoint equations swap the couplings of"},
    {4, "velocity and scalar, the buoyancy b s' of the x-momentum equation (b from BOUSS) acting"},
    {4, "as b u* in the adjoint scalar equation, and the scalar's -u'.grad S (S the base scalar)"},
    {4, "as -s* grad S in the adjoint momentum equations. In planar and axisymmetric runs of a"},
    {4, "frozen flow, or of one RECONLOAD rebuilds with its scalar or without it (the scalar then"},
    {4, "stepped with the perturbations, the transposed steps reading it as the forward steps"},
    {4, "read it), the scalar at any ORDER of its own, with swirl too, the scalar's substep and"},
    {4, "these couplings are"},
    {4,
     "transposed with the rest of the step, exactly. For the energy with the scalar weighted by"},
    {4, "c^2, give the base scalar times c and the BOUSS coefficient over c (the same flow)."},
    {4, "Rayleigh-Benard convection below onset between free-slip plates (Ra 600 as BOUSS -1 600"},
    {4, "with nu = kappa = 1, S = x, k 3.117, tau 0.1, DT 0.001) has G 88.52862 at 6 to 12"},
    {4, "nodes per side, its optimal realising it to 1e-9 (exact for its one mode 88.52892); in a"},
    {4, "cylinder of that layer (AXI, wavenumber 0, its mode J_0(k r) sin(pi x)) G 88.52862,"},
    {4, "realised to 1e-9."},
};

constexpr HelpLine kSvdAliasing[] = {
    {4,
     "G(t) at times between multiples of the interval tau (\"-times\") is reconstructed from the"},
    {4,
     "modes with the principal logarithm of each multiplier, mu^(t/tau): a mode whose phase turns"},
    {4, "faster than pi/tau aliases there to a slower one, so tau must resolve every mode that"},
    {4, "matters for those times."},
};

constexpr HelpLine kVizmat[] = {
    {8, "-vizmat"},
    {14,
     "Outputs images in .pgm format showing the structure of the matrices formed in the "
     "calculation"},
    {14, "of the transient growth."},
};

}  // namespace

std::span<const HelpTopic> help_texts_stability() {
  static const std::vector<HelpLine> lsa = join_help_lines(
      {kLsaHead, kDriverNote, kDriverInterrupt, kLsaBody, kLsaFiles, kTableOrder,
       kRepeatedEigenvalues, kLinearisation, kReconChecks, kStartVector, kProgressLines,
       kProgressCost, kSpacerAndLabel, kLsaPrefix, kNevNcv, kTol, kNsteps, kText});
  static const std::vector<HelpLine> svd = join_help_lines(
      {kSvdHead, kDriverNote, kDriverInterrupt, kSvdBody, kSvdAliasing, kAdjointSides,
       kLinearisation, kReconChecks, kStartVector, kProgressLines, kProgressCost, kSpacerAndLabel,
       kSvdOptions, kNsteps, kSvdOutputs, kTol, kVizmat});
  static const std::vector<HelpLine> tg = join_help_lines(
      {kTgHead, kTgBody, kTgExample, kDriverNote, kDriverInterrupt, kSpacerAndLabel, kTgPrefix,
       kNevNcv, kTol, kNsteps, kText, kTgDetailLabel, kTableOrder, kAdjointSides, kScalarAdjoint,
       kLinearisation, kReconChecks, kStartVector, kTgProgress});
  static const std::vector<HelpLine> arnoldi =
      join_help_lines({kArnoldi, kTableOrder, kRepeatedEigenvalues});
  static const HelpTopic topics[] = {
      {{"arnoldi"}, arnoldi},
      {{"lsa"}, lsa},
      {{"svd"}, svd},
      {{"tg"}, tg},
  };
  return topics;
}

}  // namespace dorun
