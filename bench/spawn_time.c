/* Wall time of starting a program and waiting for its end, measured from a
 * small C program so that the figure holds no interpreter's own start-up.
 *
 *   spawn_time RUNS PROGRAM [ARG...]
 *
 * Runs the program RUNS times, one after the other, with standard input,
 * output and error on /dev/null and the environment and directory of this
 * process, and prints each run's time in nanoseconds on a line of its own.
 * Exits 1 when a run does not end with status 0. */

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

extern char **environ;

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: spawn_time RUNS PROGRAM [ARG...]\n");
    return 2;
  }
  int runs = atoi(argv[1]);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  for (int i = 0; i < runs; ++i) {
    long long started = now_ns();
    pid_t pid;
    /* posix_spawn gives its error as the result; errno is not set. */
    int failure = posix_spawn(&pid, argv[2], &files, NULL, argv + 2, environ);
    if (failure != 0) {
      fprintf(stderr, "%s: %s\n", argv[2], strerror(failure));
      return 1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) {
      perror("waitpid");
      return 1;
    }
    long long elapsed = now_ns() - started;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      fprintf(stderr, "%s ended with status %d\n", argv[2], status);
      return 1;
    }
    printf("%lld\n", elapsed);
  }
  return 0;
}
