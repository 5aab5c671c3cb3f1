// SPDX-License-Identifier: GPL-2.0-or-later
// Outermost parallel regions on the threads the runtime can start (app/team_threads.cpp).
#pragma once

namespace dorun {

/// The runtime's entry for a region (GOMP_parallel's signature).
using RegionEntry = void (*)(void (*fn)(void*), void* data, unsigned num_threads, unsigned flags);

/// Opens an outermost region through `entry`; where it asks for more threads than the
/// runtime keeps, first makes sure they can be started, and asks for no more than can.
void open_outermost_team(RegionEntry entry, void (*fn)(void*), void* data, unsigned num_threads,
                         unsigned flags);

}  // namespace dorun
