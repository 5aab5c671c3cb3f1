// SPDX-License-Identifier: GPL-2.0-or-later
// Little-endian binary streams: buffered output to a descriptor or memory, bounded input.
#include "core/binary_io.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <new>

#include "core/io_helpers.hpp"

namespace dorun {
namespace {

constexpr bool kLittle = std::endian::native == std::endian::little;

template <typename T>
T swap_bytes(T v) {
  unsigned char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  std::reverse(b, b + sizeof(T));
  std::memcpy(&v, b, sizeof(T));
  return v;
}

template <typename T>
void put_value(BinaryOut& out, T v) {
  if constexpr (!kLittle) v = swap_bytes(v);
  out.put_bytes(&v, sizeof(T));
}

template <typename T>
bool get_value(BinaryIn& in, T& v) {
  if (!in.get_bytes(&v, sizeof(T))) return false;
  if constexpr (!kLittle) v = swap_bytes(v);
  return true;
}

}  // namespace

bool BinaryOut::write_fd(const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd_, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return ok_ = false;
    data += w;
    n -= std::size_t(w);
  }
  return true;
}

void BinaryOut::put_bytes(const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  if (fd_ < 0) {
    mem_.append(p, n);
    return;
  }
  if (!ok_) return;
  if (buf_.size() + n <= kBufferBytes) {
    buf_.append(p, n);
    return;
  }
  // Large blocks go straight to the descriptor after what is pending.
  if (!flush()) return;
  if (n >= kBufferBytes)
    write_fd(p, n);
  else
    buf_.append(p, n);
}

bool BinaryOut::flush() {
  if (fd_ >= 0 && ok_ && !buf_.empty()) write_fd(buf_.data(), buf_.size());
  buf_.clear();
  return ok_;
}

void put_i32(BinaryOut& out, std::int32_t v) {
  put_value(out, v);
}

void put_f32(BinaryOut& out, float v) {
  put_value(out, v);
}

void put_f64(BinaryOut& out, double v) {
  put_value(out, v);
}

namespace {
template <typename T>
void put_values(BinaryOut& out, std::span<const T> v) {
  if constexpr (kLittle) {
    out.put_bytes(v.data(), v.size() * sizeof(T));
  } else {
    for (T x : v) put_value(out, x);
  }
}
}  // namespace

void put_f64s(BinaryOut& out, std::span<const double> v) {
  put_values(out, v);
}

void put_i32s(BinaryOut& out, std::span<const std::int32_t> v) {
  put_values(out, v);
}

void put_f32s(BinaryOut& out, std::span<const float> v) {
  put_values(out, v);
}

void put_text(BinaryOut& out, std::string_view s, std::size_t len) {
  std::string t(s.substr(0, std::min(len, s.size())));
  t.resize(len, ' ');
  out.put_bytes(t.data(), t.size());
}

BinaryIn::BinaryIn(const std::string& path) {
  if (!is_regular_file_path(path)) return;  // a directory reports a size of 2^63 - 1
  errno = 0;
  file_.open(path, std::ios::binary);
  // The stream opens its file through the C library, which reports the storage it could not
  // take for it as a file that did not open: that is memory running out, not a missing file.
  if (!file_.is_open() && errno == ENOMEM) throw std::bad_alloc();
  if (!file_.is_open()) return;
  file_.seekg(0, std::ios::end);
  const std::streamoff end = file_.tellg();
  file_.seekg(0, std::ios::beg);
  if (end < 0 || !file_) return;  // a directory or an unreadable file
  size_ = end;
  open_ = true;
}

BinaryIn BinaryIn::from_bytes(std::string bytes) {
  BinaryIn in;
  in.mem_ = std::move(bytes);
  in.in_memory_ = true;
  in.open_ = true;
  in.size_ = std::int64_t(in.mem_.size());
  return in;
}

bool BinaryIn::get_bytes(void* data, std::size_t n) {
  if (!open_ || std::int64_t(n) > remaining()) return false;
  if (in_memory_) {
    std::memcpy(data, mem_.data() + pos_, n);
  } else {
    file_.read(static_cast<char*>(data), std::streamsize(n));
    if (file_.gcount() != std::streamsize(n)) {
      file_.clear();
      return false;
    }
  }
  pos_ += std::int64_t(n);
  return true;
}

bool BinaryIn::skip(std::int64_t n) {
  return n >= 0 && n <= remaining() && seek(pos_ + n);
}

bool BinaryIn::seek(std::int64_t p) {
  if (!open_ || p < 0 || p > size_) return false;
  if (!in_memory_) {
    file_.clear();
    file_.seekg(p, std::ios::beg);
    if (!file_) return false;
  }
  pos_ = p;
  return true;
}

bool get_i32(BinaryIn& in, std::int32_t& v) {
  return get_value(in, v);
}

bool get_f64(BinaryIn& in, double& v) {
  return get_value(in, v);
}

bool get_f64s(BinaryIn& in, std::span<double> v) {
  if (!in.get_bytes(v.data(), v.size() * sizeof(double))) return false;
  if constexpr (!kLittle)
    for (double& x : v) x = swap_bytes(x);
  return true;
}

bool get_text(BinaryIn& in, std::string& s, std::size_t len) {
  s.assign(len, ' ');
  return in.get_bytes(s.data(), len);
}

void* big_array_bytes(std::size_t bytes) {
  constexpr std::size_t kHuge = std::size_t(2) << 20;
  const std::size_t size = (std::max<std::size_t>(bytes, 1) + kHuge - 1) / kHuge * kHuge;
  void* p = std::aligned_alloc(kHuge, size);
  if (!p) throw std::bad_alloc();
  ::madvise(p, size, MADV_HUGEPAGE);  // only advice: without huge pages the array still works
  return p;
}

BinaryOutBuf::int_type BinaryOutBuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  bin_.put_bytes(&ch, 1);
  return bin_.ok() ? c : traits_type::eof();
}

std::streamsize BinaryOutBuf::xsputn(const char* s, std::streamsize n) {
  bin_.put_bytes(s, std::size_t(n));
  return bin_.ok() ? n : 0;
}

}  // namespace dorun
