// SPDX-License-Identifier: GPL-2.0-or-later
#include "particles/track_sample.hpp"

#include <array>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>

#include "core/io_helpers.hpp"
#include "core/owner_views.hpp"
#include "core/run_state.hpp"
#include "fourier/se_fourier.hpp"
#include "mesh/mesh_data.hpp"
#include "mesh/point_locator.hpp"
#include "operators/operators.hpp"
#include "output/sampling.hpp"
#include "output/sef_sampling.hpp"

namespace dorun {

void track_sample(const Particles& p, const RunState& state, const MeshOps& mesh_ops,
                  const FieldsRead& fields, const InputFiles& input_files,
                  const std::string& file_name, std::ostream& out) {
  const MeshData& mesh = mesh_ops.mesh;
  const Operators& ops = mesh_ops.ops;
  const SeFourier& sef = fields.sef;
  // Said once here, not once for every particle's row.
  if (input_files.refuse(file_name, out, "Particle data not written.")) return;
  if (state.isfourier3d && mesh.ndimension == 2) {
    // The modes and wavenumbers of the current set-up exist only once init has run.
    const int nm = sef.nmodes(state.nfourier_planes);
    if (!state.fields_held || sef.u.g[3].m != nm || int(ops.elem.sef_z_omegas.size()) < nm) {
      out << "     Error! Solution not initialized (use \"INIT\"): particle data not sampled.\n";
      return;
    }
    save_ptcl_sample_data_sef(state, mesh_ops, fields.sef, input_files,
                              {p.elem, p.xi1, p.xi2, p.xi3, p.id}, file_name, out);
    return;
  }
  if (p.num_ptcls() < 1) return;
  const PointLocator locator(search_mesh_of(mesh));
  for (int i = 0; i < p.num_ptcls(); ++i) {
    std::array<double, 3> x = ptcl_position(mesh, p, i);
    if (mesh.ndimension != 3) x[2] = 0.0;
    if (!get_sampled_point(state, mesh_ops, fields, input_files, 0, file_name, x, p.id[i], out,
                           &locator)) {
      // A table that cannot be written fails for every particle: say so once.
      std::error_code ec;
      if (!std::filesystem::exists(trim(file_name), ec)) return;
    }
  }
}

}  // namespace dorun
