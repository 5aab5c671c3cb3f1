// SPDX-License-Identifier: GPL-2.0-or-later
// Commands that set the problem type, the physical terms, the time-integration switches
// and the run parameters, and the stepping commands. Each is entered with the command
// word taken (see command_table.hpp) and works on ip.run().
#pragma once

#include <iosfwd>
#include <string>

namespace dorun {

class Interpreter;
struct Run;
struct RunState;

// Problem type and physical terms.
void cmd_axi(Interpreter& ip);
void cmd_wvel(Interpreter& ip);
void cmd_axirotate(Interpreter& ip);
void cmd_quasi2d(Interpreter& ip);
void cmd_bouss(Interpreter& ip);
void cmd_rotate(Interpreter& ip);
void cmd_pgrad(Interpreter& ip);
void cmd_scalar(Interpreter& ip);

// SE/Fourier runs: `fourier` prepares one, `rand` adds noise to its newest modes.
void cmd_fourier(Interpreter& ip);
/// Sets up the Fourier expansion a `fourier` left for the next init (typed while a flow of
/// the run's earlier modes was held), if any: false, with the message, when its transforms
/// could not be planned.
bool set_up_next_fourier(Interpreter& ip);
void cmd_rand(Interpreter& ip);

// Time-integration switches.
void cmd_advect(Interpreter& ip);
void cmd_diff(Interpreter& ip);
void cmd_pres(Interpreter& ip);
void cmd_pbc(Interpreter& ip);
void cmd_order(Interpreter& ip);
void cmd_iterate(Interpreter& ip);
void cmd_freeze(Interpreter& ip);
void cmd_filt_s_adv(Interpreter& ip);
void cmd_debug(Interpreter& ip);

// Run parameters: set rkv|re|dt|t, and the bare words re, rkv, dt, t.
void cmd_set(Interpreter& ip);
void cmd_re(Interpreter& ip);
void cmd_rkv(Interpreter& ip);
void cmd_dt(Interpreter& ip);
void cmd_t(Interpreter& ip);

// Solver initialisation and monitor points.
void cmd_init(Interpreter& ip);
void cmd_chref(Interpreter& ip);
/// `monitor <file> x y [z]` or `monitor close`.
void cmd_monitor(Interpreter& ip);
/// After a command that asks for a new `init` while the fields are kept: unless a flow
/// has been loaded (which every later `init` keeps), says that the next `init` starts
/// again from the initial field, and how to go on from the present flow instead.
void reinit_restart_note(const RunState& st, std::ostream& out);

// Perturbation fields: pert, floq (its old name) and stab.
void cmd_pert(Interpreter& ip);
void cmd_floq(Interpreter& ip);
void cmd_stab(Interpreter& ip);

// Stability drivers: one Arnoldi call, the linear stability and transient growth loops, and
// one forward and adjoint pair.
void cmd_arnoldi(Interpreter& ip);
void cmd_lsa(Interpreter& ip);
void cmd_svd(Interpreter& ip);
void cmd_tg(Interpreter& ip);
void cmd_transgrowth(Interpreter& ip);

// Stepping.
void cmd_step(Interpreter& ip);

// Base-flow reconstruction (the fourier... words are the old names, with a note).
void cmd_reconstore(Interpreter& ip);
void cmd_fourierstore(Interpreter& ip);
void cmd_reconload(Interpreter& ip);
void cmd_fourierload(Interpreter& ip);

/// The pulsatile inflow profile: `womersley [-f file] [-d D] [-w omega] [-u]`.
void cmd_womersley(Interpreter& ip);
void cmd_stopcrit(Interpreter& ip);

/// The function preparation of commands: user variables substituted (newest first),
/// simplified, compiled over "t x y z p rkv sr", then echoed as
/// "     Parsed function \"<text>" followed by closing (which begins with the closing
/// quote). text holds the prepared text afterwards; returns the handle. A text that grows
/// past the function-text limit is refused with a message: 0 is returned, text is kept. A
/// text that does not compile gets the compiler's boxed report and a line naming it, and
/// InputError is thrown (nothing is kept of it).
int prepare_function(Run& run, std::string& text, const std::string& closing, std::ostream& out);

}  // namespace dorun
