// SPDX-License-Identifier: GPL-2.0-or-later
// Symbolic links planted in shared directories. In a sticky directory that
// everyone may write to (/tmp), a link that neither the user nor the
// directory's owner made is someone else's choice of where the user's
// output goes; the kernel refuses to follow such links when
// fs.protected_symlinks is set, and our write paths refuse them always.
#pragma once

#include <string>

namespace mc {

// Whether path's last component is a symbolic link that the protected-links
// rule refuses to follow for this process. why then says so in words.
bool refused_link(const std::string& path, std::string& why);

// Opens path for writing as open(2) does (flags hold the access mode and
// O_CREAT/O_TRUNC/O_APPEND as wanted), except that a refused link is not
// followed: -1 with errno EACCES and why set. Any other failure: -1 with
// errno set and why empty. Interrupted opens are not restarted here.
int open_unplanted(const std::string& path, int flags, unsigned mode, std::string& why);

}  // namespace mc
