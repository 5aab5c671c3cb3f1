// SPDX-License-Identifier: GPL-2.0-or-later
// The `tec_floq` command: a three-dimensional Tecplot reconstruction of one perturbation
// mode on top of the base flow.
#pragma once

namespace dorun {

class Interpreter;
struct TecFloqRequest;

/// Reads the options after the command word from the current line into req (which holds
/// the defaults): -f name, -k field, -n planes, -a scale, -s, -t, and in axisymmetric
/// runs -ca / -cy. A field number below 1 becomes 1; a plane count below 1 is refused
/// (false, said on the console).
bool read_tec_floq_options(Interpreter& ip, TecFloqRequest& req);

/// `tec_floq [-f name] [-k field] [-n planes] [-a scale] [-s] [-t] [-ca | -cy]`
void cmd_tec_floq(Interpreter& ip);

}  // namespace dorun
