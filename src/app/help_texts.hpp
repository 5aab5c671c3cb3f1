// SPDX-License-Identifier: GPL-2.0-or-later
// The detailed help of `help <word>`: every topic held as a table of lines, the tables
// grouped by subject in the help_texts_*.cpp files, and the lookup of a topic by its word.
#pragma once

#include <array>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dorun {

/// One console line of a help text: `indent` blanks, then `text`. Indent 0 with no text is
/// an empty line; indent 4 with no text is a line of four blanks, written as such.
struct HelpLine {
  int indent;
  std::string_view text;
};

/// One topic: the one to three lower-case words that select it, and its lines.
struct HelpTopic {
  std::array<std::string_view, 3> words;
  std::span<const HelpLine> lines;
};

// The text groups.
std::span<const HelpTopic> help_texts_interpreter();   // interpreter and time integration
std::span<const HelpTopic> help_texts_config();        // configuration file, keywords, meshes
std::span<const HelpTopic> help_texts_models();        // coordinate systems, physical models
std::span<const HelpTopic> help_texts_perturbation();  // perturbations, Fourier, reconstruction
std::span<const HelpTopic> help_texts_stability();     // stability analysis drivers
std::span<const HelpTopic> help_texts_analysis();      // flow analysis and sampling
std::span<const HelpTopic> help_texts_files();         // restart files and exports
std::span<const HelpTopic> help_texts_particles();     // particle tracking
std::span<const HelpTopic> help_texts_tecplot();       // Tecplot output

/// Every topic, in the order in which a word is compared with the topic words.
const std::vector<const HelpTopic*>& help_topics();

/// The topic that `word` selects, or nullptr. The word must equal a topic word exactly
/// (trailing blanks aside): no abbreviation, prefix or synonym selects a topic.
const HelpTopic* find_help_topic(std::string_view word);

/// A help line as it is written to the console, without its end of line.
std::string help_line_text(const HelpLine& line);

/// The lines of several pieces one after the other (for texts that share passages).
std::vector<HelpLine> join_help_lines(std::initializer_list<std::span<const HelpLine>> parts);

}  // namespace dorun
