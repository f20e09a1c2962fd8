// SPDX-License-Identifier: GPL-2.0-or-later
// Test helper: the built mcrig program run as a process, standard input
// empty, what it printed and its exit status taken.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim/testing/bench_files.h"

extern char** environ;

namespace rigtest {

struct RigRun {
  int status = -1;  // exit status, -1 when it did not exit
  std::string out, err;
};

inline const char* const kMcrig = MC_BIN_DIR "/mcrig";

// Starts mcrig with the arguments, standard input empty, standard output
// and error on the given descriptors; its process id, or -1.
inline pid_t start_mcrig(const std::vector<std::string>& args, int out, int err) {
  std::vector<std::string> argv_s = {kMcrig};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out, 1);
  posix_spawn_file_actions_adddup2(&fa, err, 2);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Its exit status, -1 when it did not exit.
inline int wait_for(pid_t pid) {
  int st = 0;
  if (pid < 0 || ::waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Runs mcrig with the arguments, standard input empty.
inline RigRun mcrig(const std::vector<std::string>& args) {
  benchfiles::TempDir io;
  const std::string out = io / "out", err = io / "err";
  const int fo = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int fe = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  RigRun r;
  r.status = wait_for(start_mcrig(args, fo, fe));
  ::close(fo);
  ::close(fe);
  r.out = benchfiles::read_text(out);
  r.err = benchfiles::read_text(err);
  return r;
}

}  // namespace rigtest
