// The OpenMP runtime's settings (thread_environment.hpp), handed to it without changing
// the environment. The runtime reads its settings with getenv while it loads, before
// main and before this program's own initialisation; this program's getenv, which the
// dynamic loader binds every library's calls to, answers for the two settings the program
// adds and reads the environment for every other name. The additions are worked out
// from the environment the process started with, by a pre-initialiser: the loader runs
// it before any library's initialisation. Only the program links this file (the tests
// run with the runtime's own defaults).
#include <cstdlib>
#include <cstring>

#include "app/thread_environment.hpp"

extern "C" char** environ;

namespace {

// Constant-initialised: ready before any initialisation runs.
dorun::ThreadSettings added;

// The value of variable `name` in the array env, read as glibc's getenv reads it.
char* find(char** env, const char* name) {
  if (env == nullptr || name == nullptr || *name == '\0') return nullptr;
  const std::size_t n = std::strlen(name);
  for (char** e = env; *e != nullptr; ++e)
    if (std::strncmp(*e, name, n) == 0 && (*e)[n] == '=') return *e + n + 1;
  return nullptr;
}

void settle(int, char**, char** envp) {
  added = dorun::thread_settings([envp](const char* name) { return find(envp, name); });
}

// Pre-initialisers run before every shared library's initialisation (the OpenMP
// runtime's reading of its settings among them), with the process's environment.
[[gnu::section(".preinit_array"), gnu::used]] void (*const settle_first)(int, char**,
                                                                         char**) = settle;

}  // namespace

extern "C" char* getenv(const char* name) noexcept {
  if (added.spin_count[0] != '\0' && std::strcmp(name, "GOMP_SPINCOUNT") == 0)
    return added.spin_count;
  if (added.thread_limit[0] != '\0' && std::strcmp(name, "OMP_THREAD_LIMIT") == 0)
    return added.thread_limit;
  return find(environ, name);
}
