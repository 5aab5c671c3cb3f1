// SPDX-License-Identifier: GPL-2.0-or-later
// What the Tecplot writers keep between calls: the running numbers of numbered files.
#pragma once

#include <vector>

namespace dorun {

struct TecOutState {
  /// Next number of a numbered flow-field file, per field (0 the base flow, k the k-th
  /// perturbation field); grown on demand with new entries starting at 1.
  std::vector<int> file_seq_num_tecp;
  /// Next number of a numbered perturbation-mode reconstruction, per field (entry k for
  /// field k); grown on demand with new entries starting at 1.
  std::vector<int> file_seq_num_tec_floq;
  /// Next number of a numbered file of an SE/Fourier run (its own counter).
  int tec_fourier_seq_num = 1;
};

}  // namespace dorun
