// SPDX-License-Identifier: GPL-2.0-or-later
// Names the cases of a parameterised test after their `name` field, so that CTest lines
// and failure reports say which case ran.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace dorun {

struct CaseName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return std::string(info.param.name);
  }
};

}  // namespace dorun
