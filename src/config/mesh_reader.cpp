// SPDX-License-Identifier: GPL-2.0-or-later
// Mesh file reader.
//
// Vertex and element lines carry their own index, so either block may come in any order;
// every index is checked against its count, and every vertex number of an element against
// the vertex list, before anything is stored. Boundary numbers below 1 mean "no boundary"
// and are stored as 0, so no later look-up can index below the code table.
#include "config/mesh_reader.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/cfg_messages.hpp"
#include "config/config_data.hpp"
#include "core/fatal.hpp"
#include "core/line_reader.hpp"
#include "mesh/mesh_data.hpp"

namespace dorun {
namespace {

class MeshFile {
 public:
  MeshFile(MeshData& mesh, const ConfigData& cfg, LineReader& input, InputSource& src)
      : mesh_(mesh), cfg_(cfg), input_(input), src_(src) {}

  // The location is the current line, or the end of the file once that has been met.
  std::string where() const {
    if (input_.num_items() < 0)
      return "End of mesh file \"" + std::string(trim(cfg_.mesh_filename)) + "\"";
    return file_line("mesh", cfg_.mesh_filename, src_.line_count());
  }

  [[noreturn]] void fail(const std::string& detail) const { input_error(where(), detail); }

  // Stops with the framed lines given, then a line naming the file and line.
  [[noreturn]] void fail_framed(std::initializer_list<const char*> lines) const {
    say("     *****");
    for (const char* l : lines) say(l);
    say("     *****         (" + file_line("mesh", cfg_.mesh_filename, src_.line_count()) + ")");
    say("     *****");
    throw Fatal("mesh file error");
  }

  // A count line; the count must be one the file could hold (each line needs at least
  // two bytes), so a corrupt count cannot trigger a huge allocation.
  int read_count(const char* what, const char* one, std::uintmax_t file_bytes) {
    input_.read_line(src_);  // end of file reads as a count of 0
    const int n = input_.readi();
    say(std::string("     Number of mesh ") + what + " = " + std::to_string(n));
    if (n > 0 && static_cast<std::uintmax_t>(n) > file_bytes / 2)
      fail("the " + std::string(one) + " count " + std::to_string(n) +
           " is larger than the file can hold");
    return n;
  }

  // A 1-based index read from the current line, checked against 1..count and repeats.
  int read_index(const char* what, int count, std::vector<char>& seen) {
    const int label = input_.readi();
    if (label < 1 || label > count)
      fail(std::string(what) + " index " + std::to_string(label) + " is outside 1 to " +
           std::to_string(count));
    if (seen[label - 1])
      fail(std::string(what) + " index " + std::to_string(label) + " is given twice");
    seen[label - 1] = 1;
    return label - 1;
  }

  void read_vertices(int nnodes) {
    auto& nodes = mesh_.msh_nodes;
    nodes.assign(static_cast<std::size_t>(std::max(nnodes, 0)), {0.0, 0.0, 0.0});
    std::vector<char> seen(nodes.size(), 0);
    for (int i = 0; i < nnodes; ++i) {
      if (!input_.read_line(src_)) {
        say("     Critical stop!  Mismatch in number of nodes in mesh file!");
        fail("only " + std::to_string(i) + " of " + std::to_string(nnodes) +
             " vertex lines are given");
      }
      const int items = input_.num_items();
      if (items != 3 && items != 4)
        fail("a vertex line needs 3 items (x, y, index) or 4 (x, y, z, index), not " +
             std::to_string(items));
      const double x = input_.readf();
      const double y = input_.readf();
      const double z = items == 4 ? input_.readf() : 0.0;
      if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
        fail("a vertex coordinate is not a finite number");
      const int k = read_index("vertex", nnodes, seen);
      nodes[k] = {x, y, z};
    }
  }

