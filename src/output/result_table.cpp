// SPDX-License-Identifier: GPL-2.0-or-later
// Append-or-create text tables; appends that fail are cut back so that the table stays
// as it was.
#include "output/result_table.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "core/fatal.hpp"
#include "core/fortran_format.hpp"
#include "core/input_files.hpp"
#include "core/io_helpers.hpp"
#include "core/output_file.hpp"

namespace dorun {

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
  const std::string name(trim(file_name));
  if (name.empty()) {
    out << "     Error! No file name given: " << a.subject << " not written.\n";
    mark_failed(out);
    return false;
  }
  std::string consequence = std::string(a.subject) + " not written.";
  consequence[0] = upcase(consequence.substr(0, 1))[0];
  if (inputs.refuse(name, out, consequence)) return false;
  errno = 0;
  std::optional<OutputFile> table = OutputFile::open_append(name, out);
  // A new file gets its header line with the rows, in one append.
  if (!table || !table->append(table->existed() ? a.rows : a.header + '\n' + a.rows)) {
    const int err = table ? table->error() : errno;
    if (table && !table->existed()) {
      table->discard();
      ::unlink(name.c_str());
    }
    out << "     Error! " << (table ? "Writing to" : "Cannot open") << " file \"" << name
        << (table ? "\" failed" : "\" for writing");
    if (err) out << " (" << std::strerror(err) << ")";
    out << ": " << a.subject << " not written.\n";
    mark_failed(out);
    return false;
  }
  if (!a.announce) return true;
  out << "     Writing " << a.subject
      << (table->existed() ? " to existing file \"" : " to new file \"") << name << '"' << a.tail
      << '\n';
  return true;
}

}  // namespace dorun
