// SPDX-License-Identifier: GPL-2.0-or-later
// DOS drives and names on the host: C: is the host root (or MCDRIVE_C),
// other letters exist only through MCDRIVE_<letter>; the current directory
// is the host's. Full DOS names map back to host paths component by
// component, each looked up without regard to case.
#pragma once

#include <string>

namespace mc::dos {

// Host directory of a drive letter (either case), or "" when the drive
// does not exist.
std::string drive_root(char letter);

// The current drive (always C) and its current directory as a DOS path with
// leading and trailing backslash ("\" at the root), in capitals: the host's
// current directory below C's root, or the root when it lies outside.
struct Location {
  char drive = 'C';
  std::string dir = "\\";
};
Location current_location();

// Current directory of a drive: the host's for the current drive, the root
// for any other.
std::string current_dir(char drive);

// Host path of a full DOS name ("C:\DIR\NAME.EXT"). Directory components
// must exist (found case-insensitively; "." and ".." never leave the drive
// root); the last component is the existing entry of that name, or the
// name as given for a new file, a lone final dot dropped. Returns 0, -138
// (no such drive), -139 (a directory does not exist) or -146 (no
// descriptor or memory left to look a directory through).
int host_path(const std::string& dos_name, std::string& host);

// The host path to hand the system for host: relative to the current
// directory when host lies below it and is too long for the system as a
// whole (a current directory near the host's longest path leaves no room
// for the name behind it, where the name alone still works); else host.
std::string system_path(const std::string& host);

}  // namespace mc::dos
