// SPDX-License-Identifier: GPL-2.0-or-later
// The Womersley inflow profile into the u modes of SE/Fourier runs.
#include "fourier/sef_womersley.hpp"

#include "core/run_state.hpp"
#include "fourier/se_fourier.hpp"
#include "inflow/womersley.hpp"
#include "mesh/mesh_data.hpp"

namespace dorun {

namespace {

// Every Womersley unknown of u's modes: mode 0 takes the value, the others 0.
void womersley_modes_into(WomersleyData& w, double t, double rkv, ModeArray& u) {
  womersley_values(w, t, rkv, [&](int n, double v) {
    u.col(0)[n] = {v, 0.0};
    for (int k = 1; k < u.m; ++k) u.col(k)[n] = 0.0;
  });
}

}  // namespace

void impose_womersley_modes(WomersleyData& w, double t, double rkv, ModeArray& u) {
  if (w.nnodes == 0) return;
  womersley_modes_into(w, t, rkv, u);
}

void womersley_start_modes(WomersleyData& w, const MeshData& mesh, const RunState& state,
                           ModeLevels& u) {
  if (w.nnodes == 0 || mesh.ndimension != 2) return;
  const double t = state.t, dt = state.dt;
  if (!u.exists()) return;
  womersley_modes_into(w, t, state.rkv, u.g[3]);
  womersley_modes_into(w, t - dt, state.rkv, u.g[2]);
  womersley_modes_into(w, t - (dt + dt), state.rkv, u.g[1]);
}

}  // namespace dorun
