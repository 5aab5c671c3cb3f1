// SPDX-License-Identifier: GPL-2.0-or-later
// Output files put on disk by one rule: regular files replaced whole through a temporary
// file, links followed, devices and FIFOs written in place, directories refused.
#include "core/output_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>

#include "core/binary_io.hpp"
#include "core/io_helpers.hpp"

namespace dorun {
namespace {

namespace fs = std::filesystem;

// As many links in a row as the system itself follows before it gives up (ELOOP).
constexpr int kMaxLinkHops = 40;

// Follows the symbolic links that name's last component leads through, to the file they
// name (which need not exist). False, with the error number, when a link cannot be read or
// the links do not end.
bool follow_links(std::string& path, int& error) {
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::error_code ec;
    const fs::path text = fs::read_symlink(path, ec);
    if (ec) {
      error = ec.value();
      return false;
    }
    const fs::path dir = fs::path(path).parent_path();
    path = (text.is_absolute() || dir.empty() ? text : dir / text).string();
  }
  error = ELOOP;
  return false;
}

// What an existing file is when it is neither a regular file nor one written in place.
const char* refused_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// A new file, created exclusively beside path (permissions as any new file); -1 when its
// directory takes no new file. The short name fits wherever path's own name fits.
int create_temp_beside(const std::string& path, std::string& temp) {
  const fs::path dir = fs::path(path).parent_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string base =
        ".dorun_tmp_" + std::to_string(::getpid()) + "_" + std::to_string(attempt);
    temp = (dir.empty() ? fs::path(base) : dir / base).string();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

sigset_t sigpipe_set() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGPIPE);
  return s;
}

}  // namespace

OutputFile::OutputFile(std::string path, std::string temp, int fd, bool in_place)
    : path_(std::move(path)), temp_(std::move(temp)), fd_(fd), in_place_(in_place) {}

std::optional<OutputFile> OutputFile::open_special(const std::string& name, int flags,
                                                   std::ostream& out) {
  // A reader of the pipe that closes it early would end the program with SIGPIPE: while
  // this thread writes here the signal waits, and the write fails with EPIPE instead.
  const sigset_t pipe = sigpipe_set();
  sigset_t old;
  const bool blocked =
      ::pthread_sigmask(SIG_BLOCK, &pipe, &old) == 0 && !sigismember(&old, SIGPIPE);
  // A FIFO that no program reads yet holds the opening until one does: asked first
  // without waiting, so that the wait is announced rather than silent.
  int fd = ::open(name.c_str(), flags | O_NONBLOCK);
  if (fd < 0 && errno == ENXIO) {
    out << "     \"" << name << "\" is a FIFO that no program reads yet: waiting for a reader.\n"
        << std::flush;
    do {
      fd = ::open(name.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
  } else if (fd >= 0) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  OutputFile f(name, "", fd, true);
  f.sigpipe_blocked_ = blocked;
  f.existed_ = true;
  if (fd >= 0) return f;
  f.error_ = errno;
  return std::nullopt;
}

namespace {

// Every write permission bit clear, or none for this process.
bool protected_mode(const struct stat& st, const std::string& path) {
  return (st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0;
}

// The refusals shared by replacing and appending: true, with the name and what it is on
// out, for an existing file that no output may take the place of or be added to.
bool refused(const std::string& name, const struct stat& st, std::ostream& out) {
  if (!S_ISREG(st.st_mode)) {
    out << "     \"" << name << "\" is " << refused_kind(st.st_mode)
        << ": no output file takes its place.\n";
    return true;
  }
  if (protected_mode(st, name)) {
    out << "     \"" << name << "\" is write-protected: it is left as it is.\n";
    return true;
  }
  return false;
}

bool special_file(const struct stat& st) {
  return S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode);
}

}  // namespace

std::string error_suffix(int error) {
  return error ? " (" + std::string(std::strerror(error)) + ")" : std::string();
}

bool write_protected(std::string_view name_in) {
  const std::string name(trim(name_in));
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && protected_mode(st, name);
}

std::optional<OutputFile> OutputFile::open(std::string_view name_in, std::ostream& out) {
  const std::string name(trim(name_in));
  if (name.empty()) return std::nullopt;
  // What the name leads to, every link followed by the system itself (also the links of
  // /proc, such as /dev/stdout, whose text names no path).
  struct stat st {};
  const bool exists = ::stat(name.c_str(), &st) == 0;
  if (exists && special_file(st)) return open_special(name, O_WRONLY | O_NOCTTY | O_CLOEXEC, out);
  if (exists && refused(name, st, out)) return std::nullopt;
  // A regular file, or none yet: the temporary file goes beside the file the links name,
  // which is renamed over, so that the links stay.
  std::string path = name;
  int error = 0;
  if (!follow_links(path, error)) return std::nullopt;
  std::string temp;
  const int fd = create_temp_beside(path, temp);
  if (fd < 0) return std::nullopt;
  if (exists) {
    // The new file takes the place of the old one with its owner and permissions: a
    // private file stays private. The owner is kept where the system lets this process
    // give it (the owner first, since a change of owner may clear the mode's special bits).
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) [[maybe_unused]]
      const int kept = ::fchown(fd, st.st_uid, st.st_gid);
    ::fchmod(fd, st.st_mode & 07777);
  }
  OutputFile f(path, temp, fd, false);
  f.existed_ = exists;
  return f;
}

std::optional<OutputFile> OutputFile::open_append(std::string_view name_in, std::ostream& out) {
  const std::string name(trim(name_in));
  if (name.empty()) return std::nullopt;
  struct stat st {};
  const bool exists = ::stat(name.c_str(), &st) == 0;
  if (exists && special_file(st))
    return open_special(name, O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC, out);
  if (exists && refused(name, st, out)) return std::nullopt;
  const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::nullopt;
  OutputFile f(name, "", fd, true);
  f.existed_ = exists;
  f.regular_ = true;
  return f;
}

bool OutputFile::append(std::string_view bytes) {
  if (fd_ < 0) return false;
  const off_t before = regular_ ? ::lseek(fd_, 0, SEEK_END) : 0;
  BinaryOut bin(fd_);
  bin.put_bytes(bytes.data(), bytes.size());
  if (bin.flush()) return true;
  error_ = errno;
  // What the file held stays, without a piece of this call's bytes after it.
  if (regular_ && before >= 0) [[maybe_unused]]
    const int cut = ::ftruncate(fd_, before);
  return false;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)),
      temp_(std::move(other.temp_)),
      fd_(other.fd_),
      in_place_(other.in_place_),
      sigpipe_blocked_(other.sigpipe_blocked_),
      error_(other.error_),
      existed_(other.existed_),
      regular_(other.regular_) {
  other.temp_.clear();
  other.fd_ = -1;
  other.sigpipe_blocked_ = false;
}

