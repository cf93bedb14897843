// vantor-peak-rss PROGRAM [ARGS...]: runs PROGRAM and writes its peak
// resident memory in KiB ("max_rss_kb N") on descriptor 3, then exits as
// PROGRAM did.
//
// Why a launcher of its own: a child's wait4 rusage counts the high-water
// mark of the memory it had before its exec. Spawned straight from a large
// process (a benchmark holding a gigabyte's worth of pages, or vfork'ed on
// its memory), that is the parent's peak, not the program's. Forked from this
// small process it carries at most the launcher's few pages, as
// /usr/bin/time does.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vantor-peak-rss PROGRAM [ARGS...]\n");
    return 2;
  }
  constexpr int report_fd = 3;
  // The program must not hold the report's descriptor open.
  fcntl(report_fd, F_SETFD, FD_CLOEXEC);
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("vantor-peak-rss: fork");
    return 127;
  }
  if (pid == 0) {
    execvp(argv[1], argv + 1);
    std::fprintf(stderr, "vantor-peak-rss: cannot run %s: ", argv[1]);
    std::perror(nullptr);
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) {
    std::perror("vantor-peak-rss: wait4");
    return 127;
  }
  dprintf(report_fd, "max_rss_kb %ld\n", usage.ru_maxrss);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
