// SPDX-License-Identifier: GPL-2.0-or-later
#include "output/open_side_record.hpp"

#include <cmath>
#include <string>

#include "core/binary_io.hpp"

namespace dorun {

void put_open_side_record(BinaryOut& out, std::span<const OpenSideRecordEntry> entries) {
  if (entries.empty()) return;
  put_text(out, kOpenSideRecordMagic, kOpenSideRecordMagic.size());
  put_i32(out, std::int32_t(entries.size()));
  for (const OpenSideRecordEntry& e : entries) {
    put_i32(out, e.field);
    put_i32(out, e.count.order);
    put_f64(out, e.count.dt);
    put_f64(out, e.count.rkv);
    put_f64(out, double(e.count.steps));
    put_i32(out, e.count.watch.unstable ? 1 : 0);
    put_i32(out, e.count.watch.growing);
    put_f64(out, e.count.watch.d);
    put_f64(out, e.count.watch.last);
    put_f64(out, e.count.watch.lambda);
  }
}

OpenSideRecordRead read_open_side_record(BinaryIn& in) {
  OpenSideRecordRead r;
  const std::int64_t left = in.remaining();
  if (left == 0) return r;
  r.damaged = true;
  std::string magic;
  std::int32_t n = 0;
  if (left < open_side_record_bytes(0) || !get_text(in, magic, kOpenSideRecordMagic.size()) ||
      magic != kOpenSideRecordMagic || !get_i32(in, n) || n < 1 || n > kOpenSideRecordMost ||
      left != open_side_record_bytes(n))
    return r;
  std::vector<OpenSideRecordEntry> entries(static_cast<std::size_t>(n));
  for (OpenSideRecordEntry& e : entries) {
    std::int32_t field = 0, order = 0, unstable = 0, growing = 0;
    double dt = 0.0, rkv = 0.0, steps = 0.0, d = 0.0, last = 0.0, lambda = 0.0;
    if (!get_i32(in, field) || !get_i32(in, order) || !get_f64(in, dt) || !get_f64(in, rkv) ||
        !get_f64(in, steps) || !get_i32(in, unstable) || !get_i32(in, growing) || !get_f64(in, d) ||
        !get_f64(in, last) || !get_f64(in, lambda))
      return r;
    // Counts a run could have made: a step order of the scheme, a positive time step and
    // viscosity, a whole, non-negative number of steps, and finite signs of W.
    if (field < -1 || order < 1 || order > 3 || !(std::isfinite(dt) && dt > 0.0) ||
        !(std::isfinite(rkv) && rkv > 0.0) || !(steps >= 0.0 && steps <= 9.0e15) ||
        std::floor(steps) != steps || (unstable != 0 && unstable != 1) || growing < 0 ||
        !(std::isfinite(d) && d >= 0.0) || !(std::isfinite(last) && last >= 0.0) ||
        !std::isfinite(lambda))
      return r;
    e.field = field;
    e.count.order = order;
    e.count.dt = dt;
    e.count.rkv = rkv;
    e.count.steps = long(steps);
    e.count.watch = {unstable == 1, growing, d, last, lambda};
  }
  r.entries = std::move(entries);
  r.damaged = false;
  return r;
}

}  // namespace dorun
