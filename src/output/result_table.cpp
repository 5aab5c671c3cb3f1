// Append-or-create text tables; appends that fail are cut back so that the table stays
// as it was.
#include "output/result_table.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "core/fortran_format.hpp"
#include "core/input_files.hpp"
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

std::string table_column(std::string_view name) {
  std::string s;
  if (name.size() < 25) s.assign(25 - name.size(), ' ');
  return s.append(name);
}

std::string table_row_e(std::span<const double> values) {
  std::string s;
  for (double v : values) s += format_e(v, 25, 17);
  return s;
}

std::string table_row_g(std::span<const double> values) {
  std::string s;
  for (double v : values) s += format_g(v, 25, 17);
  return s;
}

bool append_table(const InputFiles& inputs, std::string_view file_name, const TableAppend& a,
                  std::ostream& out) {
  namespace fs = std::filesystem;
  const std::string name(trim(file_name));
  if (name.empty()) {
    out << "     Error! No file name given: " << a.subject << " not written.\n";
    return false;
  }
  std::string consequence = std::string(a.subject) + " not written.";
  consequence[0] = upcase(consequence.substr(0, 1))[0];
  if (inputs.refuse(name, out, consequence)) return false;
  std::error_code ec;
  const std::uintmax_t old_size = fs::is_regular_file(name, ec) ? fs::file_size(name, ec) : 0;
  errno = 0;
  std::optional<ResultTable> table = open_result_table(name, a.header);
  if (!table) {
    out << "     Error! Cannot open file \"" << name << "\" for writing";
    if (errno) out << " (" << std::strerror(errno) << ")";
    out << ": " << a.subject << " not written.\n";
    return false;
  }
  table->file << a.rows;
  if (!close_result_table(*table)) {
    // Leave the table as it was before the call.
    if (table->existed)
      fs::resize_file(name, old_size, ec);
    else
      fs::remove(name, ec);
    out << "     Error! Writing to file \"" << name << "\" failed: " << a.subject
        << " not written.\n";
    return false;
  }
  if (!a.announce) return true;
  out << "     Writing " << a.subject
      << (table->existed ? " to existing file \"" : " to new file \"") << name << '"' << a.tail
      << '\n';
  return true;
}

}  // namespace dorun