OutputFile::~OutputFile() {
  discard();
}

// The end of writing to a device or a FIFO: a SIGPIPE the writes raised is taken back,
// so that it is not delivered once the signal is unblocked.
void OutputFile::close_in_place() {
  if (!sigpipe_blocked_) return;
  const sigset_t pipe = sigpipe_set();
  sigset_t pending;
  if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
    const timespec now{0, 0};
    ::sigtimedwait(&pipe, nullptr, &now);
  }
  ::pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
  sigpipe_blocked_ = false;
}

bool OutputFile::commit(BinaryOut& bin) {
  if (fd_ < 0) return false;
  bool ok = bin.flush();
  if (!ok) error_ = errno;
  if (ok && !in_place_ && ::fsync(fd_) != 0) {
    error_ = errno;
    ok = false;
  }
  if (::close(fd_) != 0 && ok) {
    error_ = errno;
    ok = false;
  }
  fd_ = -1;
  close_in_place();
  if (!in_place_) {
    if (ok && std::rename(temp_.c_str(), path_.c_str()) != 0) {
      error_ = errno;
      ok = false;
    }
    if (!ok) ::unlink(temp_.c_str());
    temp_.clear();
  }
  return ok;
}

void OutputFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  close_in_place();
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

bool replace_file_contents(const std::string& target, std::string_view bytes, std::ostream& out,
                           int* error, bool* opened) {
  return replace_file_text(
      target, out, [&](std::ostream& f) { f.write(bytes.data(), std::streamsize(bytes.size())); },
      error, opened);
}

bool replace_file_text(const std::string& target, std::ostream& out,
                       const std::function<void(std::ostream&)>& fill, int* error, bool* opened) {
  errno = 0;
  std::optional<OutputFile> file = OutputFile::open(target, out);
  if (opened) *opened = file.has_value();
  if (!file) {
    if (error) *error = errno;
    return false;
  }
  BinaryOut bin(file->fd());
  {
    BinaryOutBuf buf(bin);
    std::ostream f(&buf);
    fill(f);
  }
  const bool ok = file->commit(bin);
  if (error) *error = file->error();
  return ok;
}

}  // namespace dorun
