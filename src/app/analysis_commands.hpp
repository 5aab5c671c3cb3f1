// SPDX-License-Identifier: GPL-2.0-or-later
// The analysis commands that append rows to result tables: forces, moments, flow rates,
// scalar fluxes, the L2 norm and domain integrals. Each is entered with the command word
// taken; the dispatcher refuses them before `init` (command_table.cpp).
#pragma once

namespace dorun {

class Interpreter;

/// `forces <boundary> [file]`
void cmd_forces(Interpreter& ip);
/// `moments [-f file] [-b boundary] [-x x0 y0]`
void cmd_moments(Interpreter& ip);
/// `flowrate [file]`
void cmd_flowrate(Interpreter& ip);
/// `flux [-f file] [-s] [-v]`
void cmd_flux(Interpreter& ip);
/// `l2 [-f file] [-k field]`
void cmd_l2(Interpreter& ip);
/// `int [-f file] [-k field] [-u expression]`
void cmd_int(Interpreter& ip);
/// `energyf [-f file]` (SE/Fourier runs)
void cmd_energyf(Interpreter& ip);
/// `intf [-f file] [-u expression]` (SE/Fourier runs)
void cmd_intf(Interpreter& ip);

}  // namespace dorun
