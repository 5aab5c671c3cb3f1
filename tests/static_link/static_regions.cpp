// SPDX-License-Identifier: GPL-2.0-or-later
// A program linked wholly statically (the C library and the OpenMP runtime from their
// archives) with the one-thread regions of app/one_thread_regions.cpp, wrapped in as the
// program wraps them: the build links it (a definition of the runtime's entry would clash
// with the archive's), and a test runs it. Prints what a region of one thread and a
// region of two see: their level and team size.
#include <omp.h>

#include <cstdio>

int main() {
  int one_level = -1, one_size = 0, team_size = 0;
#pragma omp parallel num_threads(1)
  {
    one_level = omp_get_level();
    one_size = omp_get_num_threads();
  }
#pragma omp parallel num_threads(2)
  {
#pragma omp single
    team_size = omp_get_num_threads();
  }
  std::printf("one thread: level %d, size %d; team: size %d\n", one_level, one_size, team_size);
  return 0;
}
