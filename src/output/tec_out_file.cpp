// SPDX-License-Identifier: GPL-2.0-or-later
// Putting a Tecplot file on disk: the replace test with its one "ioerr_" retry, and the
// write through OutputFile.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>

#include "core/binary_io.hpp"
#include "core/fatal.hpp"
#include "core/input_files.hpp"
#include "core/io_helpers.hpp"
#include "output/tec_out.hpp"

namespace dorun {
namespace {

namespace fs = std::filesystem;

// The replace test of one name: no directory or write-protected file stands under it (the
// warning that follows names it), and OutputFile opens it.
std::optional<OutputFile> usable(const std::string& name, std::ostream& out) {
  std::error_code ec;
  if (fs::is_directory(name, ec)) return std::nullopt;
  if (write_protected(name)) return std::nullopt;
  return OutputFile::open(name, out);
}

}  // namespace

bool tec_file_name_fits(std::string_view name_in, std::ostream& out) {
  const std::string name(trim(name_in));
  const std::string base = fs::path(name).filename().string();
  if (base.empty()) {
    out << "     Error! \"" << name << "\" names no file: no Tecplot file written.\n";
    mark_failed(out);
    return false;
  }
  if (base.size() > kMaxTecFileNameLength) {
    out << "     Error! File name \"" << name << "\" is longer than " << kMaxTecFileNameLength
        << " characters: no Tecplot file written.\n";
    mark_failed(out);
    return false;
  }
  return true;
}

std::optional<TecFile> TecFile::open(const InputFiles& inputs, std::string_view name_in,
                                     std::ostream& out, std::string_view warning_indent,
                                     std::string_view retry_indent) {
  std::string name(trim(name_in));
  if (!tec_file_name_fits(name, out)) return std::nullopt;
  if (inputs.refuse(name, out, "No Tecplot file written.")) return std::nullopt;
  if (auto file = usable(name, out)) return TecFile(name, std::move(*file));

  out << warning_indent << "Warning: File \"" << name << "\" cannot be replaced.\n";
  // The prefix goes before the last component, so the file stays in the directory asked for.
  const fs::path p(name);
  const std::string retry =
      (p.has_parent_path() ? p.parent_path() / ("ioerr_" + p.filename().string())
                           : fs::path("ioerr_" + name))
          .string();
  out << retry_indent << "Attempting to use filename \"" << retry << "\"...\n";
  if (!tec_file_name_fits(retry, out)) return std::nullopt;
  if (inputs.refuse(retry, out, "No Tecplot file written.")) return std::nullopt;
  if (auto file = usable(retry, out)) return TecFile(retry, std::move(*file));
  out << "     Error! File \"" << retry
      << "\" cannot be written either: no Tecplot file written.\n";
  mark_failed(out);
  return std::nullopt;
}

bool TecFile::write(const TecZone& zone, bool text, std::ostream& out) {
  if (file_.fd() < 0) return false;  // written already
  BinaryOut bin(file_.fd());
  if (text) {
    BinaryOutBuf buf(bin);
    std::ostream f(&buf);
    write_tec_text(f, zone);
  } else {
    write_tec_binary(bin, zone);
  }
  if (file_.commit(bin)) return true;
  out << "     Error! Writing Tecplot file \"" << name_ << "\" failed ("
      << std::strerror(file_.error()) << "): the file was not written.\n";
  mark_failed(out);
  return false;
}

}  // namespace dorun
