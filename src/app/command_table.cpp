// SPDX-License-Identifier: GPL-2.0-or-later
// Every command word with its handler, its refusal before `init` and what it needs: the
// commands that step need current operators, those that only read or rewrite the fields
// (saving, analysis, output) need the fields of an `init` alone, so that they stay
// available after a change of a parameter or a new monitor point. One line per word (see
// command_table.hpp).
#include "app/command_table.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "app/analysis_commands.hpp"
#include "app/file_commands.hpp"
#include "app/interpreter.hpp"
#include "app/probe_commands.hpp"
#include "app/run_commands.hpp"
#include "app/tec_floq_command.hpp"
#include "app/tecp_command.hpp"
#include "app/track_command.hpp"
#include "core/io_helpers.hpp"
#include "core/run_state.hpp"
#include "timeint/time_int.hpp"

namespace dorun {

const std::vector<Command>& command_table() {
  static const std::vector<Command> table = {
      {"advect", cmd_advect, {}},
      {"arnoldi",
       cmd_arnoldi,
       {"     Error: Solution not initialized (use \"INIT\"). No Floquet multipliers "
        "calculated..."}},
      {"autocorrf",
       cmd_autocorrf,
       {"     Error: Solution not initialized (use \"INIT\"). No autocorrelation calculated..."},
       {"-f", "-x"},
       Needs::fields},
      {"axi", cmd_axi, {}},
      {"axirotate", cmd_axirotate, {}},
      {"bouss",
       cmd_bouss,
       {"     Computation not initialized or scalar field not active. Boussinesq approximation "
        "not active."},
       {},
       Needs::fields},
      {"chref", cmd_chref, {}},
      {"debug", cmd_debug, {}},
      {"diff", cmd_diff, {}},
      {"energyf",
       cmd_energyf,
       {"     Error: Computation not initialized (use \"INIT\"). Energy norms not computed."},
       {"-f"},
       Needs::fields},
      {"exit", cmd_exit, {}},
      {"quit", cmd_exit, {}},
      {"stop", cmd_exit, {}},
      {"filt_s_adv", cmd_filt_s_adv, {}, {"-u"}},
      {"flowrate",
       cmd_flowrate,
       {"     Error! Solution not initialized: \"FLOWRATE\" command ignored."},
       {},
       Needs::fields},
      {"flux",
       cmd_flux,
       {"     Error! Solution not initialized: \"FLUX\" command ignored."},
       {"-f", "-s", "-v"},
       Needs::fields},
      {"forces",
       cmd_forces,
       {"     Error! Solution not initialized: \"FORCES\" command ignored."},
       {},
       Needs::fields},
      {"fourier", cmd_fourier, {}, {"-n", "-k", "-s", "-m", "-f", "-a"}},
      {"freeze", cmd_freeze, {}},
      {"getminmax",
       cmd_getminmax,
       {"     Computation not initialized (use \"INIT\"). No minima/maxima identification "
        "attempted."},
       {"-f", "-k", "-p", "-e", "-c", "-x"},
       Needs::fields},
      {"help", cmd_help, {}},
      {"init", cmd_init, {}},
      {"int",
       cmd_int,
       {"     Computation not initialized (use \"INIT\"). Integral not computed."},
       {"-f", "-k", "-u"},
       Needs::fields},
      {"intf",
       cmd_intf,
       {"     Error: Solution not initialized (use \"INIT\"). \"INTF\" command not executed..."},
       {"-f", "-u"},
       Needs::fields},
      {"iterate", cmd_iterate, {}, {"-t", "-n"}},
      {"l2",
       cmd_l2,
       {"     Computation not initialized (use \"INIT\"). L2 norm not computed."},
       {"-f", "-k"},
       Needs::fields},
      {"load", cmd_load, {}, {"-f", "-k", "-a", "-r", "-m", "-o"}},
      {"loop", cmd_loop, {}},
      {"lsa",
       cmd_lsa,
       {"     Error: Solution not initialized (use \"INIT\"). LSA solver not initiated..."},
       {"-p", "-ne", "-nc", "-t", "-tex", "-ns"}},
      {"macro", cmd_macro, {}},
      {"mask",
       cmd_mask,
       {"     Error! Solution not initialized (use \"INIT\"): \"MASK\" command ignored."},
       {"-a", "-k"},
       Needs::fields},
      {"meshpts", cmd_meshpts, {}, {"-f"}},
      {"moments",
       cmd_moments,
       {"     Error: Solution not initialized (use \"INIT\"). Body moment not calculated."},
       {"-f", "-x", "-b"},
       Needs::fields},
      {"monitor", cmd_monitor, {}},
      {"order", cmd_order, {}, {"-v", "-s"}},
      {"pbc", cmd_pbc, {}},
      {"pert", cmd_pert, {}},
      {"floq", cmd_floq, {}},
      {"pgrad", cmd_pgrad, {}},
      {"pres", cmd_pres, {}},
      {"quasi2d", cmd_quasi2d, {}},
      {"rand",
       cmd_rand,
       {"     Error: RAND can only called after INIT and when FOURIER is active. See HELP RAND."},
       {"-l", "-k"},
       Needs::fields},
      {"reconload",
       cmd_reconload,
       {"     Error! Solution not initialized: \"RECONLOAD\" command ignored."},
       {"-f", "-i", "-p", "-t"},
       Needs::fields},
      // The old words print their note first, then refuse by themselves.
      {"fourierload", cmd_fourierload, {}, {"-f", "-i", "-p", "-t"}},
      {"reconstore",
       cmd_reconstore,
       {"     Error! Solution not initialized: \"RECONSTORE\" command ignored."},
       {"-n", "-f"},
       Needs::fields},
      {"fourierstore", cmd_fourierstore, {}, {"-n", "-f"}},
      {"rotate", cmd_rotate, {}},
      {"sample",
       cmd_sample,
       {"     Error: Solution not initialized (use \"INIT\"). No interpolated flow quantities "
        "calculated..."},
       {"-f", "-k", "-x"},
       Needs::fields},
      {"samplef",
       cmd_samplef,
       {"     Error: Solution not initialized (use \"INIT\"). No interpolated Fourier "
        "coefficients calculated..."},
       {"-f", "-x"},
       Needs::fields},
      {"save",
       cmd_save,
       {"Error! \"SAVE\" command cannot be used before an \"INIT\" command."},
       {"-f", "-k", "-s", "-m", "-o", "-h"},
       Needs::flow},
      {"scalar", cmd_scalar, {}},
      {"set", cmd_set, {}},
      {"re", cmd_re, {}},
      {"rkv", cmd_rkv, {}},
      {"dt", cmd_dt, {}},
      {"t", cmd_t, {}},
      // stab refuses only while perturbation fields are active; its handler decides.
      {"stab", cmd_stab, {}, {}, Needs::fields},
      {"step",
       cmd_step,
       {"     Error! \"STEP\" command cannot be executed until solution initialized (use "
        "\"INIT\" command)."}},
      {"stopcrit", cmd_stopcrit, {}},
      {"svd",
       cmd_svd,
       {"     Error: Solution not initialized (use \"INIT\"). SVD solver not initiated..."},
       {"-p", "-ne", "-nc", "-ns", "-to", "-s", "-te", "-ti", "-t", "-tex", "-v", "-f"}},
      {"tec_floq",
       cmd_tec_floq,
       {"     Error! \"TEC_FLOQ\" requires an initialized Floquet mode:",
        "            Call \"PERT\" and \"INIT\" prior to calling \"TEC_FLOQ\"."},
       {"-f", "-k", "-n", "-a", "-s", "-t", "-ca", "-cy"},
       Needs::fields},
      // tecp writes the mesh alone before init: its handler refuses what needs the fields.
      {"tecp",
       cmd_tecp,
       {},
       {"-f", "-k", "-n", "-no", "-s", "-t", "-ca", "-cy", "-m", "-u", "-v"},
       Needs::fields},
      {"tg",
       cmd_tg,
       {"     Error: Solution not initialized (use \"INIT\"). Transient growth solver not "
        "initiated..."},
       {"-p", "-ne", "-nc", "-ns", "-t", "-tex"}},
      // track refuses per sub-command (load, save, tecp); its handler decides.
      {"track", cmd_track, {}, {"-f", "-s", "-a", "-t"}},
      // transgrowth checks its step count before the initialised state: its handler refuses.
      {"transgrowth", cmd_transgrowth, {}},
      {"vismat",
       cmd_vismat,
       {"     Error: Solution not initialized (use \"INIT\"). No matrix visualization images "
        "created..."},
       {},
       Needs::fields},
      {"womersley", cmd_womersley, {}, {"-f", "-d", "-w", "-u"}},
      {"wvel", cmd_wvel, {}},
  };
  return table;
}

bool command_ready(const Command& cmd, const RunState& st) {
  if (cmd.refusal.empty()) return true;
  switch (cmd.needs) {
    case Needs::flow:
      return st.fields_held;
    case Needs::fields:
      return st.fields_readable();
    case Needs::solver:
      break;
  }
  return st.initialised;
}

const Command* find_command(std::string_view word) {
  const auto& table = command_table();
  const auto it = std::find_if(table.begin(), table.end(),
                               [&](const Command& c) { return c.word == trim_right(word); });
  return it == table.end() ? nullptr : &*it;
}

namespace {

// The optimal-string-alignment distance: the edits of a typing slip, a swap of two
// neighbouring letters counting one.
int edit_distance(std::string_view a, std::string_view b) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1, 0));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = int(i);
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = int(j);
  for (std::size_t i = 1; i <= n; ++i)
    for (std::size_t j = 1; j <= m; ++j) {
      const int change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[n][m];
}

}  // namespace

