// SPDX-License-Identifier: GPL-2.0-or-later
// Commands that probe or filter the flow: extrema of an expression (`getminmax`), velocity
// masks (`mask`), point samples (`sample`) and the SE/Fourier point probes (`samplef`,
// `autocorrf`).
#pragma once

namespace dorun {

class Interpreter;

/// getminmax [-f file] [-k field] [-p function] [-e] [-c cutoff] [-x level tolerance]
void cmd_getminmax(Interpreter& ip);
/// mask [-a function] [-k field]
void cmd_mask(Interpreter& ip);
/// sample [-f file] [-k field] [-x x y [z]]
void cmd_sample(Interpreter& ip);
/// samplef [-f file] [-x x y] (SE/Fourier runs)
void cmd_samplef(Interpreter& ip);
/// autocorrf [-f file] [-x x y] (SE/Fourier runs)
void cmd_autocorrf(Interpreter& ip);

}  // namespace dorun
