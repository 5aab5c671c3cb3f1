// SPDX-License-Identifier: GPL-2.0-or-later
// The program steers its libraries through their settings and at link time: its dynamic
// symbol table defines nothing of the C library or of the OpenMP runtime (a definition
// there would answer for every library in the process), and, where it links the runtime
// from the runtime's archive, it leaves none of the runtime's entries to a shared one.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "openmp_runtime.hpp"

namespace {

// One line of `nm -D`: the symbol's type letter and its name, with its version if any.
struct Symbol {
  char type;
  std::string name;     // without the version
  std::string version;  // after '@', or empty
};

std::vector<Symbol> dynamic_symbols(const std::string& file, const std::string& which) {
  std::vector<Symbol> out;
  FILE* p = popen(("nm -D " + which + " '" + file + "' 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char line[1024];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    std::string l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == ' ')) l.pop_back();
    // "address type name" or, undefined, "type name" after blanks.
    const std::size_t name_at = l.find_last_of(' ');
    if (name_at == std::string::npos || name_at < 1) continue;
    Symbol s{l[name_at - 1], l.substr(name_at + 1), ""};
    if (const std::size_t at = s.name.find('@'); at != std::string::npos) {
      s.version = s.name.substr(at + 1);
      s.name.erase(at);
    }
    out.push_back(s);
  }
  pclose(p);
  return out;
}

// The file of the shared object that defines `address` in this process.
std::string object_of(const void* address) {
  Dl_info info{};
  return dladdr(address, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "";
}

std::set<std::string> defined_names(const std::string& library) {
  std::set<std::string> names;
  for (const Symbol& s : dynamic_symbols(library, "--defined-only")) names.insert(s.name);
  return names;
}

TEST(ProgramSymbols, NothingOfTheCLibraryOrTheOpenMPRuntimeIsDefined) {
  // This test binary takes both as shared libraries: their own symbol tables.
  const std::string libc = object_of(reinterpret_cast<const void*>(&std::getenv));
  // GCC's runtime (libgomp) or LLVM's (libomp, a clang build), which answers for GCC's
  // entries too.
  const std::string omp = object_of(reinterpret_cast<const void*>(&omp_get_max_threads));
  ASSERT_NE(libc.find("libc.so"), std::string::npos) << libc;
  ASSERT_TRUE(omp.find("libgomp.so") != std::string::npos ||
              omp.find("libomp.so") != std::string::npos)
      << omp;
  const std::set<std::string> c_names = defined_names(libc), omp_names = defined_names(omp);
  ASSERT_TRUE(c_names.count("getenv") && c_names.count("secure_getenv")) << libc;
  ASSERT_TRUE(omp_names.count("GOMP_parallel") && omp_names.count("omp_get_max_threads")) << omp;
  const std::vector<Symbol> defined = dynamic_symbols(DORUN_BINARY, "--defined-only");
  for (const Symbol& s : defined) {
    const bool of_libc = c_names.count(s.name) > 0, of_omp = omp_names.count(s.name) > 0;
    if (!of_libc && !of_omp) continue;
    // A library's data object that the link copied into the program (a copy relocation)
    // is listed under the library's own version: the library's variable, not a definition.
    const bool copied =
        of_libc && !s.version.empty() && std::string("BDV").find(s.type) != std::string::npos;
    EXPECT_TRUE(copied) << "the program defines " << s.name << (of_libc ? " (C library)" : "")
                        << (of_omp ? " (OpenMP runtime)" : "");
  }
}

#if defined(DORUN_PROGRAM_RUNTIME_ARCHIVE)
// The program links the runtime from its archive: no entry of it is left undefined for a
// shared runtime to answer, and the region entry is the program's wrapped one.
TEST(ProgramSymbols, TheOpenMPRuntimeIsLinkedIntoTheProgram) {
  const std::vector<Symbol> undefined = dynamic_symbols(DORUN_BINARY, "--undefined-only");
  ASSERT_FALSE(undefined.empty());
  for (const Symbol& s : undefined) {
    EXPECT_NE(s.name.rfind("GOMP_", 0), 0u) << s.name;
    EXPECT_NE(s.name.rfind("omp_", 0), 0u) << s.name;
  }
}
#endif

// The session is kept when the runtime runs out of memory inside a command. A build with
// GCC does it by copies of two archives made at configure time (CMakeLists.txt): the
// runtime's, whose allocations fall back on the program's reserve, and CHOLMOD's, whose
// regions inside a team run as calls (the runtime would make a team for each). A build with
// clang links LLVM's shared runtime, which has no archive to copy: there the program calls
// none of the runtime's entries that take storage after start-up (no worksharing loop: its
// loops share by thread number, core/thread_sharing.hpp; no critical section), and
// links the same copy of CHOLMOD's archive (LLVM's runtime takes storage for every region
// it serialises).
// Configure makes a copy only while the archive's references are those it was written for;
// when it cannot, it warns, naming what is lost, and this test fails. The sanitizer build
// links the shared libraries (configure says so).
TEST(ProgramSymbols, TheRuntimeProtectionsAreLinkedIn) {
#if defined(DORUN_SANITIZE_BUILD)
  GTEST_SKIP() << "the sanitizer build links the shared libraries";
#else
#if !defined(DORUN_PROGRAM_RUNTIME_RESERVE)
  if (dorun::testing::kGnuOpenMP)
    ADD_FAILURE() << "the program links no copy of the runtime's archive with its allocations "
                     "falling back on a reserve: a failed allocation of the runtime's ends it";
#endif
#if !defined(DORUN_PROGRAM_LEAF_CHOLMOD)
  ADD_FAILURE() << "the program links no copy of CHOLMOD's archive with its regions run as "
                   "calls inside a team: the runtime makes a team for each, and ends the "
                   "program when that allocation fails";
#endif
  if (dorun::testing::kGnuOpenMP) return;
  // The runtime's entries the compiler calls (the omp_ functions are the program's own
  // queries and settings): a region's start, its thread count, a barrier, the thread's
  // number, and the GNU region entry CHOLMOD's archive calls. The commands take no storage
  // through them (RuntimeAllocations counts it); another entry (a worksharing loop's start,
  // a critical section, a single, a reduction) may, and ends the program when it cannot.
  const std::set<std::string> allowed = {"__kmpc_fork_call", "__kmpc_push_num_threads",
                                         "__kmpc_barrier", "__kmpc_global_thread_num",
                                         "GOMP_parallel"};
  std::set<std::string> imported;
  for (const Symbol& s : dynamic_symbols(DORUN_BINARY, "--undefined-only"))
    if (s.name.rfind("__kmp", 0) == 0 || s.name.rfind("GOMP_", 0) == 0) {
      imported.insert(s.name);
      EXPECT_TRUE(allowed.count(s.name))
          << "the program calls " << s.name
          << " of the runtime, which may take storage from the heap and end the program when "
             "it cannot";
    }
  EXPECT_TRUE(imported.count("__kmpc_fork_call")) << "no region entry read from the program";
#endif
}

#if defined(DORUN_STATIC_REGIONS)
// The one-thread regions link wholly statically, the runtime's archive with them, and a
// region of one thread runs as a call there too while a team of two is the runtime's.
TEST(ProgramSymbols, TheRegionsLinkStatically) {
  EXPECT_TRUE(dynamic_symbols(DORUN_STATIC_REGIONS, "").empty()) << "dynamically linked";
  FILE* p = popen("env -u OMP_THREAD_LIMIT -u OMP_DYNAMIC '" DORUN_STATIC_REGIONS "'", "r");
  ASSERT_NE(p, nullptr);
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, p) != nullptr;
  EXPECT_EQ(pclose(p), 0);
  ASSERT_TRUE(read);
  EXPECT_EQ(std::string(line), "one thread: level 0, size 1; team: size 2\n");
}
#endif

}  // namespace
