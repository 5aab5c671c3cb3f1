// SPDX-License-Identifier: GPL-2.0-or-later
// A base flow that changes in time, for the runs that rebuild it from snapshots: the rigid
// Rayleigh-Benard box (tests/cases/rayleigh_benard) at Ra 600 from S = x + 0.5 sin(pi x),
// which relaxes towards conduction, its buoyancy held by the pressure; eight snapshots 5
// steps apart from t 0.01 (dt 0.001), which `kRelaxingReconload` rebuilds by Akima
// interpolation over their span 0.035.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace dorun::testing {

/// The configuration line of the relaxing scalar (key, line).
inline const std::pair<std::string, std::string> kRelaxingScalar = {
    "gvar_init_scalar_field", "gvar_init_scalar_field 'x+0.5*sin(3.14159265358979*x)'"};

/// The commands that store n snapshots of the flow as it stands, `apart` steps apart, in
/// snaps.dat.
inline std::string store_snapshots(int n, int apart) {
  std::string s = "reconstore -n " + std::to_string(n) + " -f snaps.dat\n";
  for (int k = 1; k < n; ++k) s += "step " + std::to_string(apart) + "\nreconstore\n";
  return s;
}

/// The commands that store the relaxing box's snapshots in snaps.dat.
inline std::string relaxing_snapshots() {
  return "init\nbouss -1 600\nstep 10\n" + store_snapshots(8, 5);
}

/// The box's scalar lines (key, line), to make snapshots of the flow without its scalar:
/// commented out (`scalar_lines(false)`, keyed by the lines as configured) and back
/// (`scalar_lines(true)`, keyed by the comments).
inline std::vector<std::pair<std::string, std::string>> scalar_lines(bool on) {
  const std::pair<std::string, std::string> lines[] = {
      {"gvar_scalar_diff", "gvar_scalar_diff 1.0"},
      {"btag 2 s", "btag 2 s 1 1.0"},
      {"btag 4 s", "btag 4 s 1 0.0"},
      {"btag 1 s", "btag 1 s 2 0.0"},
      {"btag 3 s", "btag 3 s 2 0.0"},
      {"gvar_init_scalar_field", "gvar_init_scalar_field 'x'"}};
  std::vector<std::pair<std::string, std::string>> v;
  for (const auto& [key, line] : lines)
    v.push_back(on ? std::pair{"# " + key, line} : std::pair{key, "# " + line});
  return v;
}

/// The commands, after `pert` and `init`, that rebuild the flow from them.
inline const std::string kRelaxingReconload =
    "bouss -1 600\nreconload -f snaps.dat -i akima -t 0.035\n";

}  // namespace dorun::testing
