// SPDX-License-Identifier: GPL-2.0-or-later
// The Womersley inflow profile in SE/Fourier runs. The profile does not vary out of the
// plane, so mode 0 of each of its u unknowns takes the value and the other modes 0, and
// every plane has it.
#pragma once

namespace dorun {

struct MeshData;
struct ModeArray;
struct ModeLevels;
struct RunState;
struct WomersleyData;

/// The profile at time t into the u modes of an SE/Fourier step.
void impose_womersley_modes(WomersleyData& w, double t, double rkv, ModeArray& u);

/// The profile into the three starting mode levels of u of a two-dimensional SE/Fourier
/// run, each at the time it stands for (t, t - dt, t - 2 dt of state), as the planar
/// start (womersley_start_levels) does.
void womersley_start_modes(WomersleyData& w, const MeshData& mesh, const RunState& state,
                           ModeLevels& u);

}  // namespace dorun
