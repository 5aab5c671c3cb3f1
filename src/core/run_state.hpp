// SPDX-License-Identifier: GPL-2.0-or-later
// Program-wide run scalars: time, parameters, substep switches and mode flags.
#pragma once

#include <string>
#include <utility>

namespace dorun {

/// Wall-clock seconds spent in the phases of the steps of the latest stepping command.
/// Tasks running on several threads add to them with atomic updates.
struct StepTimers {
  double time_adv = 0.0, time_press = 0.0, time_diff = 0.0, time_rest = 0.0;
  double time_solve_press = 0.0, time_solve_diff = 0.0, time_dft = 0.0, time_scalar = 0.0;
};

/// Where the steps of one time-step driver call stand within the stepping command that
/// asked for them. A command that steps in chunks (particle steps between them) numbers
/// its status lines from its own first step, shows one at its own last step rather than
/// at each chunk's, and keeps their once-a-second rhythm across the chunks.
struct StepChunk {
  int offset = 0;             ///< steps of the command taken before this call
  int total = 0;              ///< the command's step count; 0: the call is the whole command
  double last_status = -1.0;  ///< wall time of the command's latest status line; < 0: none

  /// The number the status line of step i of the call shows.
  int shown(int i) const { return offset + i; }
  /// Whether step i of a call of n steps is the command's last.
  bool last(int i, int n) const { return total > 0 ? offset + i == total : i == n; }
  /// The time the call's status clock starts from, given the call's start time `now`.
  double clock_start(double now) const {
    return total > 0 && last_status >= 0.0 ? last_status : now;
  }
};

/// The steps a stability analysis's integration is still to take, which the open sides'
/// choice between a build and two passes weighs there (numerics/open_side_influences.hpp).
/// The analysis sets `said` and `own` for each call of the step driver (StepsAheadScope);
/// the step driver sets `now` at each whole step. A step command says none: its way follows
/// from the steps counted since `init`, whatever the command's length.
struct StepsAhead {
  bool said = false;  ///< an analysis's call is stepping
  bool own = true;    ///< whether the call's own steps are ahead (not in an analysis's later
                      ///< integrations, which apply the operator of its first)
  long now = -1;      ///< the steps from the current one on, this one included; < 0: none said

  /// Sets `now` at step i (1 the first) of a call of n steps, within `chunk`.
  void at_step(const StepChunk& chunk, int i, int n) {
    if (!said) {
      now = -1;
      return;
    }
    const long left = chunk.total > 0 ? long(chunk.total) - chunk.offset - i + 1 : long(n) - i + 1;
    now = own ? left : 0;
  }
};

struct RunState {
  double t = 0.0;
  double dt = double(0.01f);  // the built-in default is a single-precision constant
  double rkv = 100.0;         // reciprocal kinematic viscosity
  int ti_order = 3;           // velocity time-integration order, 1..3
  int ti_order_s = 3;         // scalar time-integration order, 1..3
  // How many of the stored base-flow velocity (scalar) levels, newest first, are
  // successive time levels of the flow, 1..3: a step is of the lower of this and its
  // order, so a start from one level raises the order one step at a time.
  int vel_levels_held = 3;
  int s_levels_held = 3;
  // The step being taken is one of step_split equal parts of dt, the step the operators
  // were built for (2 in the half steps with which a third-order run starts from one
  // level; dt then holds the half step while they run).
  int step_split = 1;
  // Which of those half steps, 1 or 2 (0 in a whole step).
  int step_half = 0;
  // The pass, from 1, while the step drivers take a step of lower order than the run's in
  // passes to convergence (the first steps from one level), else 0: the pressure
  // condition's viscous term then comes from the last pass's new level (the step's
  // estimate in the first pass).
  int start_pass = 0;

  bool pressure_on = true;
  bool diffusion_on = true;
  bool advection_on = true;
  bool high_order_pbc = true;
  int advection_form = 3;  // 1 convective, 2 rotational, 3 skew-symmetric

  // Standard input is a terminal: a mistyped command there is reported and asked for
  // again, and a missing mesh file may be named anew; from a pipe, a file or a macro the
  // same mistakes stop the run, as scripts rely on.
  bool console_is_terminal = false;
  // Standard output is a terminal: progress is shown on one line that counts up, where a
  // pipe or a file takes a line per step of it.
  bool output_is_terminal = false;
  // The command being run was typed at that terminal (at the prompt or in the body of a
  // loop typed there): a failure of its input (a bad item, a file or function it names
  // that cannot be used) costs the command, not the run.
  bool command_typed_at_terminal = false;