  void read_elements(int nelem) {
    auto& mesh = mesh_;
    mesh.msh_elems.assign(static_cast<std::size_t>(nelem), MshElem{});
    std::vector<char> seen(mesh.msh_elems.size(), 0);
    const int nnodes = static_cast<int>(mesh.msh_nodes.size());
    int ndim = 0;
    mesh.nbndry = 0;
    for (int i = 0; i < nelem; ++i) {
      if (!input_.read_line(src_)) {
        say("     Critical stop!  Mismatch in number of elements in mesh file!");
        fail("only " + std::to_string(i) + " of " + std::to_string(nelem) +
             " element lines are given");
      }
      const int items = input_.num_items();
      if (items == 8)
        fail_framed({"     ***** ERROR!  Mesh file appears to contain tridiagonal elements:",
                     "     *****         In 2D, only quadrilateral elements are currently "
                     "supported.",
                     "     *****         Dorun terminating..."});
      if (items != 10 && items != 16)
        fail_framed(
            {"     ***** ERROR!  Incorrect number of entries in an element definition "
             "in mesh file.",
             "     *****         Dorun terminating..."});
      const int line_dim = items == 10 ? 2 : 3;
      if (ndim != 0 && line_dim != ndim)
        fail("a " + std::to_string(line_dim) + "D element line (" + std::to_string(items) +
             " items) among " + std::to_string(ndim) + "D element lines");
      ndim = line_dim;
      const int nvert = ndim == 2 ? 4 : 8;
      const int nside = ndim == 2 ? 4 : 6;
      const int e = read_index("element", nelem, seen);
      MshElem& el = mesh.msh_elems[e];
      for (int k = 0; k < nvert; ++k) {
        const int v = input_.readi();
        if (v < 1 || v > nnodes)
          fail("element " + std::to_string(e + 1) + " names vertex " + std::to_string(v) +
               ", but the vertices are numbered 1 to " + std::to_string(nnodes));
        el.vert[k] = v - 1;
      }
      for (int k = 0; k < nside; ++k) {
        const int b = input_.readi();
        if (b > kMaxBndryNum)
          fail("boundary number " + std::to_string(b) + " is above the largest allowed, " +
               std::to_string(kMaxBndryNum));
        el.bndry[k] = b < 1 ? 0 : b;
        mesh.nbndry = std::max(mesh.nbndry, el.bndry[k]);
      }
      el.region = input_.readi();
    }
    mesh.ndimension = ndim;
    mesh.nelem = nelem;
  }

