// SPDX-License-Identifier: GPL-2.0-or-later
// Symbolic links planted in shared directories. In a sticky directory that
// everyone may write to (/tmp), a link that neither the user nor the
// directory's owner made is someone else's choice of where the user's
// output goes; the kernel refuses to follow such links when
// fs.protected_symlinks is set, and our write paths refuse them always,
// wherever they stand in a path: a directory on the way as much as the
// file itself.
#pragma once

#include <string>

namespace mc {

// Whether walking path meets a symbolic link (in any of its components, the
// last one included, and in what the links it follows name) that the
// protected-links rule refuses to follow for this process. why then says
// which link, in words. A path that cannot be walked to its end (a missing
// directory) is not refused: opening it fails on its own.
bool refused_link(const std::string& path, std::string& why);

// Opens path as open(2) does (flags hold the access mode and O_CREAT,
// O_EXCL, O_TRUNC, O_APPEND as wanted), walking it one component at a time
// so that every link on the way is looked at before it is followed, and a
// refused one is not: -1 with errno EACCES and why set. With O_NOFOLLOW in
// flags the last component is never followed, whoever made it (ELOOP).
// Any other failure: -1 with errno set and why empty. Interrupted opens
// are not restarted here.
int open_unplanted(const std::string& path, int flags, unsigned mode, std::string& why);

}  // namespace mc
