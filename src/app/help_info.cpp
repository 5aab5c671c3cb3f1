// SPDX-License-Identifier: GPL-2.0-or-later
// `help <word>`: the header, then the topic whose word equals the typed one, or a refusal.
#include <algorithm>
#include <ostream>

#include "app/command_table.hpp"
#include "app/help_list.hpp"
#include "app/help_texts.hpp"
#include "core/io_helpers.hpp"

namespace dorun {
namespace {

// The order in which the topics are tried, each named by its first word.
constexpr std::string_view kTopicOrder[] = {
    "#echo",
    "#revert",
    "advect",
    "arnoldi",
    "autocorrf",
    "axi",
    "axirotate",
    "bc",
    "bouss",
    "boundary",
    "btag",
    "cfl",
    "chref",
    "config",
    "debug",
    "diff",
    "directives",
    "dt",
    "endl",
    "energyf",
    "exit",
    "filt_s_adv",
    "flowrate",
    "flux",
    "forces",
    "fourier",
    "fourierload",
    "fourierstore",
    "freeze",
    "getminmax",
    "gravity",
    "gvar_curve",
    "gvar_dt",
    "gvar_init_field",
    "gvar_init_scalar_field",
    "gvar_lorenz",
    "gvar_kink",
    "gvar_movref",
    "gvar_monitor",
    "gvar_n",
    "gvar_re",
    "gvar_rkv",
    "gvar_scalar_diff",
    "gvar_usrvar",
    "help",
    "immerse",
    "init",
    "int",
    "intf",
    "iterate",
    "l2",
    "load",
    "loop",
    "lsa",
    "macro",
    "mask",
    "mesh",
    "mesh_file",
    "meshes",
    "meshpts",
    "moments",
    "monitor",
    "nu",
    "order",
    "outlet",
    "pbc",
    "pert",
    "pgrad",
    "plot",
    "pres",
    "quasi2d",
    "rand",
    "re",
    "reconload",
    "reconstore",
    "restart",
    "rkv",
    "rotate",
    "sample",
    "samplef",
    "save",
    "scalar",
    "set",
    "stab",
    "stability",
    "step",
    "stopcrit",
    "svd",
    "t",
    "tec_floq",
    "tecp",
    "tecplot",
    "temperature",
    "tg",
    "timestep",
    "track",
    "transgrowth",
    "vismat",
    "womersley",
    "wvel",
};

std::vector<const HelpTopic*> ordered_topics() {
  std::vector<const HelpTopic*> all;
  for (auto group : {help_texts_interpreter, help_texts_config, help_texts_models,
                     help_texts_perturbation, help_texts_stability, help_texts_analysis,
                     help_texts_files, help_texts_particles, help_texts_tecplot})
    for (const HelpTopic& t : group()) all.push_back(&t);
  // A topic missing from the order list goes last rather than being lost.
  const auto rank = [](const HelpTopic* t) {
    return std::find(std::begin(kTopicOrder), std::end(kTopicOrder), t->words[0]) -
           std::begin(kTopicOrder);
  };
  std::stable_sort(all.begin(), all.end(),
                   [&](const HelpTopic* a, const HelpTopic* b) { return rank(a) < rank(b); });
  return all;
}

}  // namespace

const std::vector<const HelpTopic*>& help_topics() {
  static const std::vector<const HelpTopic*> topics = ordered_topics();
  return topics;
}

const HelpTopic* find_help_topic(std::string_view word) {
  word = trim_right(word);
  for (const HelpTopic* t : help_topics())
    for (std::string_view w : t->words)
      if (!w.empty() && w == word) return t;
  return nullptr;
}

std::string help_line_text(const HelpLine& line) {
  return std::string(static_cast<std::size_t>(line.indent), ' ') + std::string(line.text);
}

std::vector<HelpLine> join_help_lines(std::initializer_list<std::span<const HelpLine>> parts) {
  std::vector<HelpLine> lines;
  for (auto p : parts) lines.insert(lines.end(), p.begin(), p.end());
  return lines;
}

void help_info(std::string_view topic, std::ostream& out) {
  out << "\n  HELP UTILITY - Detailed command description:\n\n";
  const HelpTopic* t = find_help_topic(topic);
  if (t == nullptr) {
    out << "  Command not recognised or description not found.\n";
    // A slip of the keys is answered as at the prompt, from the words help describes.
    std::vector<std::string_view> words;
    for (const HelpTopic* h : help_topics())
      for (std::string_view w : h->words)
        if (!w.empty()) words.push_back(w);
    if (const std::string near = did_you_mean(nearest_words(topic, words)); !near.empty())
      out << near << '\n';
    return;
  }
  for (const HelpLine& line : t->lines) out << help_line_text(line) << '\n';
}

}  // namespace dorun