 private:
  MeshData& mesh_;
  const ConfigData& cfg_;
  LineReader& input_;
  InputSource& src_;
};

// Sorted vertex numbers of a side (2D, padded with -1) or face (3D), the key under which
// the two elements that share it meet.
using SideKey = std::array<int, 4>;

struct SideKeyHash {
  std::size_t operator()(const SideKey& k) const {
    std::size_t h = 0;
    for (int v : k) h = h * 1000003u + static_cast<std::size_t>(v + 1);
    return h;
  }
};

// Element-local vertex slots of each side: 2D side k joins vertices k and k+1; a hexahedron
// has its bottom face, the four faces over the bottom edges, then its top face.
constexpr int kQuadSides[4][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
constexpr int kHexFaces[6][4] = {{0, 1, 2, 3}, {0, 1, 5, 4}, {1, 2, 6, 5},
                                 {2, 3, 7, 6}, {3, 0, 4, 7}, {4, 5, 6, 7}};

// The side's key, and whether it is a true side (2D: two distinct vertices; 3D: at least
// three), not one collapsed into a vertex or an edge.
std::pair<SideKey, bool> side_key(const MshElem& el, int ndim, int side) {
  SideKey k{-1, -1, -1, -1};
  const int n = ndim == 2 ? 2 : 4;
  for (int i = 0; i < n; ++i) k[i] = el.vert[ndim == 2 ? kQuadSides[side][i] : kHexFaces[side][i]];
  std::sort(k.begin(), k.begin() + n);
  int distinct = 1;
  for (int i = 1; i < n; ++i) distinct += k[i] != k[i - 1] ? 1 : 0;
  return {k, distinct >= (ndim == 2 ? 2 : 3)};
}

}  // namespace

void check_interior_sides(const MeshData& mesh, const ConfigData& cfg) {
  const int ndim = mesh.ndimension;
  if (ndim != 2 && ndim != 3) return;
  const int nside = ndim == 2 ? 4 : 6;
  // The first two (element, side) places of every side; count says how many there are.
  struct Places {
    int count = 0;
    std::array<std::pair<int, int>, 2> at{};
  };
  std::unordered_map<SideKey, Places, SideKeyHash> places;
  places.reserve(mesh.msh_elems.size() * static_cast<std::size_t>(nside));
  for (std::size_t e = 0; e < mesh.msh_elems.size(); ++e)
    for (int s = 0; s < nside; ++s) {
      Places& p = places[side_key(mesh.msh_elems[e], ndim, s).first];
      if (p.count < 2) p.at[p.count] = {int(e), s};
      ++p.count;
    }
  const auto side_name = [ndim](int s, int e) {
    return std::string(ndim == 2 ? "side " : "face ") + std::to_string(s + 1) + " of element " +
           std::to_string(e + 1);
  };
  for (std::size_t e = 0; e < mesh.msh_elems.size(); ++e) {
    const MshElem& el = mesh.msh_elems[e];
    for (int s = 0; s < nside; ++s) {
      const auto [key, real] = side_key(el, ndim, s);
      const Places& p = places[key];
      if (!real || p.count > 2) continue;
      std::string verts;
      for (int v : key)
        if (v >= 0) verts += (verts.empty() ? "" : ", ") + std::to_string(v + 1);
      const std::string where = "Mesh file \"" + std::string(trim(cfg.mesh_filename)) + "\"";
      if (el.bndry[s] >= 1) {
        // A side between two elements that both give it a boundary number would become a
        // wall inside the flow: told once, at its first element.
        if (p.count < 2 || p.at[0] != std::pair<int, int>{int(e), s}) continue;
        const auto [oe, os] = p.at[1];
        const int other_num = mesh.msh_elems[oe].bndry[os];
        if (other_num >= 1)
          input_error(where, side_name(s, int(e)) + " (vertices " + verts +
                                 ") has boundary number " + std::to_string(el.bndry[s]) + " and " +
                                 side_name(os, oe) + " boundary number " +
                                 std::to_string(other_num) +
                                 ", but the two elements share it: both elements that share a "
                                 "side must mark it interior");
        continue;
      }
      const std::string this_side = side_name(s, int(e)) + " (vertices " + verts +
                                    ") is marked interior (boundary number below 1), but ";
      if (p.count < 2)
        input_error(where,
                    this_side + "no other element has it: a hanging node or a gap in the mesh");
      // A side the two elements disagree on would become a wall on one side of the join.
      const auto [oe, os] = p.at[p.at[0].first == int(e) && p.at[0].second == s ? 1 : 0];
      const int other_num = mesh.msh_elems[oe].bndry[os];
      if (other_num >= 1)
        input_error(where, this_side + side_name(os, oe) + " gives it boundary number " +
                               std::to_string(other_num) +
                               ": both elements that share a side must mark it interior");
    }
  }
}

void read_mesh_file(MeshData& mesh, const ConfigData& cfg, LineReader& input) {
  const std::string& name = cfg.mesh_filename;
  say("   Processing mesh file \"" + std::string(trim(name)) + "\"...");
  std::error_code ec;
  const std::string path(trim(name));
  const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
  InputSource src = InputSource::open_file(path);
  if (!src.ok()) input_error("Mesh file \"" + path + "\"", "the file cannot be opened for reading");
  MeshFile mf(mesh, cfg, input, src);
  const int nnodes = mf.read_count("vertices", "vertex", ec ? 0 : bytes);
  mf.read_vertices(nnodes);
  const int nelem = mf.read_count("elements", "element", ec ? 0 : bytes);
  if (nelem < 1) mf.fail("the mesh has no elements");
  mf.read_elements(nelem);
  // The element count decides what is read; lines after it (more element lines than the
  // count says, or anything else) are never read, but they do not pass unremarked.
  if (input.rest_holds_text(src))
    say("     ***** WARNING: Mesh file \"" + path + "\" goes on after its " +
        std::to_string(nelem) + " element lines; the rest of the file is not read. *****");
}

}  // namespace dorun
