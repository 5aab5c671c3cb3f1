// SPDX-License-Identifier: GPL-2.0-or-later
// The configuration lines that make the exact flows of tests/cases/taylor_green_open,
// mode_open and pipe_mode_open meet only the traction -p n + nu du/dn = -P n + nu g at
// their open side x = 1: shifted so that v and w have no normal gradient there but u has,
// through an outlet (no gradient given) holding the pressure at P = p - nu du/dx.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace dorun::testing {

/// (key, line): the configuration's line that starts with key is replaced by line.
using CfgLines = std::vector<std::pair<std::string, std::string>>;

/// The Taylor-Green vortex shifted to X = x + 0.5; `with_w` gives w (0) on its walls too,
/// as an SE/Fourier run takes it.
inline CfgLines traction_vortex_lines(bool with_w) {
  const std::string w = with_w ? " 0.0" : "";
  return {{"gvar_usrvar ue", "gvar_usrvar ue '-cos(kk*(x+0.5))*sin(kk*(y+0.2))*ff'"},
          {"gvar_usrvar ve", "gvar_usrvar ve 'sin(kk*(x+0.5))*cos(kk*(y+0.2))*ff'"},
          {"gvar_usrvar pe", "gvar_usrvar pe '-(cos(2*kk*(x+0.5))+cos(2*kk*(y+0.2)))*ff*ff/4'"},
          {"btag 1 vel", "btag 1 vel 1 'ue' 've'" + w},
          {"btag 3 vel", "btag 3 vel 1 'ue' 've'" + w},
          {"btag 4 vel", "btag 4 vel 1 'ue' 've'" + w},
          {"btag 2 vel", "btag 2 vel 3"},
          {"btag 2 p", "btag 2 p 1 'pe+kk*sin(kk*(y+0.2))*ff/rkv'"}};
}

/// The Stokes mode cos z shifted to X = x + 0.5.
inline CfgLines traction_mode_lines() {
  return {{"gvar_usrvar sx", "gvar_usrvar sx 0.5"},
          {"btag 2 vel", "btag 2 vel 3"},
          {"btag 2 p", "btag 2 p 1 'kk*sin(kk*(y+0.2))*cos(z)*gg/rkv'"}};
}

/// The pipe's axisymmetric Stokes flow of azimuthal number m (0 or 1) unshifted.
inline CfgLines traction_pipe_lines(int m) {
  CfgLines l = {{"gvar_usrvar sx", "gvar_usrvar sx 0.0"},
                {"btag 2 vel", "btag 2 vel 3"},
                {"btag 2 p", m == 0 ? "btag 2 p 1 'kb*besj0(y)*gg/rkv'"
                                    : "btag 2 p 1 'kb*besj1(y)*cos(z)*gg/rkv'"}};
  if (m != 0) l.insert(l.begin(), {"gvar_usrvar mm", "gvar_usrvar mm " + std::to_string(m)});
  return l;
}

}  // namespace dorun::testing
