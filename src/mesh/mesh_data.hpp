// The mesh as every later unit sees it: sizes, the mesh file contents, the basis, the
// element-local and global numberings, node coordinates and metrics.
//
// Memory layout (0-based everywhere):
//  - element-local vectors hold nelemental = nelem * nperel values, element e at
//    [e * nperel, (e + 1) * nperel), element-boundary nodes first, interior nodes last;
//  - per-node numbering tables indexed (local node i, element e) are stored at
//    i + e * nperel (the local node runs fastest, as in the Fortran layout);
//  - boundary numbers keep their meaning: 0 (or below) is "not on a boundary".
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace dorun {

/// Per element: 8 vertex node indices (0-based; 4 used in 2D), 6 side boundary numbers
/// (4 used in 2D; < 1 means none) and the region number.
struct MshElem {
  std::array<int, 8> vert{};
  std::array<int, 6> bndry{};
  int region = 1;
};

struct MeshData {
  // Discretisation sizes.
  int ndimension = 2;
  int nqdpts = 5;
  int nelem = 0;
  int nperel = 0;     // nqdpts^ndimension
  int niperel = 0;    // (nqdpts - 2)^ndimension
  int nbperel = 0;    // nperel - niperel
  std::int64_t nelemental = 0;

  // Mesh file contents.
  std::vector<std::array<double, 3>> msh_nodes;  // coordinates by node index
  std::vector<MshElem> msh_elems;
  int nbndry = 0;
  // Boundary-condition code by boundary number 0..nbndry (entry 0: no boundary, holds 0);
  // decode with this_id (config/bndry_id.hpp). Look up sides with b < 1 as entry 0.
  std::vector<int> bndry_id;

  // Basis on [-1, 1]: xi points, wi weights, dij(i, j) = d l_j / d xi at xi_i, stored
  // row-major: dij[i * nqdpts + j].
  std::vector<double> xi, wi, dij;
};

}  // namespace dorun
