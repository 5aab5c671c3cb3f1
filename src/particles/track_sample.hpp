// SPDX-License-Identifier: GPL-2.0-or-later
// The flow sampled at every particle (TRACK_SAMPLE), through output's point samplers.
#pragma once

#include <iosfwd>
#include <string>

#include "core/input_files.hpp"
#include "core/owner_views.hpp"
#include "particles/ptcl_tracking.hpp"

namespace dorun {

/// TRACK_SAMPLE: the flow that `read` views, sampled at every particle of p and appended to
/// the point sample table file_name (refused for a name that input_files protects).
void track_sample(const Particles& p, const RunState& state, const MeshOps& mesh_ops,
                  const FieldsRead& fields, const InputFiles& input_files,
                  const std::string& file_name, std::ostream& out);

}  // namespace dorun
