// SPDX-License-Identifier: GPL-2.0-or-later
// The `track` command.
#pragma once

#include <iosfwd>

namespace dorun {

class Interpreter;

/// `track <operation> ...`: particle seeding, injection, parameters and files.
void cmd_track(Interpreter& ip);

}  // namespace dorun
