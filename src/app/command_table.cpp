// Every command word with its handler and its refusal before `init`. One line per word;
// later units replace `not_built` by their handler (see command_table.hpp).
#include "app/command_table.hpp"

#include <algorithm>
#include <string>

#include "app/interpreter.hpp"
#include "app/probe_commands.hpp"
#include "app/run_commands.hpp"
#include "app/tecp_command.hpp"
#include "core/io_helpers.hpp"
#include "timeint/time_int.hpp"

namespace dorun {

const std::vector<Command>& command_table() {
  static const std::vector<Command> table = {
      {"advect", cmd_advect, {}},
      {"arnoldi",
       not_built,
       {"     Error: Solution not initialized (use \"INIT\"). No Floquet multipliers "
        "calculated..."}},
      {"autocorrf",
       not_built,
       {"     Error: Solution not initialized (use \"INIT\"). No autocorrelation calculated..."}},
      {"axi", cmd_axi, {}},
      {"axirotate", cmd_axirotate, {}},
      {"bouss",
       cmd_bouss,
       {"     Computation not initialized or scalar field not active. Boussinesq approximation "
        "not active."}},
      {"chref", cmd_chref, {}},
      {"debug", cmd_debug, {}},
      {"diff", cmd_diff, {}},
      {"energyf",
       not_built,
       {"     Error: Computation not initialized (use \"INIT\"). Energy norms not computed."}},
      {"exit", cmd_exit, {}},
      {"quit", cmd_exit, {}},
      {"stop", cmd_exit, {}},
      {"filt_s_adv", cmd_filt_s_adv, {}},
      {"flowrate",
       not_built,
       {"     Error! Solution not initialized: \"FLOWRATE\" command ignored."}},
      {"flux", not_built, {"     Error! Solution not initialized: \"FLUX\" command ignored."}},
      {"forces", not_built, {"     Error! Solution not initialized: \"FORCES\" command ignored."}},
      {"fourier", not_built, {}},
      {"freeze", cmd_freeze, {}},
      {"getminmax",
       cmd_getminmax,
       {"     Computation not initialized (use \"INIT\"). No minima/maxima identification "
        "attempted."}},
      {"help", cmd_help, {}},
      {"init", cmd_init, {}},
      {"int",
       not_built,
       {"     Computation not initialized (use \"INIT\"). Integral not computed."}},
      {"intf",
       not_built,
       {"     Error: Solution not initialized (use \"INIT\"). \"INTF\" command not executed..."}},
      {"iterate", cmd_iterate, {}},
      {"l2", not_built, {"     Computation not initialized (use \"INIT\"). L2 norm not computed."}},
      {"load", not_built, {}},
      {"loop", cmd_loop, {}},
      {"lsa",
       not_built,
       {"     Error: Solution not initialized (use \"INIT\"). LSA solver not initiated..."}},
      {"macro", cmd_macro, {}},
      {"mask",
       cmd_mask,
       {"     Error! Solution not initialized (use \"INIT\"): \"MASK\" command ignored."}},
      {"meshpts", not_built, {}},
      {"moments",
       not_built,
       {"     Error: Solution not initialized (use \"INIT\"). Body moment not calculated."}},
      {"monitor", cmd_monitor, {}},
      {"order", cmd_order, {}},
      {"pbc", cmd_pbc, {}},
      {"pert", not_built, {}},
      {"floq", not_built, {}},
      {"pgrad", cmd_pgrad, {}},
      {"pres", cmd_pres, {}},
      {"quasi2d", cmd_quasi2d, {}},
      {"rand",
       not_built,
       {"     Error: RAND can only called after INIT and when FOURIER is active. See HELP RAND."}},
      {"reconload",
       not_built,
       {"     Error! Solution not initialized: \"RECONLOAD\" command ignored."}},
      {"fourierload",
       not_built,
       {"     Error! Solution not initialized: \"RECONLOAD\" command ignored."}},
      {"reconstore",
       not_built,
       {"     Error! Solution not initialized: \"RECONSTORE\" command ignored."}},
      {"fourierstore",
       not_built,
       {"     Error! Solution not initialized: \"RECONSTORE\" command ignored."}},
      {"rotate", cmd_rotate, {}},
      {"sample",
       cmd_sample,
       {"     Error: Solution not initialized (use \"INIT\"). No interpolated flow quantities "
        "calculated..."}},
      {"samplef",
       not_built,
       {"     Error: Solution not initialized (use \"INIT\"). No interpolated Fourier "
        "coefficients calculated..."}},
      {"save", not_built, {"Error! \"SAVE\" command cannot be used before an \"INIT\" command."}},
      {"scalar", cmd_scalar, {}},
      {"set", cmd_set, {}},
      {"re", cmd_re, {}},
      {"rkv", cmd_rkv, {}},
      {"dt", cmd_dt, {}},
      {"t", cmd_t, {}},
      // stab refuses only while perturbation fields are active; its handler decides.
      {"stab", not_built, {}},
      {"step",
       cmd_step,
       {"     Error! \"STEP\" command cannot be executed until solution initialized (use "
        "\"INIT\" command)."}},
      {"stopcrit", cmd_stopcrit, {}},
      {"svd",
       not_built,
       {"     Error: Solution not initialized (use \"INIT\"). SVD solver not initiated..."}},
      {"tec_floq",
       not_built,
       {"     Error! \"TEC_FLOQ\" requires an initialized Floquet mode:",
        "            Call \"PERT\" and \"INIT\" prior to calling \"TEC_FLOQ\"."}},
      {"tecp", cmd_tecp, {}},
      {"tg",
       not_built,
       {"     Error: Solution not initialized (use \"INIT\"). Transient growth solver not "
        "initiated..."}},
      // track refuses per sub-command (load, save, tecp); its handler decides.
      {"track", not_built, {}},
      {"transgrowth",
       not_built,
       {"     Error! Solution not initialized - no transient growth calculations performed."}},
      {"vismat",
       not_built,
       {"     Error: Solution not initialized (use \"INIT\"). No matrix visualization images "
        "created..."}},
      {"womersley", not_built, {}},
      {"wvel", cmd_wvel, {}},
  };
  return table;
}

const Command* find_command(std::string_view word) {
  const auto& table = command_table();
  const auto it = std::find_if(table.begin(), table.end(),
                               [&](const Command& c) { return c.word == trim_right(word); });
  return it == table.end() ? nullptr : &*it;
}

void not_built(Interpreter& ip) {
  ip.out() << "     Command \"" << upcase(ip.input().item_text(1))
           << "\" is not available in this build; nothing was changed.\n";
}

}  // namespace dorun
