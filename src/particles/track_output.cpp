// Particle output: the position table, the flow sampled at every particle, the Tecplot
// point file of positions and identifiers, and the particle density at plotting points.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <ostream>

#include "core/fortran_format.hpp"
#include "core/io_helpers.hpp"
#include "core/run.hpp"
#include "mesh/domain_interp.hpp"
#include "output/sampling.hpp"
#include "output/tec_out.hpp"
#include "particles/ptcl_tracking.hpp"

namespace dorun {

std::array<double, 3> ptcl_position(const MeshData& m, const Particles& p, int i) {
  const int nd = m.ndimension == 2 ? 2 : 3;
  const std::array<double, 3> c = {p.xi1[i], p.xi2[i], p.xi3[i]};
  return get_x_phys_from_para(lattice_of(m), p.elem[i], m.geom.local_x, m.geom.local_y,
                              m.geom.local_z, std::span<const double>(c.data(), nd));
}

void track_save_old(const Run& run, const std::string& file_name, std::ostream& out) {
  const std::string name(trim(file_name));
  const Particles& p = run.ptcls;
  const bool three = run.mesh.ndimension == 3;
  std::string text = run.state.axisymmetric
                         ? "             ID                   z                   r"
                         : "             ID                   x                   y";
  if (three) text += "                   z";
  text += '\n';
  for (int i = 0; i < p.num_ptcls(); ++i) {
    const auto x = ptcl_position(run.mesh, p, i);
    text += format_i(p.id[i], 15) + format_g(x[0], 20, 12) + format_g(x[1], 20, 12);
    if (three) text += format_g(x[2], 20, 12);
    text += '\n';
  }
  std::ofstream f(name, std::ios::binary | std::ios::trunc);
  if (!f) {
    out << "     Error! File \"" << name << "\" cannot be created: particle data not written.\n";
    return;
  }
  out << "     Writing particle data to file \"" << name << "\"...\n";
  f << text;
  f.close();
  if (!f) out << "     Error! Writing file \"" << name << "\" failed: particle data incomplete.\n";
}

void track_sample(Run& run, const std::string& file_name, std::ostream& out) {
  const Particles& p = run.ptcls;
  for (int i = 0; i < p.num_ptcls(); ++i) {
    std::array<double, 3> x = ptcl_position(run.mesh, p, i);
    if (run.mesh.ndimension != 3) x[2] = 0.0;
    if (!get_sampled_point(run, 0, file_name, x, p.id[i], out)) {
      // A table that cannot be written fails for every particle: say so once.
      std::error_code ec;
      if (!std::filesystem::exists(trim(file_name), ec)) return;
    }
  }
}

void tec_ptcls(Run& run, const std::string& file_name, bool text, bool numbered,
               std::ostream& out) {
  Particles& p = run.ptcls;
  const MeshData& m = run.mesh;
  const bool three = m.ndimension == 3;
  out << "     Creating Tecplot point data file for particle locations:\n";
  std::string name(trim(file_name));
  if (numbered) {
    name = add_string_before_extension(
        name, std::string("_").append(int_to_str_leading_zeros(4, p.tec_seq_num)));
    ++p.tec_seq_num;
  }
  if (text) name = tec_text_file_name(name);
  const std::size_t n = std::size_t(p.num_ptcls());
  std::vector<float> tx(n), ty(n), tz(three ? n : 0), tid(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = ptcl_position(m, p, int(i));
    tx[i] = float(x[0]);
    ty[i] = float(x[1]);
    if (three) tz[i] = float(x[2]);
    tid[i] = float(p.id[i]);
  }
  TecZone zone;
  zone.title = three ? "Dorun 3D particle point data" : "Dorun 2D particle point data";
  zone.names = {"X", "Y"};
  zone.values = {tx, ty};
  if (three) {
    zone.names.push_back("Z");
    zone.values.push_back(tz);
  }
  zone.names.push_back("ptcl_ID");
  zone.values.push_back(tid);
  zone.zone_type = TecZoneType::kOrdered;
  zone.npoints = std::int64_t(n);
  auto file = TecFile::open(name, out);
  if (!file) return;
  out << "     Writing particle data to Tecplot point data file \"" << file->name() << "\"...\n";
  out << "       Included variables: x y" << (three ? " z" : "") << " ptcl_ID\n";
  file->write(zone, text, out);
}

}  // namespace dorun
