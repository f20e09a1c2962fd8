// SPDX-License-Identifier: GPL-2.0-or-later
// DOS drives and names on the host.
#include "platform/dos_drive.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/dos_file.h"

namespace mc::dos {

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string canonical(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string out = real;
  std::free(real);
  return out;
}

// The host's current directory, however long; "" when it has none.
std::string host_cwd() {
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return {};
  std::string out = cwd;
  std::free(cwd);
  return out;
}

// Said once per program: files named without a path do not go where the
// user stands, but to the root of drive C.
void tell_outside(const std::string& cwd, const std::string& root) {
  static bool told = false;
  if (told) return;
  told = true;
  std::fprintf(stderr,
               "%s: the current directory %s is outside drive C: (MCDRIVE_C=%s); files named "
               "without a path are in %s\n",
               program_invocation_short_name, cwd.c_str(), root.c_str(), root.c_str());
}

std::string join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The entry of dir named like name: the exact spelling when it exists,
// else the first (in byte order) that differs only in case; "" when none.
// A directory that cannot be read for want of a descriptor or of memory
// leaves error set (a runtime code), not an entry that is not there.
std::string find_entry(const std::string& dir, const std::string& name, int& error) {
  struct stat st {};
  if (::lstat(join(dir, name).c_str(), &st) == 0) return name;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    if (errno == EMFILE || errno == ENFILE || errno == ENOMEM) error = map_errno(errno, E_OS);
    return {};
  }
  std::string best;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view entry = e->d_name;
    if (same_name(entry, name) && (best.empty() || entry < best)) best = entry;
  }
  ::closedir(d);
  return best;
}

}  // namespace

std::string drive_root(char letter) {
  const char l = upper(letter);
  if (l < 'A' || l > 'Z') return {};
  std::string var = "MCDRIVE_";
  var += l;
  const char* env = std::getenv(var.c_str());
  if (env != nullptr && env[0] != '\0') return env;
  if (l == 'C') return "/";
  return {};
}

Location current_location() {
  Location loc;
  const std::string cwd = host_cwd();
  if (cwd.empty()) return loc;
  const std::string root = canonical(drive_root('C'));
  if (root.empty()) return loc;
  std::string rest;
  if (root == "/") {
    rest = cwd.substr(1);
  } else if (cwd.size() > root.size() && cwd.compare(0, root.size(), root) == 0 &&
             cwd[root.size()] == '/') {
    rest = cwd.substr(root.size() + 1);
  } else if (cwd != root) {
    tell_outside(cwd, root);
    return loc;  // outside the drive: its root
  } else {
    return loc;
  }
  for (char c : rest) loc.dir += c == '/' ? '\\' : upper(c);
  if (loc.dir.back() != '\\') loc.dir += '\\';
  return loc;
}

std::string current_dir(char drive) {
  const Location loc = current_location();
  if (upper(drive) == loc.drive) return loc.dir;
  return "\\";
}

int host_path(const std::string& dos_name, std::string& host) {
  if (dos_name.size() < 2 || dos_name[1] != ':') return E_NODEV;
  const std::string root = drive_root(dos_name[0]);
  if (root.empty() || !is_dir(root)) return E_NODEV;

  // Components after the drive; empty ones (doubled backslashes) are none.
  std::vector<std::string> parts;
  std::string part;
  for (std::size_t i = 2; i <= dos_name.size(); ++i) {
    const char c = i < dos_name.size() ? dos_name[i] : '\\';
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  const bool dir_only = !dos_name.empty() && (dos_name.back() == '\\' || dos_name.back() == '/');
  std::string last;
  if (!dir_only && !parts.empty()) {
    last = parts.back();
    parts.pop_back();
  }

  std::vector<std::string> found;  // host names below the root
  for (const std::string& p : parts) {
    if (p == ".") continue;
    if (p == "..") {
      if (!found.empty()) found.pop_back();
      continue;
    }
    std::string dir = root;
    for (const std::string& f : found) dir = join(dir, f);
    int error = 0;
    const std::string entry = find_entry(dir, p, error);
    if (error != 0) return error;
    if (entry.empty() || !is_dir(join(dir, entry))) return E_NODIR;
    found.push_back(entry);
  }
  std::string dir = root;
  for (const std::string& f : found) dir = join(dir, f);
  if (last.empty() || last == "." || last == "..") {
    if (last == "..") {
      if (!found.empty()) found.pop_back();
      dir = root;
      for (const std::string& f : found) dir = join(dir, f);
    }
    host = dir;
    return 0;
  }
  // "NAME." is the file NAME: a lone dot stands for no extension.
  if (last.size() > 1 && last.back() == '.' && last.find('.') == last.size() - 1) last.pop_back();
  int error = 0;
  const std::string entry = find_entry(dir, last, error);
  if (error != 0) return error;
  host = join(dir, entry.empty() ? last : entry);
  return 0;
}

std::string system_path(const std::string& host) {
  if (host.size() < PATH_MAX) return host;
  const std::string cwd = host_cwd();
  if (cwd.empty() || cwd == "/") return host;
  if (host.size() > cwd.size() + 1 && host.compare(0, cwd.size(), cwd) == 0 &&
      host[cwd.size()] == '/') {
    return host.substr(cwd.size() + 1);
  }
  return host;
}

}  // namespace mc::dos
