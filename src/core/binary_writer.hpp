// Little-endian byte-stream output, field by field: every binary file the program writes
// goes through these, never through a dump of a struct, so the files are the same on any
// host.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

namespace dorun {

namespace detail {
template <class U>
void put_le(std::ostream& out, U bits) {
  char b[sizeof(U)];
  for (std::size_t i = 0; i < sizeof(U); ++i) b[i] = static_cast<char>((bits >> (8 * i)) & 0xFFu);
  out.write(b, sizeof(U));
}
}  // namespace detail

/// One 4-byte two's-complement integer.
inline void put_i32(std::ostream& out, std::int32_t v) {
  detail::put_le(out, std::bit_cast<std::uint32_t>(v));
}
/// One 4-byte IEEE real.
inline void put_f32(std::ostream& out, float v) {
  detail::put_le(out, std::bit_cast<std::uint32_t>(v));
}
/// One 8-byte IEEE real.
inline void put_f64(std::ostream& out, double v) {
  detail::put_le(out, std::bit_cast<std::uint64_t>(v));
}
/// Text in a fixed field of len bytes: cut, or padded with blanks.
inline void put_text(std::ostream& out, std::string_view s, std::size_t len) {
  const std::size_t n = s.size() < len ? s.size() : len;
  out.write(s.data(), static_cast<std::streamsize>(n));
  for (std::size_t i = n; i < len; ++i) out.put(' ');
}

/// A whole array of 4-byte values (integers or reals) in one write: a straight copy on a
/// little-endian host, byte-swapped through a buffer otherwise.
template <class T>
requires(sizeof(T) == 4) void put_block32(std::ostream& out, std::span<const T> v) {
  if constexpr (std::endian::native == std::endian::little) {
    out.write(reinterpret_cast<const char*>(v.data()),
              static_cast<std::streamsize>(v.size() * sizeof(T)));
  } else {
    std::vector<char> buf(v.size() * 4);
    for (std::size_t i = 0; i < v.size(); ++i) {
      const auto bits = std::bit_cast<std::uint32_t>(v[i]);
      for (int k = 0; k < 4; ++k) buf[4 * i + k] = static_cast<char>((bits >> (8 * k)) & 0xFFu);
    }
    out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
  }
}

}  // namespace dorun
