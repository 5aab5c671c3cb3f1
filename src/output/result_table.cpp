// Append-or-create text tables.
#include "output/result_table.hpp"

#include <filesystem>
#include <system_error>

#include "core/io_helpers.hpp"

namespace dorun {

std::optional<ResultTable> open_result_table(const std::string& name, const std::string& header) {
  if (trim(name).empty()) return std::nullopt;
  std::error_code ec;
  ResultTable t;
  t.existed = std::filesystem::exists(name, ec);
  if (ec) return std::nullopt;
  t.file.open(name, t.existed ? std::ios::app : std::ios::out | std::ios::trunc);
  if (!t.file) return std::nullopt;
  if (!t.existed) {
    t.file << header << '\n';
    t.file.flush();
    if (!t.file) {
      t.file.close();
      std::filesystem::remove(name, ec);
      return std::nullopt;
    }
  }
  return t;
}

bool close_result_table(ResultTable& table) {
  table.file.flush();
  const bool ok = static_cast<bool>(table.file);
  table.file.close();
  return ok && !table.file.fail();
}

}  // namespace dorun
