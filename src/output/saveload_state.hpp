// SPDX-License-Identifier: GPL-2.0-or-later
// What the restart and field file writers keep between calls: one of the run's owners.
#pragma once

#include <vector>

namespace dorun {

struct SaveLoadState {
  /// FILE_SEQ_NUM_SAVE: the next number of a numbered save, by field (0 the base flow, k
  /// perturbation field k); empty until the first numbered save, and grown (each new
  /// entry 1) when a save names a field beyond its end. Restart and field files share it.
  std::vector<int> file_seq_num_save;
};

/// The next sequence number of field k >= 0 (created or grown as needed), then advanced.
int next_file_seq_num(SaveLoadState& st, int k, int nfloq_modes);

}  // namespace dorun
