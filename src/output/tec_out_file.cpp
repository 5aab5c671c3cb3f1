// Putting a Tecplot file on disk: the replace test with its one "ioerr_" retry, and the
// write through a temporary file renamed into place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "core/binary_io.hpp"
#include "core/input_files.hpp"
#include "core/io_helpers.hpp"
#include "output/tec_out.hpp"

namespace dorun {
namespace {

namespace fs = std::filesystem;

// A fresh temporary file in dir (created exclusively, permissions as any new file);
// -1 when the directory takes no new file.
int make_temp(const fs::path& dir, std::string& temp) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path p = dir / (".tecp_tmp_" + std::to_string(::getpid()) + "_" +
                              std::to_string(counter.fetch_add(1)));
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      temp = p.string();
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// The replace test of one name: a file may be put there, and a temporary file for it was
// made beside it.
bool usable(const std::string& name, std::string& temp, int& fd) {
  std::error_code ec;
  const fs::path p(name);
  if (fs::is_directory(p, ec)) return false;
  if (fs::exists(p, ec) && ::access(name.c_str(), W_OK) != 0) return false;
  const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
  fd = make_temp(dir, temp);
  return fd >= 0;
}

}  // namespace

bool tec_file_name_fits(std::string_view name_in, std::ostream& out) {
  const std::string name(trim(name_in));
  const std::string base = fs::path(name).filename().string();
  if (base.empty()) {
    out << "     Error! \"" << name << "\" names no file: no Tecplot file written.\n";
    return false;
  }
  if (base.size() > kMaxTecFileNameLength) {
    out << "     Error! File name \"" << name << "\" is longer than " << kMaxTecFileNameLength
        << " characters: no Tecplot file written.\n";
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
  std::string temp;
  int fd = -1;
  if (usable(name, temp, fd)) return TecFile(name, temp, fd);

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
  if (usable(retry, temp, fd)) return TecFile(retry, temp, fd);
  out << "     Error! File \"" << retry
      << "\" cannot be written either: no Tecplot file written.\n";
  return std::nullopt;
}

TecFile::TecFile(TecFile&& other) noexcept
    : name_(std::move(other.name_)), temp_(std::move(other.temp_)), fd_(other.fd_) {
  other.temp_.clear();
  other.fd_ = -1;
}

TecFile::~TecFile() {
  discard();
}

void TecFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

bool TecFile::write(const TecZone& zone, bool text, std::ostream& out) {
  if (temp_.empty()) return false;
  bool ok = false;
  int err = 0;
  if (text) {
    ::close(fd_);
    fd_ = -1;
    std::ofstream f(temp_, std::ios::binary | std::ios::trunc);
    if (f) write_tec_text(f, zone);
    f.close();
    ok = !f.fail();
    err = errno;
  } else {
    BinaryOut bin(fd_);
    write_tec_binary(bin, zone);
    ok = bin.flush();
    err = errno;
    ok = (::close(fd_) == 0) && ok;
    fd_ = -1;
  }
  if (ok && std::rename(temp_.c_str(), name_.c_str()) == 0) {
    temp_.clear();
    return true;
  }
  out << "     Error! Writing Tecplot file \"" << name_ << "\" failed ("
      << std::strerror(ok ? errno : err) << "): the file was not written.\n";
  discard();
  return false;
}

}  // namespace dorun
