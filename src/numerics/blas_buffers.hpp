// SPDX-License-Identifier: GPL-2.0-or-later
// The BLAS library's work buffers, mapped at the start of a run whose address space is
// limited, while there is room for them.
#pragma once

namespace dorun {

/// Makes every thread of the team call a BLAS routine at once, so that the library maps
/// the work buffer of each now. It maps them on first use otherwise, and a mapping that
/// fails there (the address space filled by the run's own data) is retried for ever
/// inside the library: mapped first, a later allocation of the run fails instead, and
/// the command that made it is abandoned with a message.
void map_blas_buffers();

}  // namespace dorun