std::vector<std::string_view> nearest_words(std::string_view word,
                                            const std::vector<std::string_view>& candidates) {
  word = trim_right(word);
  const int limit = word.size() >= 5 ? 2 : 1;
  std::vector<std::pair<int, std::string_view>> near;
  for (std::string_view c : candidates) {
    const int d = edit_distance(word, c);
    if (d <= limit && d < int(word.size()) && d < int(c.size())) near.emplace_back(d, c);
  }
  int least = limit;
  for (const auto& [d, w] : near) least = std::min(least, d);
  std::vector<std::string_view> words;
  for (const auto& [d, w] : near)
    if (d == least && words.size() < 3 && std::find(words.begin(), words.end(), w) == words.end())
      words.push_back(w);
  return words;
}

std::vector<std::string_view> nearest_commands(std::string_view word) {
  std::vector<std::string_view> commands;
  for (const Command& c : command_table()) commands.push_back(c.word);
  return nearest_words(word, commands);
}

std::string did_you_mean(const std::vector<std::string_view>& near) {
  if (near.empty()) return {};
  std::string line = "     Did you mean ";
  for (std::size_t k = 0; k < near.size(); ++k)
    line += std::string(k == 0 ? "" : k + 1 == near.size() ? " or " : ", ") + upcase(near[k]);
  return line + "?";
}

