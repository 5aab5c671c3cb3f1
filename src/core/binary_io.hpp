// SPDX-License-Identifier: GPL-2.0-or-later
// Little-endian binary streams of the program's binary files: 4-byte integers, 8-byte
// reals and fixed-length texts written and read field by field, whatever the byte order
// of the machine.
//
// BinaryOut collects bytes in a buffer and hands them to a POSIX file descriptor (or keeps
// them in memory for tests); a failed write is remembered, never signalled, so a writer
// checks ok() once at the end. BinaryIn reads a whole file through a buffer, knows how
// many bytes are left, and never reads past the end: every get_ returns false, and leaves
// its target unspecified, when the bytes are not there or the read fails.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <span>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace dorun {

class BinaryOut {
 public:
  /// Writes to memory (bytes()).
  BinaryOut() = default;
  /// Writes to an open file descriptor, which the caller keeps and closes.
  explicit BinaryOut(int fd) : fd_(fd) { buf_.reserve(kBufferBytes); }
  BinaryOut(const BinaryOut&) = delete;
  BinaryOut& operator=(const BinaryOut&) = delete;

  void put_bytes(const void* data, std::size_t n);
  /// Hands the buffered bytes to the descriptor; false once any write has failed.
  bool flush();
  bool ok() const { return ok_; }
  /// Bytes written so far (memory mode: all of them).
  const std::string& bytes() const { return mem_; }

 private:
  static constexpr std::size_t kBufferBytes = std::size_t(1) << 20;
  bool write_fd(const char* data, std::size_t n);
  int fd_ = -1;
  bool ok_ = true;
  std::string buf_;  // pending bytes of fd mode
  std::string mem_;  // all bytes of memory mode
};

void put_i32(BinaryOut& out, std::int32_t v);
void put_f32(BinaryOut& out, float v);
void put_f64(BinaryOut& out, double v);
/// A block of reals, one 8-byte value each, in order.
void put_f64s(BinaryOut& out, std::span<const double> v);
/// Blocks of 4-byte integers or reals, in order.
void put_i32s(BinaryOut& out, std::span<const std::int32_t> v);
void put_f32s(BinaryOut& out, std::span<const float> v);
/// Exactly len characters: s cut to len or padded with blanks.
void put_text(BinaryOut& out, std::string_view s, std::size_t len);

class BinaryIn {
 public:
  /// Opens path for reading; check is_open().
  explicit BinaryIn(const std::string& path);
  /// Reads from the given bytes (tests).
  static BinaryIn from_bytes(std::string bytes);

  bool is_open() const { return open_; }
  std::int64_t size() const { return size_; }
  std::int64_t pos() const { return pos_; }
  std::int64_t remaining() const { return size_ - pos_; }
  /// False when fewer than n bytes are left or the read fails.
  bool get_bytes(void* data, std::size_t n);
  /// Moves n >= 0 bytes on without reading them; false past the end.
  bool skip(std::int64_t n);
  /// Moves to byte offset p (0 <= p <= size()).
  bool seek(std::int64_t p);

 private:
  BinaryIn() = default;
  std::ifstream file_;
  std::string mem_;
  bool in_memory_ = false;
  bool open_ = false;
  std::int64_t size_ = 0;
  std::int64_t pos_ = 0;
};

/// Uninitialised storage for the large buffers of binary files, in huge pages where the
/// system offers them: arrays of hundreds of megabytes touched page by page cost more
/// than the file transfer itself.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using BigArray = std::unique_ptr<T[], FreeDeleter>;
/// An array of n values of a trivially copyable T, not initialised; throws std::bad_alloc.
void* big_array_bytes(std::size_t bytes);
template <typename T>
BigArray<T> big_array(std::size_t n) {
  return BigArray<T>(static_cast<T*>(big_array_bytes(n * sizeof(T))));
}

/// Text written with << into a BinaryOut: a text file filled through the descriptor of an
/// OutputFile (core/output_file.hpp), which puts every output file on disk.
class BinaryOutBuf : public std::streambuf {
 public:
  explicit BinaryOutBuf(BinaryOut& bin) : bin_(bin) {}

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

 private:
  BinaryOut& bin_;
};

bool get_i32(BinaryIn& in, std::int32_t& v);
bool get_f64(BinaryIn& in, double& v);
/// Fills v with v.size() consecutive 8-byte reals.
bool get_f64s(BinaryIn& in, std::span<double> v);
/// Exactly len characters into s.
bool get_text(BinaryIn& in, std::string& s, std::size_t len);

}  // namespace dorun
