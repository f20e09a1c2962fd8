// SPDX-License-Identifier: GPL-2.0-or-later
// The DOS file layer: file channels with the DOS mode word (create, append,
// text lines with CR LF and Ctrl-Z, untranslated records, write access)
// and the runtime's error codes, over host files.
#pragma once

#include <cstdint>
#include <string>

namespace mc {

namespace dos {

// Runtime error codes of the file layer.
enum : int {
  E_FAILED = -1,
  E_ARGS = -2,
  E_OS = -3,
  E_EXISTS = -129,
  E_NOFILE = -130,
  E_WRITE = -131,
  E_READ = -132,
  E_EOF = -133,
  E_FULL = -134,
  E_NAME = -135,
  E_ACCESS = -136,
  E_LOCKED = -137,
  E_NODEV = -138,
  E_NODIR = -139,
  E_RECORD = -140,
  E_RDONLY = -141,
  E_BADOP = -142,
  E_NOFCB = -146,
};

// Mode word bits.
inline constexpr std::uint16_t MODE_ACTION = 0x000F, MODE_KIND = 0x00F0, MODE_WRITE = 0x0100;
inline constexpr std::uint16_t ACT_OPEN = 0, ACT_NEW = 1, ACT_CREATE = 2, ACT_APPEND = 3;
inline constexpr std::uint16_t KIND_RAW = 0x00, KIND_TEXT = 0x20;
// A file of the program's own (a scratch file), not the user's: created
// readable and writable by its owner alone, whatever the umask lets others
// have. Files the user names are created 0666 less the umask.
inline constexpr std::uint16_t MODE_PRIVATE = 0x8000;

// Longest line a text write takes: a record of 255 bytes behind the
// two-character mark of a deleted record.
inline constexpr int kTextLineMax = 257;
inline constexpr int kRawWriteMax = 16384;  // longest untranslated write

// The host error number behind the last E_OS ("operating system error").
int last_os_error();

// Maps a host errno to a runtime code; fallback for errors of no other kind.
int map_errno(int err, int fallback);

}  // namespace dos

class DosFile {
 public:
  // Opens a host file with a DOS mode word; nullptr with error set on
  // failure.
  static DosFile* open(const std::string& host_path, std::uint16_t mode, int& error);
  ~DosFile();
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;

  // 0 or a runtime error.
  int write(const void* buffer, int count);
  // Bytes read (text: the line's length) or a runtime error (E_EOF at the
  // end of the file).
  int read(void* buffer, int count);
  // how: 1 from the start, 2 from the end, 3 from the current position, 6
  // back to the start. 0 or a runtime error.
  int seek(std::int32_t position, int how);
  // Closes the host file; 0 or a runtime error. Safe to call twice.
  int close();

  std::uint16_t mode() const { return mode_; }
  // Whether seek can position the file (a FIFO, a pipe or a terminal
  // cannot be).
  bool seekable() const;
  // From here on a text line longer than the read's buffer is refused at
  // its first byte too many, the rest of it left unread: for a reader that
  // takes no further line after a refused one (a line of gigabytes, or
  // one that never ends, is not read to its end).
  void stop_at_long_lines() { stop_long_ = true; }

 private:
  DosFile(int fd, std::uint16_t mode) : fd_(fd), mode_(mode) {}
  int fill();

  int fd_;
  std::uint16_t mode_;
  // Read-ahead of the file: what the host read gave beyond what was asked.
  char buf_[65536];
  int have_ = 0, at_ = 0;
  bool eof_ = false;  // the host file or a Ctrl-Z has ended it
  bool stop_long_ = false;
};

}  // namespace mc
