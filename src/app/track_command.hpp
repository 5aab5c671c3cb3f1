// The `track` command and the particle split of the stepping commands.
#pragma once

#include <iosfwd>

namespace dorun {

class Interpreter;
struct Run;

/// `track <operation> ...`: particle seeding, injection, parameters and files.
void cmd_track(Interpreter& ip);

/// n flow steps with a particle tracking step after every ntrack_steps of them and one
/// over the remaining steps at the end, so the particles end at the flow's time; plain
/// stepping while particle tracking is not set up.
void step_with_particles(Run& run, int n, std::ostream& out);

}  // namespace dorun
