// SPDX-License-Identifier: GPL-2.0-or-later
/* Prints the private writable bytes (VmData) the process holds once the BLAS library has
   started. The library maps a work buffer for each thread of its own when it starts: the
   build runs this twice, on one thread and on two, against the library it links, and takes
   the difference for the size of one buffer (CMakeLists.txt). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int openblas_get_num_threads(void);

int main(void) {
  FILE* f = fopen("/proc/self/status", "r");
  char line[256];
  long kb = -1;
  if (f == NULL || openblas_get_num_threads() < 1) return 1;
  while (fgets(line, sizeof line, f) != NULL)
    if (strncmp(line, "VmData:", 7) == 0) kb = atol(line + 7);
  fclose(f);
  if (kb < 0) return 1;
  printf("%ld", kb * 1024);
  return 0;
}
