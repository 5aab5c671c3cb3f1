// Program entry.
#include <cstdio>

#include "app/fatal.hpp"
#include "app/run.hpp"

int main() {
  try {
    dorun::Run run;
    (void)run;
    std::puts("Dorun");
    return 0;
  } catch (const dorun::Fatal&) {
    return 1;
  }
}
