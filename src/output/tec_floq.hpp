// SPDX-License-Identifier: GPL-2.0-or-later
// Three-dimensional Tecplot picture of one perturbation mode (TEC_FLOQ): the base flow
// plus a scaled copy of perturbation field k, reconstructed on equally spaced slices over
// one out-of-plane wavelength, with its vorticity, as one zone of 8-node bricks.
//
// A perturbation field of wavenumber beta is the complex amplitude q^(x, y) of
// q'(x, y, z) = Re(q^ exp(i beta z)) = q_r cos(beta z) - q_i sin(beta z) (z the azimuthal
// angle in axisymmetric runs), the convention of the linearised solver. Slice s of
// nplanes + 1 lies at z_s = s lambda / nplanes (lambda = 2 pi / beta; slice 0 at z = 0,
// slice nplanes one wavelength on) and holds that field at z_s, so that the velocity in the
// file is the three-dimensional flow at the coordinates it is written with and the
// vorticity is its curl: the out-of-plane derivatives are taken at the same phase.
//
// Element values are made single-valued at shared nodes as mass-weighted means
// sum(w f) / sum(w) (w the element mass weight at the node): the velocity in the numbering
// of its component, the vorticity in the geometry numbering.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "core/owner_views.hpp"

namespace dorun {

struct RunState;
struct InputFiles;
struct MeshData;
struct TecOutState;

/// One call of TEC_FLOQ, as the `tec_floq` command passes it.
struct TecFloqRequest {
  int k = 1;  ///< perturbation field, 1-based; lowered to the number of fields
  std::string file_name = "tec_floq3d.plt";
  int nplanes = 16;         ///< computed slices over one wavelength (at least 1)
  double scale = 1.0;       ///< factor applied to the mode before it is added
  bool numbered = false;    ///< insert "_" and the field's running number
  bool text = false;        ///< text layout (".dat" name rule) instead of binary
  bool cylindrical = true;  ///< axisymmetric runs: U_z, U_r, U_theta instead of U, V, W
};

/// The 8-node bricks of the reconstruction volume, corner numbers counted from 1, brick by
/// brick: every element's (nqdpts - 1)^2 sub-cells extruded through nplanes layers, in the
/// order element, first sub-cell index, second sub-cell index, layer. Output node
/// s * nglobal_x + n + 1 is geometry node n (0-based) on slice s.
std::vector<std::int32_t> tec_floq_connectivity(const MeshData& mesh, int nplanes);

/// TEC_FLOQ: prints its progress, writes the file and returns whether it was written.
/// Refusals (a zero or non-finite wavenumber, swirl switched on after the fields were
/// made, a volume whose node or brick count a Tecplot file cannot hold, a name that
/// cannot be written) print why and write nothing. The run's fields are not changed.
bool tec_floq(const RunState& state, const MeshOps& mesh_ops, const FieldsRead& fields,
              TecOutState& tec, const InputFiles& files, const TecFloqRequest& req,
              std::ostream& out);

}  // namespace dorun
