// SPDX-License-Identifier: GPL-2.0-or-later
// mcimage: pack images without a copier. The commands work on .MCI image
// files (as mcdump writes and mcburns reads them) and on files of plain
// pack bytes (as mcrig read and mcflash write them), through the tools'
// own code run on the pack held in memory (image_pack.h):
//
//   mcimage info IMAGE                    the header decoded, the end, the room
//   mcimage ls IMAGE                      the database files
//   mcimage get IMAGE NAME [-d] [-f CH] [-o FILE]   a file as mcget writes it
//   mcimage put IMAGE NAME [FILE] [-a] [-f CH]      a text file as mcput adds it
//   mcimage new IMAGE --size SIZE [--linear] [--ram] [--protected] [--bootable] [--plain]
//   mcimage diff A B                      what differs; 0 equal, 1 different
//   mcimage check IMAGE                   checksum and record chain; 0 sound, 1 faults
//
// Exit status: 0 done (equal, sound), 1 different or faults found, 2 an
// image or argument error (the message names it on standard error).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace mc::image {

using Bytes = std::vector<std::uint8_t>;

inline constexpr int kDone = 0;
inline constexpr int kDiffer = 1;  // diff: different; check: faults found
inline constexpr int kError = 2;

// A pack as a file holds it.
struct PackFile {
  bool mci = false;          // an image file (lead "MCI", length); else plain pack bytes
  std::uint32_t length = 0;  // pack bytes the file holds (an image's L)
  Bytes bytes;  // the pack from address 0, its whole capacity (blank behind the file's)
  bool header_good() const;
  std::uint32_t capacity() const { return static_cast<std::uint32_t>(bytes.size()); }
};

// Takes a file's bytes as a pack. An image's lead is read as mcburns
// reads it: "MCI" (case counts), a length L from 10 up, and 6 + L bytes
// at least (those behind are not the image's). Any other file is plain
// pack bytes, 10 bytes at least. The capacity is the header's size byte
// times 8 KiB when the header is good, otherwise the file's bytes. On a
// refusal returns false with why set.
bool take_pack(const Bytes& file, PackFile& pack, std::string& why);

// The commands on a pack, as the program prints them.
std::string info_text(const PackFile& pack);
std::string ls_text(const PackFile& pack);
// The faults (and the warnings) check finds, one line each, each naming
// its address; faults counts those that are faults.
std::string check_text(const PackFile& pack, int& faults);
// What diff prints of a and b; differ tells whether they differ.
std::string diff_text(const PackFile& a, const PackFile& b, bool& differ);
// The text file get writes: the named database file's records (deleted
// ones too, marked, with deleted), each TAB turned into delim, lines ended
// by CR LF. False (why set) when the pack cannot be walked or holds no
// such file.
bool get_text(const PackFile& pack, const std::string& name, bool deleted, std::uint16_t delim,
              std::string& text, std::string& why);

// Carries out mcimage's command line (the program's name not among args):
// what it prints goes to out and err; the result is the exit status.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace mc::image
