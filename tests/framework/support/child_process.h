// Runs a piece of code in a forked child with its own standard output and error, for endings that
// must be compared byte for byte (terminate, abort).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace support {

struct Ending {
  std::string out;
  std::string err;
  int status = 0;
};

inline std::string Drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

// Runs `body` in a child; the child leaves with _exit(0) when `body` returns.
template <class Body>
Ending RunInChild(Body body) {
  std::fflush(nullptr);  // nothing buffered here may come out of the child
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    body();
    std::fflush(nullptr);
    _exit(0);
  }
  close(out[1]);
  close(err[1]);
  Ending ending;
  ending.err = Drain(err[0]);
  ending.out = Drain(out[0]);
  waitpid(pid, &ending.status, 0);
  return ending;
}

}  // namespace support
