// SPDX-License-Identifier: GPL-2.0-or-later
// A reserve for the OpenMP runtime's own allocations (app/runtime_reserve.cpp).
#pragma once

namespace dorun {

/// Takes the reserve that the runtime's allocations fall back on. Only the program calls it
/// (where it links the runtime's archive with its allocations renamed to the program's).
void keep_runtime_reserve() noexcept;

/// Takes the reserve again if an allocation has released it since; when that fails too,
/// nothing happens (the next call tries again). Nothing before keep_runtime_reserve().
void renew_runtime_reserve() noexcept;

/// Whether the program's own allocations took the reserve since the last call: under an
/// address-space or data-segment limit an allocation the C library refuses takes it.
bool take_runtime_reserve_lent() noexcept;

/// Whether the reserve is held now.
bool runtime_reserve_held() noexcept;

}  // namespace dorun
