// SPDX-License-Identifier: GPL-2.0-or-later
// The help page: the one-line list of commands, configuration keywords and topics that
// `help` alone prints, and the detailed description of one topic.
#pragma once

#include <iostream>
#include <string_view>

namespace dorun {

/// Prints the fixed summary page.
void help_list(std::ostream& out = std::cout);

/// Prints the detailed description of topic (already lower-cased).
void help_info(std::string_view topic, std::ostream& out = std::cout);

}  // namespace dorun
