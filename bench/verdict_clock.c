/* Preloaded into a quillon run by bench_procedures.sh: notes the processor
 * time of the last write to standard output or standard error (the verdict,
 * the model, the closing line) and reports it, with the processor time at the
 * end of the process, as "verdict_clock LAST END" on descriptor 2. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

static double last_write = -1.0;

static double cpu_now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static ssize_t real_write(int fd, const void* buf, size_t n) {
  static ssize_t (*real)(int, const void*, size_t) = 0;
  if (!real) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  return real(fd, buf, n);
}

/* The program writes through stdio, whose own writes do not pass through
 * an interposed write: fwrite is watched instead (the final flush of an
 * empty buffer writes nothing). */
size_t fwrite(const void* p, size_t size, size_t n, FILE* f) {
  static size_t (*real)(const void*, size_t, size_t, FILE*) = 0;
  if (!real) real = (size_t(*)(const void*, size_t, size_t, FILE*))dlsym(RTLD_NEXT, "fwrite");
  size_t r = real(p, size, n, f);
  if (f == stdout || f == stderr) last_write = cpu_now();
  return r;
}


__attribute__((destructor)) static void report(void) {
  char line[96];
  int k = snprintf(line, sizeof line, "\nverdict_clock %.3f %.3f\n", last_write, cpu_now());
  if (k > 0) real_write(2, line, (size_t)k);
}
