// SPDX-License-Identifier: GPL-2.0-or-later
// The binary layout of Tecplot files, version 102: header (title, variable names, zone
// header), data section (value types, sharing words, value blocks) and the connectivity
// of a finite-element zone. Every word is little-endian; reals are 4 bytes.
#include <cstdint>
#include <utility>

#include "core/binary_io.hpp"
#include "core/io_helpers.hpp"
#include "output/tec_out.hpp"

namespace dorun {
namespace {

constexpr float kZoneMarker = 299.0f;
constexpr float kEndOfHeader = 357.0f;

// A text as one word per character code, then a 0 word; trailing blanks are not written.
void put_tec_text(BinaryOut& out, std::string_view s) {
  for (const char c : trim_right(s)) put_i32(out, static_cast<unsigned char>(c));
  put_i32(out, 0);
}

}  // namespace

int TecZone::corners() const {
  switch (zone_type) {
    case TecZoneType::kFeQuadrilateral:
      return 4;
    case TecZoneType::kFeBrick:
      return 8;
    default:
      return 0;
  }
}

void TecZone::set_coordinates(std::string zone_title, bool three_d, std::span<const float> x,
                              std::span<const float> y, std::span<const float> z) {
  title = std::move(zone_title);
  names = {"X", "Y"};
  values = {x, y};
  if (three_d) {
    names.push_back("Z");
    values.push_back(z);
  }
}

void write_tec_binary(BinaryOut& out, const TecZone& zone) {
  out.put_bytes("#!TDV102", 8);
  put_i32(out, 1);  // byte order
  put_tec_text(out, zone.title);
  put_i32(out, static_cast<std::int32_t>(zone.names.size()));
  for (const auto& name : zone.names) put_tec_text(out, name);

  put_f32(out, kZoneMarker);
  put_tec_text(out, "Data zone");
  put_i32(out, -1);  // zone colour left to the reader
  put_i32(out, static_cast<std::int32_t>(zone.zone_type));
  put_i32(out, 0);  // block packing
  put_i32(out, 0);  // no variable locations: all values at the points
  put_i32(out, 0);  // no user-defined face neighbours
  if (zone.zone_type == TecZoneType::kOrdered) {
    put_i32(out, static_cast<std::int32_t>(zone.npoints));
    put_i32(out, 1);
    put_i32(out, 1);
  } else {
    put_i32(out, static_cast<std::int32_t>(zone.npoints));
    put_i32(out, static_cast<std::int32_t>(zone.ncells));
    for (int k = 0; k < 3; ++k) put_i32(out, 0);  // cell dimensions, reserved
  }
  put_i32(out, 0);  // no auxiliary name and value pair
  put_f32(out, kEndOfHeader);

  put_f32(out, kZoneMarker);
  for (std::size_t v = 0; v < zone.names.size(); ++v) put_i32(out, 1);  // 4-byte reals
  put_i32(out, 0);                                                      // no shared variables
  put_i32(out, -1);                                                     // connectivity not shared
  for (const auto& block : zone.values)
    put_f32s(out, block.first(static_cast<std::size_t>(zone.npoints)));
  if (zone.corners() > 0)
    put_i32s(out, zone.connectivity.first(static_cast<std::size_t>(zone.ncells) *
                                          static_cast<std::size_t>(zone.corners())));
}

}  // namespace dorun
