// Text result tables that each call appends to: a table that does not exist is created
// with its header line; an existing one keeps its content and gets rows only.
#pragma once

#include <fstream>
#include <optional>
#include <string>

namespace dorun {

struct ResultTable {
  std::ofstream file;
  bool existed = false;  ///< the file was there before this call (no header written)
};

/// Opens `name` for appending, creating it with `header` (written as given, a line end
/// added) when it does not exist. No value when the name is blank or the file cannot be
/// opened or the header cannot be written; nothing is then left behind by this call.
std::optional<ResultTable> open_result_table(const std::string& name, const std::string& header);

/// Flushes and closes the table; false when any write or the close failed.
bool close_result_table(ResultTable& table);

}  // namespace dorun
