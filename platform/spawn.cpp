// SPDX-License-Identifier: GPL-2.0-or-later
// Program start over posix_spawn.
#include "platform/spawn.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/break.h"

extern char** environ;

namespace mc {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Where a start of name would go: the first executable regular file in
// the search order; failing that, the first regular file of that name
// that cannot be executed (its start fails rather than "does not exist").
struct Located {
  std::string path;
  bool executable = false;
};

Located locate(std::string_view name) {
  Located found;
  if (name.empty()) return found;
  auto consider = [&](const std::string& path) {
    if (!is_regular_file(path)) return false;
    if (access(path.c_str(), X_OK) == 0) {
      found = {path, true};
      return true;
    }
    if (found.path.empty()) found.path = path;
    return false;
  };

  if (name.find('/') != std::string_view::npos) {
    consider(std::string(name));
    return found;
  }

  std::vector<std::string> dirs;
  if (std::string own = program_directory(); !own.empty()) dirs.push_back(own);
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    std::string_view rest(path);
    while (true) {
      const std::size_t colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      // Empty and relative entries name the current directory or lie
      // below it: they are never searched.
      if (!entry.empty() && entry.front() == '/') dirs.emplace_back(entry);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const std::string& dir : dirs) {
    std::string candidate = dir;
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    if (consider(candidate)) break;
  }
  return found;
}

}  // namespace

std::vector<std::string> split_command_tail(std::string_view tail) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && is_blank(tail[i])) ++i;
    const std::size_t start = i;
    while (i < tail.size() && !is_blank(tail[i])) ++i;
    if (i > start) words.emplace_back(tail.substr(start, i - start));
  }
  return words;
}

std::string program_directory() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  path.resize(slash);
  return path;
}

std::string find_program(std::string_view name) {
  Located found = locate(name);
  return found.executable ? found.path : std::string();
}

SpawnResult spawn_wait(std::string_view name, std::string_view tail) {
  const Located found = locate(name);
  if (found.path.empty()) return {SPAWN_NOT_FOUND, 0};
  if (!found.executable) return {SPAWN_FAILED, 0};

  // argv[0] is the program's own name as the caller gave it.
  std::vector<std::string> args = split_command_tail(tail);
  args.insert(args.begin(), std::string(name));
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The child starts with no signal blocked and the break signals at
  // their defaults, whatever the parent holds at the moment.
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return {SPAWN_FAILED, 0};
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) sigaddset(&defaults, s);
  add_break_signals(defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, found.path.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return {SPAWN_FAILED, 0};

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {SPAWN_OS_ERROR, 0};
  }
  if (WIFEXITED(status)) return {WEXITSTATUS(status), 0};
  if (WIFSIGNALED(status)) return {SPAWN_OS_ERROR, WTERMSIG(status)};
  return {SPAWN_OS_ERROR, 0};
}

}  // namespace mc
