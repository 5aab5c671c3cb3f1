// SPDX-License-Identifier: GPL-2.0-or-later
// Mesh-only Tecplot file: geometry nodes as points, linear sub-elements as cells.
#include "output/tec_mesh.hpp"

#include <cstdint>
#include <ostream>
#include <vector>

#include "core/fatal.hpp"
#include "core/io_helpers.hpp"
#include "mesh/mesh_data.hpp"
#include "output/tec_out.hpp"

namespace dorun {

bool tec_mesh(const MeshData& mesh, const InputFiles& inputs, std::string_view file_name, bool text,
              std::ostream& out) {
  out << "     Creating Tecplot data file:\n";
  const std::string name = text ? tec_text_file_name(file_name) : std::string(trim(file_name));
  const bool three_d = mesh.ndimension == 3;
  const std::size_t npts = mesh.nglobal_x;
  const auto& g = mesh.geom;
  if (g.global_x.size() < npts || g.global_y.size() < npts ||
      (three_d && g.global_z.size() < npts)) {
    out << "     Error! The node coordinates of this mesh are not available: no Tecplot mesh "
           "file written.\n";
    mark_failed(out);
    return false;
  }

  // Cells: corner k of sub-element (e, p, q, r) is the geometry node at the tensor indices
  // of the corner table, so neighbouring elements share their corner points.
  const int n = mesh.nqdpts, nr = three_d ? mesh.nqdpts_xi3 - 1 : 1;
  const int corners = three_d ? 8 : 4;
  std::vector<std::int32_t> conn;
  conn.reserve(std::size_t(mesh.nelem) * (n - 1) * (n - 1) * nr * corners);
  for (int e = 0; e < mesh.nelem; ++e) {
    const int* gnum = mesh.global_number.data() + std::size_t(e) * mesh.nperel;
    auto node = [&](int i, int j, int l) { return gnum[mesh.elem_num_map(i, j, l)] + 1; };
    for (int p = 0; p < n - 1; ++p)
      for (int q = 0; q < n - 1; ++q)
        for (int r = 0; r < nr; ++r) {
          conn.push_back(node(p, q, r));
          conn.push_back(node(p, q + 1, r));
          conn.push_back(node(p + 1, q + 1, r));
          conn.push_back(node(p + 1, q, r));
          if (!three_d) continue;
          conn.push_back(node(p, q, r + 1));
          conn.push_back(node(p, q + 1, r + 1));
          conn.push_back(node(p + 1, q + 1, r + 1));
          conn.push_back(node(p + 1, q, r + 1));
        }
  }
  std::vector<float> tx(npts), ty(npts), tz(three_d ? npts : 0);
  for (std::size_t i = 0; i < npts; ++i) {
    tx[i] = static_cast<float>(g.global_x[i]);
    ty[i] = static_cast<float>(g.global_y[i]);
    if (three_d) tz[i] = static_cast<float>(g.global_z[i]);
  }

  TecZone zone;
  zone.set_coordinates(three_d ? "Dorun 3D mesh" : "Dorun 2D mesh", three_d, tx, ty, tz);
  zone.zone_type = three_d ? TecZoneType::kFeBrick : TecZoneType::kFeQuadrilateral;
  zone.npoints = std::int64_t(npts);
  zone.ncells = std::int64_t(conn.size()) / corners;
  zone.connectivity = conn;

  auto file = TecFile::open(inputs, name, out);
  if (!file) return false;
  out << "     Writing Tecplot mesh data to file \"" << file->name() << "\"...\n";
  if (!file->write(zone, text, out)) return false;
  out << "     ...done!\n";
  return true;
}

}  // namespace dorun
