// SPDX-License-Identifier: GPL-2.0-or-later
// Look-ups of the sparse per-boundary function table.
#include "config/config_data.hpp"

namespace dorun {

const std::string& ConfigData::usr_def_fn(BcField f, int bndry_num) const {
  static const std::string kNone;
  const auto it = bndry_fns.find(bndry_num);
  return it == bndry_fns.end() ? kNone : it->second.fn[static_cast<int>(f)];
}

int ConfigData::usr_def_num(BcField f, int bndry_num) const {
  const auto it = bndry_fns.find(bndry_num);
  return it == bndry_fns.end() ? 0 : it->second.num[static_cast<int>(f)];
}

}  // namespace dorun
