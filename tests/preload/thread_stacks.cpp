// SPDX-License-Identifier: GPL-2.0-or-later
// Records the stack size of every thread the dorun program creates (preloaded with
// LD_PRELOAD): a line "<bytes>\n" for each, appended to the file DORUN_STACKS_FILE names.
// The OpenMP runtime linked into the program creates its threads through the C library's
// pthread_create, and so does the program's own trial of a team's threads. Nothing here
// allocates.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>

namespace {

using ThreadCreation = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
ThreadCreation next_thread_creation = nullptr;
const char* stacks_file = nullptr;

__attribute__((constructor)) void settings() {
  stacks_file = std::getenv("DORUN_STACKS_FILE");
  next_thread_creation = reinterpret_cast<ThreadCreation>(dlsym(RTLD_NEXT, "pthread_create"));
}

void record(std::size_t bytes) {
  if (stacks_file == nullptr) return;
  char digits[24], text[24];
  int k = 0, n = 0;
  do digits[k++] = char('0' + bytes % 10);
  while ((bytes /= 10) > 0);
  while (k > 0) text[n++] = digits[--k];
  text[n++] = '\n';
  const int fd = ::open(stacks_file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t w = ::write(fd, text, std::size_t(n));
  ::close(fd);
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
  std::size_t bytes = 0;
  pthread_attr_t fresh;
  if (attr != nullptr) {
    pthread_attr_getstacksize(attr, &bytes);
  } else if (pthread_attr_init(&fresh) == 0) {
    pthread_attr_getstacksize(&fresh, &bytes);
    pthread_attr_destroy(&fresh);
  }
  const int e = next_thread_creation(thread, attr, start, arg);
  if (e == 0) record(bytes);
  return e;
}
