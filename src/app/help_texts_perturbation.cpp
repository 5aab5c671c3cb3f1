// SPDX-License-Identifier: GPL-2.0-or-later
// Help texts of perturbation fields for stability analysis, of spectral-element/Fourier runs
// and of base flows stored as snapshots and rebuilt by interpolation.
#include "app/help_texts.hpp"

namespace dorun {
namespace {

constexpr HelpLine kFourier[] = {
    {2, "FOURIER [-k <Nmodes> -n <Nplanes> -span <span> -mode <mode> -f <filter_dist> -alias]:"},
    {2, "Initialise a spectral-element/Fourier 3D computation."},
    {4,
     "Three-dimensional computations can be performed on a two-dimensional mesh provided that the"},
    {4,
     "geometry is homogeneous in the out-of-plane direction (z in Cartesian, theta in cylindrical"},
    {4,
     "coordinates). This is achieved by expanding the flow variables in the out-of-plane direction "
     "in"},
    {4, "a Fourier expansion."},
    {4,
     "This command supplies the parameters needed to initialise a spectral-element/Fourier "
     "computation;"},
    {4, "at least one option with its value must be given. The following options are available"},
    {8, "-n <Nplanes>"},
    {14,
     "An integer <Nplanes> gives the number of Fourier planes in physical space: <Nplanes>/2+1"},
    {14,
     "modes are stored, the zero mode included. A value below 2 becomes 4. \"-k\" sets the same"},
    {14, "more simply, by the number of modes."},
    {8, "-k <Nmodes>"},
    {14,
     "An integer <Nmodes> gives the number of Fourier modes employed in the computation, the zero"},
    {14,
     "(spanwise-mean) mode included: 2*<Nmodes>-2 Fourier planes are used, and a value below 2 "
     "becomes 2."},
    {14, "NOTES: 1) This option can be used in place of the clunky \"-n\" option."},
    {21,
     "2) The number of threads available in a simulation should be a whole factor of the number"},
    {24, "of Fourier modes. For instance, with <Nmodes> = 16 the work could be distributed"},
    {24, "efficiently over 1, 2, 4, 8 or 16 threads in a parallel"},
    {24, "computation."},
    {21, "3) If the \"-alias\" option is also used, 50% additional modes are used to compute the"},
    {24, "advection term. If it is not used, one extra mode is employed for advection, which"},
    {24, "gives a minimal level of anti-aliasing by"},
    {24, "default."},
    {8, "-span <span>"},
    {14, "The positive floating-point value <span> specifies the out-of-plane extent of the"},
    {14, "computational domain. Users can either give a span with this option, or use the"},
    {14, "\"-mode\" option to give this parameter as an out-of-plane wavenumber (useful for"},
    {14, "computations in cylindrical coordinates)."},
    {14, "<span> is in length units for Cartesian computations and in radians for computations"},
    {14, "in cylindrical coordinates."},
    {8, "-mode <mode>"},
    {14,
     "The positive floating-point value <mode> specifies the out-of-plane wavenumber that "
     "describes"},
    {14,
     "the extent of the computational domain in the out-of-plane direction. The mode number "
     "relates"},
    {14, "to the span by <span> = 2*pi/<mode>."},
    {8, "-f <filter_dist>"},
    {14,
     "In cylindrical coordinates (use AXI), the vanishingly small grid spacing near the axis can"},
    {14,
     "amplify the stability constraint on the time step. By default no filter is applied, but if"},
    {14,
     "required a ramp filter can be established whose strength varies from 100% at r=0 to 0% at "
     "the"},
    {14, "radial distance <filter_dist>."},
    {8, "-alias"},
    {14,
     "Apply the two-thirds rule for anti-aliasing in Fourier space. This increases the compute "
     "time,"},
    {14, "as 50% more Fourier modes are included in the calculations of the advection"},
    {14, "term."},
    {4,
     "If no span or mode number is supplied, the computation defaults to a span of 2*pi, "
     "corresponding"},
    {4,
     "to an out-of-plane mode number m = 1. If both are given, the computation employs the most"},
    {4, "recently given value."},
    {4,
     "If a LOAD command is called before this command, the two-dimensional solution input by LOAD "
     "is"},
    {4, "mapped to the three-dimensional velocity field."},
    {4, "Users must call INIT after a call to FOURIER, to prepare for time integration."},
};

constexpr HelpLine kMask[] = {
    {2,
     "MASK [-a <function> -k <field>]: Applies a user-defined mask function to a specified "
     "velocity field."},
    {4,
     "This command can filter, amplify or in some other way modify the u, v (and w) velocity "
     "components"},
    {4,
     "of a velocity field. The optional \"-k\" parameter chooses the field to which the mask is "
     "applied:"},
    {4, "by default the base flow (k=0), and each perturbation field by its number 1, 2, 3,"},
    {4,
     "etc. A number above the last field takes the last one, with a note; a negative number, or "
     "any"},
    {4, "field in a run without perturbation fields (SE/Fourier runs among them), is refused."},
    {4,
     "The mask is given with the \"-a\" option, as a mathematical function of the available "
     "intrinsic"},
    {4, "and user-specified variables, such as \"x\", \"y\", \"t\", \"RKV\", etc."},
    {4,
     "A mask is a function of t, x, y, z and rkv: one of the flow variables p or sr is refused, "
     "and"},
    {4,
     "so is z in SE/Fourier computations, where the mask scales every Fourier mode of a node "
     "alike."},
    {4,
     "The velocity fields are modified by evaluating the product of the velocity field with the "
     "mask"},
    {4, "function, as"},
    {34, "u_masked = u_original * <function>."},
    {0, ""},
    {4,
     "If no mask function is specified, the default mask is 1.0 (no change to the velocity "
     "field)."},
    {4,
     "This command is especially useful for filtering perturbation fields used in stability "
     "analysis."},
    {4,
     "For instance, when the stability of a flow is computed in a rotating frame, the velocities "
     "far"},
    {4,
     "from the centre of rotation can be very large, and random noise introduced at start-up that "
     "is"},
    {4,
     "advected by the high rotational velocities of the base flow can lead to instability. In "
     "this"},
    {4,
     "case, a Gaussian mask can filter the perturbation velocity towards zero far from the centre "
     "of"},
    {4, "rotation, e.g."},
    {0, ""},
    {4, "\\> mask -k 1 -a 'exp(-(x^2+y^2))'"},
    {0, ""},
};

constexpr HelpLine kPert[] = {
    {2,
     "PERT <m1> [<m2>...<mNfloq_modes>]: Establishes perturbation fields for stability analysis."},
    {4,
     "This command must be called before a call to \"INIT\", as it specifies a number of spanwise "
     "(2D"},
    {4,
     "Cartesian) or azimuthal (2D axisymmetric) wavenumbers for linear stability analysis. It "
     "cannot"},
    {4,
     "be invoked in 3D. Any number of fields can be specified, though the memory needed to compute "
     "the"},
    {4,
     "flows increases almost linearly with (Nfloq_modes+1). The spanwise/azimuthal wavelength is"},
    {4, "L = 2*pi/m, where \"m\" is the"},
    {4, "wavenumber."},
    {4, "Linear stability analysis can be conducted with the driver command \"lsa\"."},
    {4,
     "Transient growth analysis can be conducted by a direct time-integration approach (\"Direct "
     "optimal"},
    {4,
     "growth analysis for timesteppers\", Int. J. Numer. Meth. Fluids, 2008), by calling the "
     "driver routine \"tg\"."},
    {4,
     "Transient growth analysis can also be conducted by reconstruction from eigenmodes of the "
     "linear"},
    {4,
     "evolution operator (\"Stability and Transition in Shear Flows\", Springer, 2001), by calling "
     "the driver routine \"svd\"."},
    {4,
     "Note: If a scalar field is active, calling PERT also invokes a scalar perturbation field, "
     "which"},
    {10,
     "may or may not be desired. This serves the stability analysis of Boussinesq flows, and is"},
    {10, "unlikely to be useful elsewhere."},
    {4, "Each field of wavenumber m != 0 carries all three perturbation velocity components, u, v"},
    {4, "and the out-of-plane w, with or without WVEL (WVEL is for a base flow with a w of its"},
    {4, "own); at m = 0 without WVEL the w of the field decouples and is cleared."},
    {4, "The streamwise wavenumber is no parameter: a domain periodic in x over the length L"},
    {4, "holds the perturbations of every streamwise wavenumber 2*pi*n/L (n = 0, 1, 2, ...) at"},
    {4, "once, and the analysis finds the leading mode among them; for the wavenumber alpha make"},
    {4, "L = 2*pi/alpha (examples/orr_sommerfeld: L = 2*pi, alpha = 1)."},
    {4, "In an axisymmetric run (AXI) the axis takes no condition of the user's: INIT imposes"},
    {4, "there the conditions of each azimuthal wavenumber m (see HELP AXI)."},
    {4, "FLOQ, the older name of PERT, prints a note on the new name and does the same."},
};

constexpr HelpLine kRand[] = {
    {2,
     "RAND [-l <level> -k <mode>]: Add a random perturbation to a 3D spectral-element/Fourier "
     "computation."},
    {4,
     "Once a spectral-element/Fourier computation has been initialised for time integration, the "
     "RAND"},
    {4,
     "command can add random \"white noise\" to the computation, to accelerate the development of"},
    {4, "instability modes or transient flow features."},
    {4, "The \"-l\" option sets the magnitude (<level>) of the added noise."},
    {4, "By default this level is 1e-4."},
    {4, "By default all modes are randomised; the \"-k\" option randomises a single mode only."},
    {4,
     "The fundamental mode is <mode>=0, and the positive integers 1, 2, 3, etc. denote the 1st, "
     "2nd, 3rd, etc. Fourier modes."},
};

constexpr HelpLine kReconload[] = {
    {2,
     "RECONLOAD [-f <filename> -i <scheme> -p -t <tau>]: Load velocity fields from a data file "
     "saved using RECONSTORE."},
    {4,
     "If the user has earlier stored snapshots of the flow field with RECONSTORE, this command "
     "loads the"},
    {4,
     "data from the file and directs Dorun to reconstruct the velocity field from these snapshots"},
    {4,
     "instead of using the standard time integration scheme. The velocity, pressure and scalar "
     "fields"},
    {4, "are reconstructed, provided they were stored in the file."},
    {4,
     "The user must ensure that the computation that proceeds after RECONLOAD is consistent with "
     "the"},
    {4,
     "one in which RECONSTORE was called. For instance, a different mesh, element order, setting "
     "for"},
    {4,
     "\"wvel\", or presence or absence of a scalar field could all lead to unpredictable results."},
    {4, "By default, Fourier interpolation is used, but the user may choose which interpolation"},
    {4,
     "scheme is used.  Available options are \"-i fourier\" for Fourier interpolation, \"-i poly\" "
     "for"},
    {4, "polynomial interpolation, or \"-i akima\" for Akima interpolation."},
    {4,
     "Akima interpolation is preferred to polynomial interpolation, as it gives a much smoother "
     "curve,"},
    {4,
     "without the spurious wiggles that plague polynomial and cubic spline interpolation schemes."},
    {4, "The file created by RECONSTORE records the time step of the snapshots but not the time"},
    {4,
     "between them. The user gives that here with the <tau> parameter, set "
     "to"},
    {4,
     "the full time interval over which the snapshot data were acquired (usually the period of "
     "the"},
    {4,
     "solution). Since \"tau\" is given with this command, which is called at the beginning of a"},
    {4,
     "computation that performs a subsequent stability analysis (for instance), the user could "
     "set"},
    {4, "<tau> to differ from the period at which the snapshots were taken. This would rarely be"},
    {4, "required."},
    {4,
     "Note: For Fourier interpolation \"tau\" is the period of the flow field, whereas for "
     "polynomial"},
    {10,
     "and Akima interpolation it is the time between the first and the last snapshot. These set "
     "the"},
    {10, "time to that of the first snapshot, t0, and are reliable only within t0 < t < t0 + tau."},
    {4,
     "Note: By default the pressure field is not reconstructed (saving compute time), as "
     "stability"},
    {11,
     "analysis does not need it. A user who wishes to reconstruct the pressure field (for plots "
     "of"},
    {11, "it, say) must give the \"-p\" option when calling this command."},
    {4, "How precisely the period must be known: the snapshots, <tau> and the interval of a"},
    {4, "stability analysis (dt times its steps) must all span the flow's own period T. Snapshots"},
    {4, "over a time that misses T by dT wrap from the last to the first with a mismatch of about"},
    {4,
     "dT |dU/dt|, which the Fourier interpolation spreads over the whole period, and a <tau> or"},
    {4,
     "an interval that differs from the snapshots' span replays the flow at a wrong rate: either"},
    {4,
     "way the base flow is no longer a solution, and every Floquet multiplier moves in proportion"},
    {4,
     "to dT/T. In the cylinder wake at Re 190 (302 elements of order 6, T = 5.1772), snapshots,"},
    {4, "<tau> and interval all 1e-3 T too long moved the neutral multiplier, which is 1 for the"},
    {4, "exact period, from 1.00002 to 0.98994 and that of mode A (wavenumber 1.585) from 0.93953"},
    {4, "to 0.94596; 1e-3 T too short moved them to 1.00979 and 0.93306: about 10 dT/T. As a rule"},
    {4, "of thumb, know T ten times more precisely (relatively) than the multipliers are wanted:"},
    {4, "to 1e-5 T for 1e-4. Check it on a perturbation field of wavenumber 0 (\"PERT 0\"): its"},
    {4,
     "leading multiplier is the neutral one, and its distance from 1 divided by about 10 is the"},
    {4, "relative error of T (above 1: T taken too short)."},
    {4,
     "How to measure T: record MONITOR at a point in the wake (on the centre line a diameter or"},
    {4,
     "two behind a bluff body) over many periods of the saturated flow, with the mesh, order and"},
    {4,
     "time step the snapshots are stored with (T depends on dt: 5.1577 at dt = 0.005 and 5.1772"},
    {4, "at dt = 0.00252 in a cylinder wake at Re 190). Take the times at which v crosses zero"},
    {4,
     "upwards, each interpolated linearly between the two samples around it, and divide the time"},
    {4,
     "from the first to the last by the number of periods between them: the error of one crossing"},
    {4,
     "is divided by that number. Periods that still drift from one to the next show a flow that"},
    {4, "has not yet saturated; store the snapshots once they agree to the accuracy wanted."},
    {4, "The period must also be measured after the flow has settled at the step the snapshots"},
    {4,
     "are taken with. After \"set dt\" the flow keeps the old step's period until the flow that"},
    {4, "entered at the new step has crossed the inflow length to the body: one transit of the"},
    {4, "inflow length over the free-stream speed (15 time units with the inflow 15 D upstream at"},
    {4, "U = 1, three periods of the cylinder wake at Re 190; 5 with it 5 D upstream). Then the"},
    {4, "period moves within one period (by 2.5e-4 T in that wake) and stays. Measure it, and"},
    {4, "store the snapshots, over periods that begin after that transit."},
    {4, "What is checked: the snapshot file records the time step dt its snapshots were taken"},
    {4, "with (a file of a series over which dt changed records none). When perturbation fields"},
    {4, "are integrated about the reconstructed flow (not frozen), LSA, SVD, TG, TRANSGROWTH,"},
    {4,
     "ARNOLDI and STAB compare the interval of one integration (dt times its steps: for ARNOLDI"},
    {4, "the steps since its previous call, for STAB those since the fields were last normalised)"},
    {4, "with <tau> under Fourier interpolation, and dt with the snapshots' step, and warn where"},
    {4, "either differs by more than 1e-9 of it, naming both numbers and the steps or dt that"},
    {4,
     "would agree; the analysis goes on. ARNOLDI, TRANSGROWTH and STAB, repeated in a loop, say"},
    {4, "each mismatch once. A file written before snapshot files recorded the step loads as"},
    {4, "before; the step of an analysis is then not checked, only its interval, and a note says"},
    {4, "so."},
    {4, "RECONLOAD should be called after INIT and before time stepping commences."},
    {4, "See also: RECONSTORE."},
};

// The older names, which print a note and run the new command.
constexpr HelpLine kFourierload[] = {
    {2, "FOURIERLOAD [-f <filename> -i <scheme> -p -t <tau>]: The older name of RECONLOAD."},
    {4, "It prints a note that the command is now called RECONLOAD, then runs it with the same"},
    {4, "options (see HELP RECONLOAD)."},
};

constexpr HelpLine kFourierstore[] = {
    {2, "FOURIERSTORE [-n <Nfields> -f <filename>]: The older name of RECONSTORE."},
    {4, "It prints a note that the command is now called RECONSTORE, then runs it with the same"},
    {4, "options (see HELP RECONSTORE)."},
};

constexpr HelpLine kReconstore[] = {
    {2,
     "RECONSTORE [-n <Nfields> -f <filename>]: Stores velocity fields for later reconstruction by "
     "interpolation."},
    {4,
     "It is sometimes convenient to store a time-varying velocity field solution as a series of"},
    {4,
     "snapshots for later reconstruction by an interpolation scheme. This helps particularly in"},
    {4,
     "stability analysis, where it could be wasteful to keep time-integrating a periodic base "
     "flow"},
    {4, "over the numerous periods that the eigenvalue iterations need to"},
    {4, "converge."},
    {4,
     "This command stores snapshots of the flow field for later interpolation. The snapshots must "
     "be"},
    {4, "stored at equi-spaced time intervals."},
    {4,
     "Reconstruction is achieved by calling RECONLOAD, with Fourier interpolation if the stored "
     "flow"},
    {4, "is periodic, and with polynomial or Akima spline interpolation for transient"},
    {4, "fields."},
    {4,
     "A user who wishes to store a periodic solution (for reconstruction by Fourier "
     "interpolation)"},
    {4,
     "must store the solution at the beginning of the period only ONCE, and not again at the end "
     "of"},
    {4, "the period."},
    {4,
     "For reconstruction by polynomial and Akima interpolation, snapshots of the first and the "
     "last"},
    {4, "fields must both be stored explicitly, as they are not necessarily the same."},
    {4,
     "On the first call to this command, the data structures are created, based on the active "
     "fields"},
    {4,
     "of the computation (e.g. \"u\", \"v\", \"w\", \"p\" and/or \"s\"), and the current velocity "
     "field is"},
    {4, "saved as the first snapshot."},
    {4,
     "On subsequent calls to RECONSTORE, any supplied options (\"-n\" or \"-f\") are ignored, and "
     "the"},
    {4, "velocity field at the present time is stored as the next snapshot."},
    {4,
     "Upon the <Nfields>th call to RECONSTORE, the final snapshot is stored, and the fields are "
     "saved"},
    {4, "to the file <filename>."},
    {4, "If RECONSTORE is called in an SE/Fourier 3D computation, only the (real) fundamental"},
    {4,
     "spanwise/azimuthal mode is stored: that is, the spanwise-averaged velocity field, not the"},
    {4, "three-dimensional solution."},
    {4,
     "If either option is not supplied, the defaults are <Nfields>=1 and "
     "<filename>=\"reconstore.dat\"."},
    {4,
     "RECONSTORE should first be called after INIT, at a time when the flow has been advanced to "
     "the"},
    {4, "point at which the first field is to be stored."},
    {4, "The file also records the time step dt of the series, which the stability analyses about"},
    {4, "the reconstructed flow check their step against (see \"HELP RECONLOAD\"); a call that"},
    {4, "finds dt changed since the first snapshot of its series warns, and the file then records"},
    {4, "no step. Take the snapshots at the step of the analysis that follows, once the flow has"},
    {4,
     "settled at that step: after \"set dt\" the period of the flow keeps its old value for one"},
    {4, "transit of the inflow length over the free-stream speed, then moves (see \"HELP"},
    {4, "RECONLOAD\" for how to measure the period)."},
    {4, "See also: RECONLOAD."},
};

constexpr HelpLine kStab[] = {
    {2, "STAB [<filename>]: Calculate Floquet multipliers for each linear instability mode."},
    {4,
     "If Floquet stability analysis is being performed (call \"PERT\" before \"INIT\"), this "
     "command"},
    {4,
     "calculates a Floquet multiplier estimate for each mode, by comparing the magnitude of each"},
    {4,
     "perturbation field with its previous value and evaluating the growth since the previous time "
     "at"},
    {4, "which a \"STAB\" command was called."},
    {4,
     "The time of the call (column t) and the resulting Floquet multipliers, one for each "
     "perturbation"},
    {4,
     "field, are appended to the specified file \"<filename>\", or to the default "
     "\"floq_mult.dat\"."},
    {4, "This implementation is known as the power method, and returns only the magnitude of the"},
    {4,
     "fastest-growing mode of a specific wavelength. To resolve the complex components of several "
     "of"},
    {4, "the fastest-growing modes at a single wavelength, use \"arnoldi\" instead."},
    {4, "A multiplier of a field that stopped being finite, or that grew faster than e^0.5 per"},
    {4, "time step since the field was last scaled (more than the step resolves), is flagged as"},
    {4, "no result of a time step likely unstable for the perturbation; any other growth,"},
    {4, "however large, is the flow's."},
    {4, "About a base flow reconstructed by RECONLOAD, the steps since the fields were last"},
    {4, "normalised (by INIT or the previous STAB) times dt are checked against the period, and"},
    {4, "dt against the step of the snapshots, as by LSA (see \"HELP RECONLOAD\")."},
};

constexpr HelpLine kTransgrowth[] = {
    {2,
     "TRANSGROWTH <num_steps>: Perform forward and adjoint time integration for transient growth "
     "stability analysis."},
    {4, "The perturbation fields are integrated forward over <num_steps> time steps with the"},
    {4,
     "linearised Navier-Stokes equations, then backwards over the same steps with their adjoint."},
    {4, "The pair applies to the fields the adjoint of the evolution operator over"},
    {4,
     "tau = <num_steps>*dt times the operator itself: the largest eigenvalue of that product is"},
    {4, "the largest growth of the perturbation energy over tau, and its eigenvector the optimal"},
    {4, "initial perturbation. <num_steps> below 1 counts as 1."},
    {4,
     "TRANSGROWTH is one iteration of what the driver \"TG\" repeats automatically. Call ARNOLDI"},
    {4,
     "(the eigenvalues and eigenvectors by Arnoldi iteration) or STAB (the growth over the pair,"},
    {4, "as in power iteration) after each call."},
    {4, "Ctrl-C ends the integration at its next step and puts the perturbation fields, the base"},
    {4, "flow and the time back as they were before TRANSGROWTH (half a pair is no image of the"},
    {4, "growth operator); the Arnoldi restart files stay as the last ARNOLDI call left them, so"},
    {4, "that TRANSGROWTH may be given again before that call. At a terminal the prompt comes"},
    {4, "back; read from a pipe or a file, the run ends there with status 130."},
    {4, "It needs INIT, active perturbation fields (PERT before INIT), a base flow held by FREEZE"},
    {4, "or reconstructed by RECONLOAD, and a two-dimensional mesh. About a reconstructed flow,"},
    {4, "tau and dt are checked against its period and the step of its snapshots as by TG."},
    {4, "In planar runs without swirl and axisymmetric runs with or without it (every azimuthal"},
    {4, "wavenumber; symmetry sides, friction, ROTATE, AXIROTATE and a scalar, frozen or rebuilt"},
    {4, "or stepped, with swirl too; axisymmetric runs with the viscous substep on) the backward"},
    {4, "integration is the exact transpose of the forward one and covers every boundary type, on"},
    {4, "elements with curved sides too (the advection term transposed element by element)."},
    {4, "There G is the largest growth over the fields free of divergence (tested against the"},
    {4, "pressure's basis), which the forward phase starts from and the backward one ends with,"},
    {4, "and it converges with the element order (see HELP TG, which says too how the projection"},
    {4, "is solved)."},
    {4, "Elsewhere the adjoint equations are stepped backwards (adjoint to first order in"},
    {4, "dt), with a condition on Dirichlet, periodic and symmetry sides, and on Neumann and"},
    {4, "outlet velocity sides (the outflow condition nu du*/dn + (U.n) u* = 0) whose pressure is"},
    {4, "Dirichlet or outlet or whose free velocity lies along the side; a side whose normal"},
    {4, "velocity is free while its pressure is not held is refused there, by name, before any"},
    {4, "integration (see HELP TG)."},
    {4, "With a scalar the adjoint is that of the energy u^2+v^2+w^2+s^2: the buoyancy and the"},
    {4, "scalar's coupling to the base scalar's gradient act transposed (see HELP TG)."},
    {4, "Example (power iteration over tau = 40*dt):"},
    {8, "loop 60"},
    {8, "transgrowth 40"},
    {8, "stab growth.dat"},
    {8, "endl"},
};

constexpr HelpTopic kTopics[] = {
    {{"fourier"}, kFourier},
    {{"mask"}, kMask},
    {{"pert", "floq"}, kPert},
    {{"rand"}, kRand},
    {{"reconload"}, kReconload},
    {{"reconstore"}, kReconstore},
    {{"fourierload"}, kFourierload},
    {{"fourierstore"}, kFourierstore},
    {{"stab"}, kStab},
    {{"transgrowth"}, kTransgrowth},
};

}  // namespace

std::span<const HelpTopic> help_texts_perturbation() {
  return kTopics;
}

}  // namespace dorun
