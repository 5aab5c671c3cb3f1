// SPDX-License-Identifier: GPL-2.0-or-later
// Which records a restart file holds, for each kind of run and save.
#include "output/restart_format.hpp"

namespace dorun {
namespace {

RecordSource variant_of(const RestartLayout& lay) {
  if (lay.ndimension == 2 && lay.isfourier3d) return RecordSource::se_fourier;
  if (lay.floq_mode == 0) return RecordSource::base_flow;
  return lay.wvel_active ? RecordSource::pert_complex : RecordSource::pert_real;
}

}  // namespace

int restart_num_flow_vars(const RestartLayout& lay) {
  int n = 3;
  if (lay.isfourier3d || lay.wvel_active || lay.ndimension == 3 || lay.floq_mode > 0) ++n;
  if (lay.scalar_active) ++n;
  return n;
}

int restart_num_fields(const RestartLayout& lay) {
  const int n = (3 * restart_num_flow_vars(lay) - 2) * (lay.nfourier_planes / 2 + 1) + 6;
  return lay.iscoords ? n + lay.ndimension : n;
}

std::vector<RecordPlan> restart_data_records(const RestartLayout& lay) {
  const RecordSource variant = variant_of(lay);
  std::vector<RecordPlan> out;
  // One group per variable and level, in file order.
  auto group = [&](int whichvar, int vartime) {
    RecordPlan r;
    r.whichvar = whichvar;
    r.vartime = vartime;
    r.source = variant;
    switch (variant) {
      case RecordSource::se_fourier:
        r.vartype = kTypeComplex;
        for (int k = 1; k <= lay.nfourier_planes / 2 + 1; ++k) {
          r.varplane = k;
          out.push_back(r);
        }
        return;
      case RecordSource::base_flow:
        // Without swirl a planar run has no w to store.
        if (whichvar == kWhichW && !(lay.wvel_active || lay.ndimension == 3)) return;
        break;
      case RecordSource::pert_complex:
        r.vartype = kTypeComplex;
        break;
      case RecordSource::pert_real:
        // Without swirl a perturbation field holds w as an imaginary part.
        if (whichvar == kWhichW) r.vartype = kTypeImagAsReal;
        break;
      case RecordSource::coordinates:
        break;
    }
    out.push_back(r);
  };
  if (lay.scalar_active)
    for (int lev = 3; lev >= 1; --lev) group(kWhichS, lev);
  group(kWhichP, 3);
  for (int var : {kWhichU, kWhichV, kWhichW})
    for (int lev = 3; lev >= 1; --lev) group(var, lev);
  if (lay.iscoords) {
    for (int var = kWhichX; var < kWhichX + lay.ndimension; ++var)
      out.push_back({var, kTypeReal, 3, 1, RecordSource::coordinates});
  }
  return out;
}

}  // namespace dorun