std::string_view command_pointer(std::string_view word) {
  static constexpr std::pair<std::string_view, std::string_view> kPointers[] = {
      {"nu",
       "     The viscosity is set by its reciprocal, RKV: \"rkv 100\" for nu = 0.01 (see HELP "
       "NU)."},
      {"viscosity",
       "     The viscosity is set by its reciprocal, RKV: \"rkv 100\" for nu = 0.01 (see HELP "
       "NU)."},
      {"reynolds",
       "     The Reynolds number is set as RKV, the reciprocal viscosity: \"rkv 100\" (see HELP "
       "NU)."},
      {"cfl", "     DORUN steps with a fixed time step, set with \"dt 0.005\" (see HELP CFL)."},
      {"restart", "     A flow is saved with SAVE and read back with LOAD (see HELP RESTART)."},
      {"plot", "     TECP writes the flow for plotting programs: \"tecp -t\" (see HELP PLOT)."},
      {"paraview", "     TECP writes the flow for plotting programs: \"tecp -t\" (see HELP PLOT)."},
      {"include",
       "     A file is included with the directive \"#INCLUDE <file>\" (see HELP DIRECTIVES)."},
      {"tecplot",
       "     TECP writes the flow as a Tecplot file: \"tecp\", or \"tecp -t\" as text (see HELP "
       "TECPLOT)."},
      {"vtk",
       "     TECP writes the flow as a Tecplot text file, which ParaView reads (see HELP VTK)."},
      {"courant",
       "     DORUN steps with a fixed time step, set with \"dt 0.005\" (see HELP COURANT)."},
      {"timestep",
       "     DORUN steps with a fixed time step, set with \"dt 0.005\" (see HELP TIMESTEP)."},
      {"temperature",
       "     A temperature is the scalar field S, set by \"btag <tag_num> s\" lines (see HELP "
       "TEMPERATURE)."},
      {"gravity",
       "     Buoyancy is BOUSS, on the scalar field, after INIT: \"bouss -1 <coeff>\" (see HELP "
       "GRAVITY)."},
      {"boussinesq",
       "     Buoyancy is BOUSS, on the scalar field, after INIT: \"bouss -1 <coeff>\" (see HELP "
       "BOUSSINESQ)."},
      {"stability",
       "     A stability analysis is PERT, INIT, then LSA, STAB, TG or SVD (see HELP STABILITY)."},
      {"floquet",
       "     Floquet multipliers are found by PERT, INIT, then LSA or STAB (see HELP FLOQUET)."},
      {"mesh", "     The mesh is the file named by MESH_FILE in \"dorun.cfg\" (see HELP MESH)."},
      {"bc", "     Boundary conditions are BTAG lines of \"dorun.cfg\" (see HELP BC)."},
      {"outlet", "     An outlet is a BTAG line of \"dorun.cfg\" with the ID 3 (see HELP OUTLET)."},
      {"periodic",
       "     Periodic sides are BTAG lines of \"dorun.cfg\" with the ID 4 (see HELP PERIODIC)."},
  };
  word = trim_right(word);
  for (const auto& [w, line] : kPointers)
    if (w == word) return line;
  return {};
}

}  // namespace dorun
