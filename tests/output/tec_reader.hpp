// SPDX-License-Identifier: GPL-2.0-or-later
// An independent reader of Tecplot files for the tests: it parses the binary data format
// of version 102 and the ASCII data format of one zone from the format's own description
// (word by word, line by line), sharing no code with the writers it checks. Every
// structural fault it meets (wrong magic, marker, count, short file, trailing bytes,
// header lines out of grammar) is reported in `error`.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace tectest {

struct TecFileData {
  std::string error;  ///< empty when the file parsed cleanly
  std::string title;
  std::vector<std::string> names;
  std::string zone_name;
  int zone_type = -1;  ///< 0 ordered, 3 quadrilaterals, 5 bricks
  long npoints = 0, ncells = 0;
  long imax = 0, jmax = 0, kmax = 0;       ///< ordered zones
  std::vector<std::vector<float>> values;  ///< per variable
  std::vector<int> connectivity;           ///< corners per cell, cell by cell, as stored
  std::size_t header_bytes = 0, file_bytes = 0;

  int corners() const { return zone_type == 5 ? 8 : zone_type == 3 ? 4 : 0; }
  /// Values of the variable called name (empty when absent).
  const std::vector<float>& var(const std::string& name) const {
    static const std::vector<float> none;
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return values[i];
    return none;
  }
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

/// Parses a binary file of version 102.
inline TecFileData read_tec_binary(const std::string& path) {
  TecFileData d;
  const std::string bytes = slurp(path);
  d.file_bytes = bytes.size();
  std::size_t pos = 0;
  bool short_file = false;
  auto word = [&]() -> std::uint32_t {
    if (pos + 4 > bytes.size()) {
      short_file = true;
      pos = bytes.size();
      return 0;
    }
    std::uint32_t w = 0;
    for (int k = 3; k >= 0; --k) w = (w << 8) | static_cast<unsigned char>(bytes[pos + k]);
    pos += 4;
    return w;
  };
  auto i32 = [&]() { return static_cast<std::int32_t>(word()); };
  auto f32 = [&]() { return std::bit_cast<float>(word()); };
  auto text = [&]() {
    std::string s;
    for (std::int32_t c; !short_file && (c = i32()) != 0;) {
      if (c < 0 || c > 255) {
        d.error = "character code out of range";
        break;
      }
      s.push_back(static_cast<char>(c));
    }
    return s;
  };
  auto fail = [&](const std::string& what) {
    if (d.error.empty()) d.error = what;
    return d;
  };
  if (bytes.compare(0, 8, "#!TDV102") != 0) return fail("magic is not #!TDV102");
  pos = 8;
  if (i32() != 1) return fail("byte-order word is not 1");
  d.title = text();
  const std::int32_t nv = i32();
  if (nv < 0 || nv > 1000) return fail("bad variable count");
  for (int v = 0; v < nv; ++v) d.names.push_back(text());
  if (f32() != 299.0f) return fail("zone marker missing");
  d.zone_name = text();
  if (i32() != -1) return fail("zone colour is not -1");
  d.zone_type = i32();
  if (d.zone_type != 0 && d.zone_type != 3 && d.zone_type != 5) return fail("bad zone type");
  if (i32() != 0) return fail("data packing is not block");
  if (i32() != 0) return fail("variable locations given");
  if (i32() != 0) return fail("face neighbours given");
  if (d.zone_type == 0) {
    d.imax = i32();
    d.jmax = i32();
    d.kmax = i32();
    d.npoints = d.imax * d.jmax * d.kmax;
  } else {
    d.npoints = i32();
    d.ncells = i32();
    for (int k = 0; k < 3; ++k)
      if (i32() != 0) return fail("reserved cell dimension not 0");
  }
  if (i32() != 0) return fail("auxiliary data given");
  if (f32() != 357.0f) return fail("end-of-header marker missing");
  if (f32() != 299.0f) return fail("data-section zone marker missing");
  for (int v = 0; v < nv; ++v)
    if (i32() != 1) return fail("value type is not 4-byte real");
  if (i32() != 0) return fail("variable sharing given");
  if (i32() != -1) return fail("connectivity sharing given");
  d.header_bytes = pos;
  if (d.npoints < 0 || d.ncells < 0) return fail("negative counts");
  const std::size_t need =
      std::size_t(nv) * d.npoints * 4 + std::size_t(d.ncells) * d.corners() * 4;
  if (bytes.size() - pos < need) return fail("file shorter than its counts");
  d.values.assign(nv, std::vector<float>(d.npoints));
  for (int v = 0; v < nv; ++v)
    for (long i = 0; i < d.npoints; ++i) d.values[v][i] = f32();
  d.connectivity.resize(std::size_t(d.ncells) * d.corners());
  for (auto& c : d.connectivity) c = i32();
  if (pos != bytes.size()) return fail("bytes after the connectivity");
  if (short_file) return fail("short file");
  return d;
}

/// Parses a text file: the three header lines against the grammar, the value blocks
/// (any layout of blank-separated numbers) and the cells. The VARIABLES line begins with
/// one blank, or at the line start when indented_variables is false.
inline TecFileData read_tec_text(const std::string& path, bool indented_variables = true) {
  TecFileData d;
  const std::string all = slurp(path);
  d.file_bytes = all.size();
  std::istringstream in(all);
  std::string title, vars, zone;
  std::getline(in, title);
  std::getline(in, vars);
  std::getline(in, zone);
  auto fail = [&](const std::string& what) {
    if (d.error.empty()) d.error = what;
    return d;
  };
  std::smatch m;
  if (!std::regex_match(title, m, std::regex(R"re( TITLE = "([^"]*)")re")))
    return fail("title line");
  d.title = m[1];
  const std::string variables_re = R"re(VARIABLES = "[^"]+"(, "[^"]+")*)re";
  if (!std::regex_match(vars, std::regex((indented_variables ? " " : "") + variables_re)))
    return fail("variables line");
  const std::regex name_re(R"re("([^"]+)")re");
  for (auto it = std::sregex_iterator(vars.begin(), vars.end(), name_re);
       it != std::sregex_iterator(); ++it)
    d.names.push_back((*it)[1]);
  if (std::regex_match(
          zone, m,
          std::regex(
              R"( ZONE N=([0-9]+), E=([0-9]+), DATAPACKING=BLOCK, ZONETYPE=(FEQUADRILATERAL|FEBRICK))"))) {
    d.npoints = std::stol(m[1]);
    d.ncells = std::stol(m[2]);
    d.zone_type = m[3] == "FEBRICK" ? 5 : 3;
  } else if (std::regex_match(zone, m, std::regex(R"( ZONE I=([0-9]+), DATAPACKING=BLOCK)"))) {
    d.npoints = d.imax = std::stol(m[1]);
    d.zone_type = 0;
  } else {
    return fail("zone line");
  }
  const std::regex number(R"([-+]?[0-9]*\.[0-9]+([eE][-+][0-9]+)?)");
  d.values.assign(d.names.size(), {});
  for (auto& block : d.values) {
    block.reserve(d.npoints);
    std::string tok;
    while (long(block.size()) < d.npoints && in >> tok) {
      if (!std::regex_match(tok, number)) return fail("value is not a real: " + tok);
      block.push_back(std::stof(tok));
    }
    if (long(block.size()) != d.npoints) return fail("value block too short");
  }
  for (int c; in >> c;) d.connectivity.push_back(c);
  if (!in.eof()) return fail("connectivity holds a non-integer");
  if (long(d.connectivity.size()) != d.ncells * d.corners()) return fail("cell count differs");
  return d;
}

}  // namespace tectest
