// SPDX-License-Identifier: GPL-2.0-or-later
// Loading of the arb library at its first use.
#include "core/arb_library.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "core/console.hpp"

#ifndef DORUN_ARB_SONAME
#error "DORUN_ARB_SONAME names the arb library to load"
#endif

namespace dorun {

namespace {

// The first use may come from any thread of a parallel loop, where nothing can be
// undone: the run stops there, with the framed report of a fatal stop and its status.
[[noreturn]] void cannot_load() {
  const char* why = dlerror();
  write_lines(std::cout, std::string("\n     ***** ERROR! The arb library (") + DORUN_ARB_SONAME +
                             "), which evaluates the complete elliptic integrals and the "
                             "Bessel functions of a Womersley inflow, could not be loaded: " +
                             (why != nullptr ? why : "no reason given") + " *****\n" +
                             "     *****        Dorun terminating. *****\n\n");
  std::cout.flush();
  std::_Exit(1);
}

template <class F>
void bind(void* handle, F& entry, const char* name) {
  void* address = dlsym(handle, name);
  if (address == nullptr) cannot_load();
  entry = reinterpret_cast<F>(address);
}

ArbLibrary load() {
  // Local: the library's symbols are reached only through this table.
  void* handle = dlopen(DORUN_ARB_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) cannot_load();
  ArbLibrary lib{};
  bind(handle, lib.acb_clear, "acb_clear");
  bind(handle, lib.acb_mul, "acb_mul");
  bind(handle, lib.acb_rel_error_bits, "acb_rel_error_bits");
  bind(handle, lib.acb_elliptic_e, "acb_elliptic_e");
  bind(handle, lib.acb_elliptic_k, "acb_elliptic_k");
  bind(handle, lib.acb_hypgeom_bessel_i_scaled, "acb_hypgeom_bessel_i_scaled");
  bind(handle, lib.arb_set_d, "arb_set_d");
  bind(handle, lib.arb_set_si, "arb_set_si");
  bind(handle, lib.arb_zero, "arb_zero");
  bind(handle, lib.arf_get_d, "arf_get_d");
  return lib;
}

}  // namespace

const ArbLibrary& arb_library() {
  static const ArbLibrary lib = load();
  return lib;
}

}  // namespace dorun
