// SPDX-License-Identifier: GPL-2.0-or-later
// The restart file: a self-describing little-endian byte stream without record markers.
//
//   "#!DORUN002"                      10 characters: magic "#!DORUN" and a 3-digit version
//   NUM_FIELDS                        int32, the records that follow
//   records                           each opens with FIELD_ID (int32):
//     0 parameter:  WHICHPARAM (int32), value (real64 for 0..2, int32 for 3..5)
//                   0 t, 1 dt, 2 rkv, 3 nelem, 4 nqdpts, 5 nfourier_planes
//     1 data:       WHICHVAR, VARTYPE, VARTIME, VARPLANE, VARARRAYLENGTH (int32 each), then
//                   VARARRAYLENGTH real64 values (VARTYPE 0, or 1 = an imaginary part held
//                   as reals) or complex values, real part first (VARTYPE 2)
//                   WHICHVAR 0 u, 1 v, 2 w, 3 p, 4 s, 5 x, 6 y, 7 z
//
// A data record holds one element-local vector (element by element, element-local node
// order; a node shared by elements appears in each of them). Records follow the six
// parameter records in the order s, p, u, v, w, each variable with its levels 3, 2, 1
// (the pressure has one, VARTIME 3), modes innermost in SE/Fourier files; the coordinate
// records come last. Version 1 files differ only in SE/Fourier files with an even plane
// count, whose highest mode holds twice its value.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace dorun {

inline constexpr std::string_view kRestartMagic = "#!DORUN";
inline constexpr std::string_view kRestartHeader = "#!DORUN002";
inline constexpr int kRestartHeaderLen = 10;

enum RestartParam : int {
  kParamT = 0,
  kParamDt,
  kParamRkv,
  kParamNelem,
  kParamNqdpts,
  kParamNplanes
};
enum RestartVar : int {
  kWhichU = 0,
  kWhichV,
  kWhichW,
  kWhichP,
  kWhichS,
  kWhichX,
  kWhichY,
  kWhichZ
};
enum RestartVarType : int { kTypeReal = 0, kTypeImagAsReal = 1, kTypeComplex = 2 };

/// Bytes of the smallest record (a parameter record with an int32 value): the bound on
/// how many records a file of a given size can hold.
inline constexpr std::int64_t kMinRecordBytes = 12;
/// Bytes of a data record's six int32 header fields.
inline constexpr std::int64_t kDataHeaderBytes = 24;

/// Where the values of a data record come from when the record is written.
enum class RecordSource {
  base_flow,     ///< the base-flow level arrays (real)
  se_fourier,    ///< one mode column of the SE/Fourier arrays (complex)
  pert_complex,  ///< one perturbation field, real and imaginary sets (complex)
  pert_real,     ///< one perturbation field, first component set (real)
  coordinates,   ///< the element-local node coordinates (real)
};

/// The fields of one data record and its source.
struct RecordPlan {
  int whichvar = 0;
  int vartype = kTypeReal;
  int vartime = 3;
  int varplane = 1;
  RecordSource source = RecordSource::base_flow;
};

/// What decides the records of a save.
struct RestartLayout {
  int ndimension = 2;
  bool isfourier3d = false;
  int nfourier_planes = 1;
  bool wvel_active = false;
  bool scalar_active = false;
  int floq_mode = 0;  ///< 0 the base flow, k >= 1 perturbation field k (already lowered)
  bool iscoords = false;
};

/// Flow variables in the file, 3 to 5 (u, v, p, and w, s when present).
int restart_num_flow_vars(const RestartLayout& lay);
/// The records announced in the header: (3 * vars - 2) * (planes / 2 + 1) + 6, plus the
/// coordinate records.
int restart_num_fields(const RestartLayout& lay);
/// Every data record in file order (parameter records excluded).
std::vector<RecordPlan> restart_data_records(const RestartLayout& lay);

}  // namespace dorun
