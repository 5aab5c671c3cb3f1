// SPDX-License-Identifier: GPL-2.0-or-later
// The text layout of Tecplot files: header lines, value blocks of 100 values to a line in
// a 20-character exponent form, an empty line and the cells one to a line.
#include <ostream>
#include <string>

#include "core/fortran_format.hpp"
#include "core/io_helpers.hpp"
#include "output/tec_out.hpp"

namespace dorun {

void write_text_data(std::ostream& out, std::span<const float> data, std::int64_t n) {
  constexpr std::int64_t kPerLine = 100;
  std::string line;
  line.reserve(20 * kPerLine + 1);
  for (std::int64_t first = 0; first < n; first += kPerLine) {
    const std::int64_t last = std::min(n, first + kPerLine);
    line.clear();
    for (std::int64_t i = first; i < last; ++i)
      line += format_e(static_cast<double>(data[static_cast<std::size_t>(i)]), 20, 12);
    line += '\n';
    out << line;
  }
}

std::string tec_text_file_name(std::string_view name) {
  std::string s(trim(name));
  if (s.size() >= 4) {
    const std::string_view tail = std::string_view(s).substr(s.size() - 4);
    if (tail == ".plt" || tail == ".PLT") return s.replace(s.size() - 4, 4, ".dat");
    if (tail == ".dat" || tail == ".DAT") return s;
  }
  return s + ".dat";
}

void write_tec_text(std::ostream& out, const TecZone& zone) {
  out << " TITLE = \"" << zone.title << "\"\n"
      << (zone.indent_variables ? " " : "") << "VARIABLES = ";
  for (std::size_t v = 0; v < zone.names.size(); ++v)
    out << (v == 0 ? "" : ", ") << '"' << zone.names[v] << '"';
  out << '\n';
  switch (zone.zone_type) {
    case TecZoneType::kOrdered:
      out << " ZONE I=" << zone.npoints << ", DATAPACKING=BLOCK\n";
      break;
    case TecZoneType::kFeQuadrilateral:
      out << " ZONE N=" << zone.npoints << ", E=" << zone.ncells
          << ", DATAPACKING=BLOCK, ZONETYPE=FEQUADRILATERAL\n";
      break;
    case TecZoneType::kFeBrick:
      out << " ZONE N=" << zone.npoints << ", E=" << zone.ncells
          << ", DATAPACKING=BLOCK, ZONETYPE=FEBRICK\n";
      break;
  }
  for (const auto& block : zone.values) write_text_data(out, block, zone.npoints);
  const int nc = zone.corners();
  if (nc == 0) return;
  out << '\n';
  std::string line;
  for (std::int64_t c = 0; c < zone.ncells; ++c) {
    line.clear();
    for (int k = 0; k < nc; ++k) {
      if (k > 0) line += ' ';
      line += std::to_string(zone.connectivity[static_cast<std::size_t>(c * nc + k)]);
    }
    line += '\n';
    out << line;
  }
}

}  // namespace dorun