  bool keep_stepping = true;
  // `init` has built the operators and factorisations for the settings of this moment:
  // stepping may go on. A changed time step, viscosity or scalar diffusivity, a monitor
  // point still to be set up, and every change below clear it.
  bool initialised = false;
  // The fields `init` set up are held and fit the run's set-up: the commands that only
  // read or rewrite fields (save, the analysis and output commands) may run, whether or
  // not the operators are current. Cleared with `initialised` by the commands that change
  // which fields exist or how they are read (set_up_changed).
  bool fields_held = false;
  // An init failed while it rebuilt the operators, and let them go: the fields held stay
  // (`save` writes them), but the commands that read them through the operators wait for
  // an init that completes.
  bool operators_released = false;
  bool fields_readable() const { return fields_held && !operators_released; }
  bool vel_loaded = false;  // set by `load` once velocity fields were read; never cleared

  bool axisymmetric = false;
  bool wvel_active = false;
  bool scalar_active = false;
  bool floq_active = false;
  int nfloq_modes = 0;
  bool isfourier3d = false;
  int nfourier_planes = 1;  // 1 until an SE/Fourier run sets its plane count
  bool freeze_active = false;
  bool reconvel_active = false;
  bool movref_active = false;
  bool rotate_active = false;
  bool axirotate_active = false;
  bool bouss_active = false;
  bool quasi2d_active = false;
  bool lorenz_active = false;
  bool debug_on = false;

  // Time-integration controls.
  int ti_order_m1 = 2;  // always ti_order - 1
  int iterate_max = 1;  // passes of the task loop per step, at least 1
  double iterate_tol = 1e-20;
  double stopcrit = -1.0;                 // stopping criterion on the velocity change; < 0: none
  bool stopcrit_suspension_told = false;  // the note that perturbation runs ignore it is out
  bool arnoldi_first_call = true;         // the next Arnoldi call sets its iteration up afresh
  bool scalar_adv_filter = false;         // filt_s_adv
  int scalar_filter_fn = 0;
  StepTimers timers;
  StepChunk chunk;
  StepsAhead ahead;

  // Physics terms and frames (pgrad, bouss, quasi2d, axirotate, rotate).
  double pgrad_x = 0.0, pgrad_y = 0.0, pgrad_z = 0.0;
  int forces_bndry = 0;  // the boundary number last given to `forces`
  double bouss_sign = 0.0, bouss_coeff = 0.0;
  int quasi2d_fn = 0;
  std::string quasi2d_fn_str;
  double axirotate_omega = 0.0;
  double rotate_x0 = 0.0, rotate_y0 = 0.0, rotate_omega = 0.0;

  /// The settings that decide which fields exist and how they are read.
  struct SetUp {
    bool axisymmetric = false, wvel_active = false, floq_active = false;
    int nfloq_modes = 0;
    bool isfourier3d = false;
    int nfourier_planes = 1;
    bool axirotate_active = false;
    double axirotate_omega = 0.0;
    bool operator==(const SetUp&) const = default;
  };
  SetUp set_up() const {
    return {axisymmetric, wvel_active,     floq_active,      nfloq_modes,
            isfourier3d,  nfourier_planes, axirotate_active, axirotate_omega};
  }
  void swap_set_up(SetUp& s) {
    std::swap(axisymmetric, s.axisymmetric);
    std::swap(wvel_active, s.wvel_active);
    std::swap(floq_active, s.floq_active);
    std::swap(nfloq_modes, s.nfloq_modes);
    std::swap(isfourier3d, s.isfourier3d);
    std::swap(nfourier_planes, s.nfourier_planes);
    std::swap(axirotate_active, s.axirotate_active);
    std::swap(axirotate_omega, s.axirotate_omega);
  }
  // The set-up of the fields the last `init` made: while they are held, the commands that
  // read them read them with it, whatever has been switched since for the next init.
  SetUp held_set_up;
  // What has made the operators stale since the last init, for the refusal of `step`.
  std::string changed_since_init;

  /// A setting the operators were built with has changed (what: "the time step has
  /// changed"): stepping waits for the next `init`.
  void operators_stale(const std::string& what) {
    if (initialised) changed_since_init.clear();
    initialised = false;
    if (changed_since_init.find(what) != std::string::npos) return;
    changed_since_init += (changed_since_init.empty() ? "" : "; ") + what;
  }
  /// A command changed which fields exist or how they are read (coordinates, swirl,
  /// Fourier planes, perturbation fields): the operators must be built anew by `init`,
  /// and the fields held stay readable, with the set-up they were made with, until then.
  void set_up_changed(const std::string& what) { operators_stale(what); }
};

/// An analysis's steps ahead while it steps (RunState::ahead), what was set before put back
/// at its end.
class StepsAheadScope {
 public:
  StepsAheadScope(RunState& st, bool own) : st_(st), was_(st.ahead) {
    st.ahead.said = true;
    st.ahead.own = own;
    st.ahead.now = 0;
  }
  ~StepsAheadScope() { st_.ahead = was_; }
  StepsAheadScope(const StepsAheadScope&) = delete;
  StepsAheadScope& operator=(const StepsAheadScope&) = delete;

 private:
  RunState& st_;
  StepsAhead was_;
};

}  // namespace dorun
