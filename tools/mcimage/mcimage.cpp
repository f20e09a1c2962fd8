// SPDX-License-Identifier: GPL-2.0-or-later
// mcimage's commands (mcimage.h). get and put run the extract and add-file
// tools' own walk, text conversion, record building and directory entry
// on the pack held in memory; info takes the end and the room from the
// add-file tool's own scan; ls, diff and check walk the records by the
// chain rules every reader of records applies (RecordChain).
#include "tools/mcimage/mcimage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "frame/frame.h"
#include "pack/geometry.h"
#include "pack/pack.h"
#include "pack/record_cursor.h"
#include "tools/image/image_file.h"
#include "tools/mcget/mcget.h"
#include "tools/mcimage/image_pack.h"
#include "tools/mcput/mcput.h"

namespace mc::image {

namespace {

// The upper bound read_file checks before it reads anything into memory. Plain pack bytes are held
// to the same limit as an image with its lead.
constexpr std::size_t kFileMax = MCI_LEAD + MCI_MAX_LENGTH;
constexpr int kSlot = ImagePack::kSlot;

// An image or argument error; the message names what is wrong.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// digits is the least width, padded with zeros: hex(0x1A, 5) gives 0x0001A, and a wider value is
// printed in full. The two leading characters are fixed, and diff_text relies on that when it cuts
// them off.
std::string hex(std::uint32_t v, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, v);
  return text;
}

// A name as a terminal may show it: control bytes and bytes above 0x7E as
// \xNN.
std::string shown(const std::string& s) {
  std::string out;
  for (char ch : s) {
    // Where char is signed, the byte 0xE9 would otherwise be negative and print as FFFFFFE9
    // instead of \xE9.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7E) {
      char text[8];
      std::snprintf(text, sizeof text, "\\x%02X", c);
      out += text;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string upper(std::string s) {
  // toupper is defined only for unsigned char values and EOF, so a negative char must be converted
  // first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Reads a whole file or throws Refused with the path in front. The stat comes before the open
// because opening a FIFO could block, and because the size has to be known before the bytes are
// taken in.
Bytes read_file(const std::string& path) {
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0) {
    throw Refused(path + ": " + std::strerror(errno));
  }
  if (!S_ISREG(sb.st_mode)) throw Refused(path + ": not a regular file");
  if (static_cast<std::uint64_t>(sb.st_size) > kFileMax) {
    throw Refused(path + ": larger than any image (" + std::to_string(kFileMax) + " bytes)");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Refused(path + ": cannot be opened");
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Refused(path + ": cannot be read");
  return b;
}

// A bad pack header is no error here: take_pack accepts it, so that info and check can report on
// such a file. Commands that need a good header test for it themselves.
PackFile load(const std::string& path) {
  PackFile pack;
  std::string why;
  if (!take_pack(read_file(path), pack, why)) throw Refused(path + ": " + why);
  return pack;
}

// Writes bytes as the file path: a new file beside it, made exclusively,
// then renamed over it, so that the file is whole or as it was. An existing
// file's permission bits are kept; a new one gets 0666 less the umask.
// With fresh the file must not exist: the new file is linked in under its
// name, which fails when another file took it meanwhile.
void write_safely(const std::string& path, const Bytes& bytes, bool fresh = false) {
  mode_t mode = 0;
  struct stat sb {};
  // Any failure of stat counts as "no such file". If the real cause is something else, such as a
  // missing directory, the open of the temporary file below reports it.
  if (::stat(path.c_str(), &sb) == 0) {
    // An early answer only. The link below is what decides, since the file may still appear
    // between this test and the end of the write.
    if (fresh) throw Refused(path + ": exists already");
    if (!S_ISREG(sb.st_mode)) throw Refused(path + ": not a regular file");
    mode = sb.st_mode & 07777;
  } else {
    // The umask can be read only by setting it, so it is set to 0 and put back at once. A file
    // made by another thread between the two calls would get no mask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // fchmod ignores the umask, so it is applied here by hand: a mask of 022 gives 0644.
    mode = 0666 & ~mask;
  }
  // The temporary file stands in the target's own directory because rename and link work only
  // within one file system. The process number keeps two runs on the same image apart.
  const std::string temp = path + "." + std::to_string(::getpid()) + ".tmp";
  // O_EXCL refuses a name that exists, a symbolic link included. The file stays readable by its
  // owner alone until fchmod gives it the final mode.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw Refused(temp + ": " + std::strerror(errno));
  int err = 0;
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from done. An interrupted call is
  // repeated, and a return of 0 becomes EIO so that the loop cannot spin for ever.
  while (err == 0 && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  if (err == 0 && ::fchmod(fd, mode) != 0) err = errno;
  // The bytes go to the disk before the file gets its final name. Otherwise a crash could leave
  // the name pointing at a file whose contents were never stored.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  // The descriptor is closed on every path, but an error from close counts only when none came
  // before it, so the message names the first cause.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0) {
    const int rc =
        fresh ? ::link(temp.c_str(), path.c_str()) : ::rename(temp.c_str(), path.c_str());
    if (rc != 0) err = errno;
  }
  // After a link the file has two names, and the temporary one must go. After a successful rename
  // that name no longer exists. On an error the unfinished file is removed.
  if (err != 0 || fresh) ::unlink(temp.c_str());
  // An EEXIST for the temporary name was already thrown after open, so here it is about the target
  // name.
  if (err == EEXIST) throw Refused(path + ": exists already");
  if (err != 0) throw Refused(path + ": cannot be written: " + std::strerror(err));
}

// The file's bytes for a pack: an image holds the pack up to length, plain
// pack bytes hold the whole capacity.
Bytes file_bytes(const PackFile& pack) {
  if (!pack.mci) return pack.bytes;
  // The vector starts as zeros, so lead bytes that neither the magic nor the length field covers
  // are written as 0. pack.length must not exceed pack.bytes.size(), or the copy below reads past
  // the end; take_pack and put both keep to that.
  Bytes b(MCI_LEAD + pack.length);
  std::copy(MCI_MAGIC.begin(), MCI_MAGIC.end(), b.begin());
  put_mci_length(b.data() + MCI_LENGTH_AT, pack.length);
  std::copy_n(pack.bytes.begin(), pack.length, b.begin() + MCI_LEAD);
  return b;
}

// The text has to read well in two places: after "header: " in info_text, and after "the pack
// header is" in the error and fault messages.
std::string verdict_text(int verdict) {
  switch (verdict) {
    case R_GOOD:
      return "good";
    case R_BLANK:
      return "blank (all ten bytes 0xFF)";
    case R_NPRES:
      return "no pack (all ten bytes 0x00)";
    case R_BHEAD:
      return "bad: the flags byte is not a GEN2 EPROM or RAM pack's";
    case R_BSIZE:
      return "bad: the size byte is not 1, 2, 4, 8, 16 or 32";
    default:
      return "bad";
  }
}

// Reads the header without a length check. That holds because take_pack refuses anything shorter
// than MCI_HEADER bytes.
std::int16_t verdict_of(const PackFile& pack) { return header_verdict(pack.bytes.data(), true); }

// What a walk of the records finds, for ls, diff and check.
struct Catalogue {
  struct Entry {
    std::string name;
    std::uint8_t type = 0;
    std::uint32_t at = 0;
  };
  // One live record: where its head stands, and its body without the head. diff_text compares the
  // body alone, so a record that only moved counts as the same.
  struct Record {
    std::uint32_t at = 0;
    Bytes data;
  };
  std::vector<Entry> entries;  // live directory entries
  std::uint32_t deleted_entries = 0;
  std::map<std::uint8_t, std::vector<Record>> live;  // records by live type
  std::map<std::uint8_t, std::uint32_t> deleted;     // deleted records by their live type
  std::uint32_t long_records = 0, long_bytes = 0;
  std::uint32_t end = 0;  // the end marker's address
  bool ended = false;     // an end marker was found
  // Faults decide the exit status of check and whether it prints "sound"; warnings change neither.
  std::vector<std::string> faults, warnings;
};

// Walks a copy of the pack from PACK_DATA_START and sorts each item the chain yields into entries,
// live records, deleted records or long records. The size comes from header byte 1, so callers
// first make sure that the header is good. The walk stops at the end marker, at the pack's end or
// at the first fault that makes the next address unknown; what was found up to there is still
// returned.
Catalogue catalogue(const PackFile& pack) {
  Catalogue c;
  ImagePack zz(pack.bytes);
  zz.zz_rtyp(0x80);
  zz.zz_rsel(kSlot);
  std::uint8_t window[PACK_WINDOW];
  RecordChain chain(zz);
  // The pack as the tools walk it: as large as its header says.
  const std::uint32_t size = std::min(pack.capacity(), pack_bytes(pack.bytes[1]));
  chain.start(window, PACK_DATA_START, size);
  std::uint8_t buf[PACK_WINDOW];
  while (true) {
    RecordHead head;
    const int item = chain.next(head);
    // The item's own address: its head is behind where the chain stands.
    const std::uint32_t at = chain.pos() - head.size;
    const std::uint8_t len = head.length();
    const std::uint8_t type = head.type();
    if (item == R_FRPAK) {
      c.faults.push_back(hex(at, 5) + ": a long record's length cut by the pack's end");
      break;
    }
    if (item == RecordChain::kFull) {
      // at lies beyond size when the last record's length carries it over the end. The address
      // shown is then capped at size, so that the message names no place off the pack. A full pack
      // is a warning and not a fault, as records may use all the room.
      c.warnings.push_back(hex(std::min(at, size), 5) +
                           (at > size ? ": the last record runs past the pack's end, so the "
                                        "records fill the pack"
                                      : ": no end marker: the records fill the pack"));
      c.end = size;
      break;
    }
    if (item == RecordChain::kEnd) {
      c.end = chain.end();
      c.ended = true;
      break;
    }
    if (item == RecordChain::kBroken) {
      c.faults.push_back(
          hex(at, 5) +
          (head.is_end() ? ": the end marker follows an erased byte: the last write was cut short"
                         : ": record head " + hex(len, 2) + " " + hex(type, 2) +
                               " is none a writer makes (the chain is broken)"));
      break;
    }
    // The walk goes on after this warning, so the item is still sorted below. A directory entry of
    // length 0 gets the length warning there as well.
    if (len == 0) {
      c.warnings.push_back(hex(at, 5) +
                           ": length byte 0: the tools read on, the pack copy's end search "
                           "refuses the pack");
    }
    if (item == RecordChain::kLong) {
      if (type != REC_LONG) {
        c.warnings.push_back(hex(at, 5) +
                             ": a deleted long record: the pack copy's end search passes it "
                             "by its length byte");
      }
      // Live and deleted long records both go into these totals. Their bodies are passed over
      // unread; only the length is added.
      ++c.long_records;
      c.long_bytes += chain.body();
      continue;
    }
    if (item == RecordChain::kEntry) {
      if (len != REC_DIR_LEN) {
        c.warnings.push_back(hex(at, 5) + ": a directory entry of length " + std::to_string(len) +
                             ": the tools take 9 bytes, the pack copy's end search its length");
      }
      // An entry cut by the pack's end is a fault, as its file cannot be told. A data record cut
      // the same way is only a warning further down.
      if (chain.read_body(buf) != 0) {
        c.faults.push_back(hex(at, 5) + ": a directory entry runs past the pack's end");
        break;
      }
      // The body holds eight name bytes padded with blanks, then the type. "NOTES" and three
      // blanks followed by 0x91 give n = 5 and type 0x91. A name of eight characters has no blank,
      // so the count also stops at 8.
      std::size_t n = 0;
      while (n < 8 && buf[n] != ' ') ++n;
      Catalogue::Entry e{std::string(reinterpret_cast<const char*>(buf), n), buf[8], at};
      // No break here: the chain itself is intact, so the entry is kept and the walk continues.
      if (!file_record_type(e.type)) {
        c.faults.push_back(hex(at, 5) + ": the directory entry of " + shown(e.name) +
                           " names record type " + hex(e.type, 2) + ", which no file can have");
      }
      c.entries.push_back(e);
      continue;
    }
    // A short record.
    if (type == (REC_DIR & 0x7F)) {
      // A deleted record has bit 7 of its type cleared, which an EPROM allows since it turns a 1
      // into a 0. A deleted directory entry therefore carries the low seven bits of REC_DIR.
      ++c.deleted_entries;
    } else if ((type & 0x80) != 0) {
      Catalogue::Record r{at, Bytes(len)};
      if (chain.read_body(buf) != 0) {
        // The cut record is not put into live, so ls and diff do not count it.
        c.warnings.push_back(hex(at, 5) + ": a record of " + std::to_string(len) +
                             " bytes runs past the pack's end, so the records fill the pack");
        c.end = size;
        break;
      }
      std::copy_n(buf, len, r.data.begin());
      c.live[type].push_back(std::move(r));
    } else {
      // Putting bit 7 back files the record under the type it had while live: 0x11 is counted
      // under 0x91, where ls_text looks for it.
      ++c.deleted[static_cast<std::uint8_t>(type | 0x80)];
    }
  }
  // Only plain pack bytes are scanned, because take_pack itself filled the space behind an image's
  // own bytes with 0xFF. The scan starts after the two bytes of the end marker and stops at the
  // first byte that is not blank, so it gives at most one warning.
  if (c.ended && !pack.mci) {
    for (std::uint32_t a = c.end + 2; a < size; ++a) {
      if (pack.bytes[a] != 0xFF) {
        c.warnings.push_back(hex(a, 5) + ": a byte behind the end marker is not blank");
        break;
      }
    }
  }
  // An image holds the pack up to its end marker: a walk that had to go
  // on behind the image's bytes read blank bytes the pack may not hold.
  const bool inside = c.ended && c.end + 2 <= pack.length;
  // With length 0x1000, a marker at 0x0FFE ends at 0x1000 and is inside. One at 0x0FFF has its
  // second byte in the padding, and 0x1001 is over the length. The fault goes to the front of the
  // list because a later one may come merely from reading that padding.
  if (pack.mci && !inside && std::max(chain.pos(), c.end + 2) > pack.length) {
    c.faults.insert(c.faults.begin(), hex(pack.length, 5) + ": the image ends inside the records");
  }
  return c;
}

// The first entry of each name fixes its file, as the tools find files.
const Catalogue::Entry* file_entry(const Catalogue& c, const std::string& name) {
  // Both names are folded, so case does not matter. The pointer returned points into c.entries: it
  // is valid while c lives unchanged, and ls_text compares it to recognise the first entry of a
  // name.
  for (const auto& e : c.entries) {
    if (upper(e.name) == upper(name)) return &e;
  }
  return nullptr;
}

void need_good_header(const PackFile& pack, const std::string& path) {
  const int v = verdict_of(pack);
  if (v != R_GOOD) throw Refused(path + ": the pack header is " + verdict_text(v));
}

// The frame's delimiter for -f as the tools take it: a character, or X
// and its code in hexadecimal (folded to capitals, as the tools fold
// their command line).
void set_delimiter(Frame& f, const std::string& value) {
  // TAB is the default and stays in force for an empty value.
  f.uti_delim = 9;
  if (value.empty()) return;
  // x2c is passed on as X2C, the code of a comma. A single letter is folded too, so -f a means a
  // capital A. argv_f points into folded, which must therefore live through the ut_flags call.
  const std::string folded = upper(value);
  FlagRecord arg_f;
  const char* argv_f[1] = {folded.c_str()};
  arg_f.argc = 1;
  arg_f.argp = argv_f;
  if (f.ut_flags(0, 0, &arg_f, nullptr) != 0) throw Refused("-f " + value + ": not a delimiter");
}

std::string pack_name(const std::string& name) {
  const std::string n = upper(name);
  // A blank is refused because a name in a directory entry ends at its first blank, and eight is
  // all the entry has room for. Bytes of 0x80 and above fail whether char is signed or not: they
  // are either negative or not below 0x7F.
  const bool ok = !n.empty() && n.size() <= 8 &&
                  std::all_of(n.begin(), n.end(), [](char ch) { return ch > ' ' && ch < 0x7F; });
  if (!ok) throw Refused("NAME " + name + ": a file name on a pack is 1 to 8 characters");
  return n;
}

}  // namespace

bool PackFile::header_good() const { return header_verdict(bytes.data(), true) == R_GOOD; }

// Tells an image by its magic and takes any other file as plain pack bytes. On false, why holds
// the reason and pack is left empty, since it is reset first and filled only after the checks. For
// the same reason file must not be pack.bytes itself.
bool take_pack(const Bytes& file, PackFile& pack, std::string& why) {
  pack = PackFile{};
  Bytes body;
  if (file.size() >= MCI_MAGIC.size() &&
      std::equal(MCI_MAGIC.begin(), MCI_MAGIC.end(), file.begin())) {
    // This must come before the length field is read, which lies within the lead.
    if (file.size() < MCI_LEAD) {
      why = "an image too short to hold its lead";
      return false;
    }
    const std::uint32_t l = mci_length(file.data() + MCI_LENGTH_AT);
    // Tested before the size comparison, which would otherwise report an image of 2105376 pack
    // bytes and hide the real cause.
    if (l == 0x202020) {
      why = "an image whose length was never written (its save did not finish)";
      return false;
    }
    if (l < MCI_HEADER) {
      why = "an image of " + std::to_string(l) + " pack bytes cannot hold a pack header";
      return false;
    }
    // The subtraction cannot wrap, as the lead was found complete above. Bytes behind the stated
    // length are allowed and dropped.
    if (file.size() - MCI_LEAD < l) {
      why = "an image of " + std::to_string(l) + " pack bytes holds only " +
            std::to_string(file.size() - MCI_LEAD);
      return false;
    }
    pack.mci = true;
    pack.length = l;
    body.assign(file.begin() + MCI_LEAD, file.begin() + MCI_LEAD + l);
  } else {
    if (file.size() < MCI_HEADER) {
      why = "too short to hold a pack header (and not an image)";
      return false;
    }
    pack.length = static_cast<std::uint32_t>(file.size());
    body = file;
  }
  // The size byte counts only under a good header, and it can only raise the capacity. An image of
  // 300 pack bytes with size byte 1 grows to 8192, with 0xFF from byte 300 on; a file longer than
  // its header says keeps all its bytes.
  std::uint32_t capacity = static_cast<std::uint32_t>(body.size());
  if (header_verdict(body.data(), true) == R_GOOD) {
    capacity = std::max(capacity, pack_bytes(body[1]));
  }
  body.resize(capacity, 0xFF);
  pack.bytes = std::move(body);
  return true;
}

// Also works on a pack with a bad header: flags, date and checksum are shown as they stand, and
// only the lines that depend on a valid size are left out.
std::string info_text(const PackFile& pack) {
  std::ostringstream o;
  const std::uint8_t* h = pack.bytes.data();
  o << "file: "
    << (pack.mci ? "image (lead MCI), " + std::to_string(pack.length) + " pack bytes"
                 : "plain pack bytes, " + std::to_string(pack.length))
    << "\n";
  const int v = verdict_of(pack);
  o << "header: " << verdict_text(v) << "\n";
  if (v == R_GOOD) {
    const std::uint16_t type = read_type_from_header(h);
    o << "kind: " << ((h[0] & HF_EPROM) != 0 ? "EPROM" : "RAM") << " pack, GEN2\n";
    // Without the conversion to unsigned the stream would print the size byte as a character.
    o << "size: " << pack_bytes(h[1]) / 1024 << " KiB (size byte " << unsigned{h[1]} << "), "
      << ((h[0] & HF_PAGED) != 0 ? "paged" : "linear")
      << (pt_segmented(type) ? ", in eight segments of 16 KiB" : "") << "\n";
  }
  o << "flags: " << hex(h[0], 2) << "\n";
  // Both flags are stored in the opposite sense of the line printed: a cleared HF_WRITABLE means
  // protected, and a cleared HF_NOBOOT means bootable. The new command sets them by the same rule.
  o << "write protected: " << ((h[0] & HF_WRITABLE) == 0 ? "yes" : "no") << "\n";
  o << "bootable: " << ((h[0] & HF_NOBOOT) == 0 ? "yes" : "no") << "\n";
  char date[40];
  // The header keeps day, month, year, hour, minute and second in bytes 2 to 7, the year counted
  // from 1900: 124 is 2024. Nothing is checked, so a blank header shows 2155-255-255 255:255:255,
  // which still fits the buffer.
  std::snprintf(date, sizeof date, "%04u-%02u-%02u %02u:%02u:%02u", 1900u + h[4], h[3], h[2], h[5],
                h[6], h[7]);
  o << "date: " << date << "\n";
  const std::uint16_t sum = header_checksum(h);
  // The stored sum has its high byte first: 0x12 and 0x34 are 0x1234.
  const std::uint16_t held = static_cast<std::uint16_t>((h[8] << 8) | h[9]);
  o << "checksum: " << hex(held, 4)
    << (sum == held ? ", good" : ", wrong (the header's bytes sum to " + hex(sum, 4) + ")") << "\n";
  if (v != R_GOOD) return o.str();

  // Where the add-file tool would put new records, and the room it has.
  ImagePack zz(pack.bytes);
  Frame f;
  Mcput scan(f, zz);
  const int rc = scan.scan_pack(kSlot);
  const Mcput::Info& in = scan.ma_info[0];
  // R_DIRFL is not a failed scan: the end and the room are still reported, and only a new file is
  // ruled out.
  if (rc == 0 || rc == R_DIRFL) {
    o << "records end: " << hex(in.addr, 5) << " (" << in.addr << " bytes in use)\n";
    o << "room left: " << in.free << " bytes\n";
    if (rc == R_DIRFL) o << "record types: none left for a new file\n";
  } else {
    o << "records end: unknown, the record chain is broken (mcimage check tells where)\n";
  }
  return o.str();
}

// Returns an empty text for a bad header, because catalogue needs the size byte. Each name gets
// one line, under the type of its first entry; records whose type no listed entry has are summed
// up at the end.
std::string ls_text(const PackFile& pack) {
  if (!pack.header_good()) return "";
  const Catalogue c = catalogue(pack);
  std::ostringstream o;
  char line[96];
  std::snprintf(line, sizeof line, "%-8s  %-4s  %7s  %7s  %7s\n", "NAME", "TYPE", "RECORDS",
                "DELETED", "BYTES");
  o << line;
  std::map<std::uint8_t, bool> listed;
  for (const auto& e : c.entries) {
    if (file_entry(c, e.name) != &e) continue;  // a later entry of a name the tools pass over
    listed[e.type] = true;
    std::uint32_t n = 0, bytes = 0;
    if (auto it = c.live.find(e.type); it != c.live.end()) {
      n = static_cast<std::uint32_t>(it->second.size());
      for (const auto& r : it->second) bytes += static_cast<std::uint32_t>(r.data.size());
    }
    const auto d = c.deleted.find(e.type);
    // Each name byte may become four characters, so a name takes up to 32 columns. With three
    // numbers of ten digits the line still stays under the 96 bytes of the buffer.
    std::snprintf(line, sizeof line, "%-8s  0x%02X  %7u  %7u  %7u\n", shown(e.name).c_str(), e.type,
                  n, d == c.deleted.end() ? 0u : d->second, bytes);
    o << line;
  }
  std::uint32_t other = 0, other_bytes = 0;
  for (const auto& [type, recs] : c.live) {
    if (listed.count(type) != 0) continue;
    other += static_cast<std::uint32_t>(recs.size());
    for (const auto& r : recs) other_bytes += static_cast<std::uint32_t>(r.data.size());
  }
  o << "long records: " << c.long_records << " (" << c.long_bytes << " bytes)\n";
  o << "records of no file: " << other << " (" << other_bytes << " bytes)\n";
  if (c.deleted_entries != 0) o << "deleted directory entries: " << c.deleted_entries << "\n";
  if (!c.faults.empty()) o << "the listing stops at a fault: mcimage check tells where\n";
  return o.str();
}

// Sets faults to the number of fault lines, from which check takes its exit status. A bad header
// stops the check there, while a wrong checksum is noted and the records are walked all the same.
// "sound" may follow warnings.
std::string check_text(const PackFile& pack, int& faults) {
  std::vector<std::string> f, w;
  const std::uint8_t* h = pack.bytes.data();
  const int v = verdict_of(pack);
  if (v != R_GOOD) {
    f.push_back(hex(0, 5) + ": the pack header is " + verdict_text(v));
  } else {
    const std::uint16_t sum = header_checksum(h);
    const std::uint16_t held = static_cast<std::uint16_t>((h[8] << 8) | h[9]);
    if (sum != held) {
      f.push_back(hex(8, 5) + ": header checksum " + hex(held, 4) + ", its bytes sum to " +
                  hex(sum, 4));
    }
    Catalogue c = catalogue(pack);
    f.insert(f.end(), c.faults.begin(), c.faults.end());
    w = c.warnings;
  }
  faults = static_cast<int>(f.size());
  std::ostringstream o;
  for (const auto& line : f) o << "fault " << line << "\n";
  for (const auto& line : w) o << "warning " << line << "\n";
  if (f.empty()) o << "sound\n";
  return o.str();
}

// Compares in three layers: header fields, records file by file, then raw bytes. Only the raw
// bytes decide differ; the lines before them explain where the change lies. a is the old side and
// b the new one, so a file found only in b is "added".
std::string diff_text(const PackFile& a, const PackFile& b, bool& differ) {
  std::ostringstream o;
  static constexpr const char* kFields[] = {"flags", "size byte", "date", "date",     "date",
                                            "date",  "date",      "date", "checksum", "checksum"};
  for (std::size_t k = 0; k < 10; ++k) {
    if (a.bytes[k] == b.bytes[k]) continue;
    if (k > 0 && std::strcmp(kFields[k], kFields[k - 1]) == 0 && a.bytes[k - 1] != b.bytes[k - 1])
      continue;  // told with the field's first byte
    std::size_t end = k + 1;
    while (end < 10 && std::strcmp(kFields[end], kFields[k]) == 0) ++end;
    std::string av, bv;
    // Goes back to the field's first byte so that the whole field is shown. A change in byte 4
    // alone gives first = 2 and end = 8, which prints all six date bytes on each side.
    std::size_t first = k;
    while (first > 0 && std::strcmp(kFields[first - 1], kFields[k]) == 0) --first;
    for (std::size_t j = first; j < end; ++j) {
      av += hex(a.bytes[j], 2).substr(2);
      bv += hex(b.bytes[j], 2).substr(2);
    }
    o << "header " << kFields[k] << ": " << av << " -> " << bv << "\n";
  }
  if (a.header_good() && b.header_good()) {
    const Catalogue ca = catalogue(a), cb = catalogue(b);
    std::vector<std::string> names;
    // The names of both packs, folded, sorted and without repeats, so each file is compared once
    // whichever pack holds it.
    for (const auto& e : ca.entries) names.push_back(upper(e.name));
    for (const auto& e : cb.entries) names.push_back(upper(e.name));
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const auto& name : names) {
      const auto* ea = file_entry(ca, name);
      const auto* eb = file_entry(cb, name);
      if (ea == nullptr) {
        o << "file " << shown(name) << ": added\n";
        continue;
      }
      if (eb == nullptr) {
        o << "file " << shown(name) << ": removed\n";
        continue;
      }
      static const std::vector<Catalogue::Record> kNone;
      const auto& ra = ca.live.count(ea->type) ? ca.live.at(ea->type) : kNone;
      const auto& rb = cb.live.count(eb->type) ? cb.live.at(eb->type) : kNone;
      // Counts the records that agree from the front. With 5 records against 7 and the first 3
      // alike, same is 3, changed is 2, added is 2, and the line says "changed from record 4". A
      // record inserted near the front thus makes the ones behind it count as changed.
      std::size_t same = 0;
      while (same < ra.size() && same < rb.size() && ra[same].data == rb[same].data) ++same;
      const std::size_t changed = std::min(ra.size(), rb.size()) - same;
      const std::size_t added = rb.size() > ra.size() ? rb.size() - ra.size() : 0;
      const std::size_t removed = ra.size() > rb.size() ? ra.size() - rb.size() : 0;
      if (changed + added + removed == 0) continue;
      o << "file " << shown(name) << ": records";
      if (added) o << " " << added << " added";
      if (removed) o << " " << removed << " removed";
      if (changed) o << " " << changed << " changed from record " << same + 1;
      o << "\n";
    }
  }
  // An image counts up to its length, and past either side's bytes the comparison reads 0xFF. An
  // image therefore equals a plain file with the same contents and blank bytes behind them.
  const std::size_t an = a.mci ? a.length : a.capacity();
  const std::size_t bn = b.mci ? b.length : b.capacity();
  const std::size_t n = std::max(an, bn);
  std::size_t first = n;
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint8_t x = k < a.bytes.size() ? a.bytes[k] : 0xFF;
    const std::uint8_t y = k < b.bytes.size() ? b.bytes[k] : 0xFF;
    if (x != y) {
      first = k;
      break;
    }
  }
  differ = first != n;
  if (differ) o << "first difference at " << hex(static_cast<std::uint32_t>(first), 5) << "\n";
  return o.str();
}

// Walks the records twice, first to see that the file exists, then to collect its text, so a
// missing file can be told from an empty one. On false, text is empty and why holds the reason.
bool get_text(const PackFile& pack, const std::string& name, bool deleted, std::uint16_t delim,
              std::string& text, std::string& why) {
  text.clear();
  const int v = verdict_of(pack);
  if (v != R_GOOD) {
    why = "the pack header is " + verdict_text(v);
    return false;
  }
  ImagePack zz(pack.bytes);
  Frame f;
  f.uti_delim = delim;
  zz.zz_rtyp(0x80);
  zz.zz_rsel(kSlot);
  std::uint8_t window[PACK_WINDOW];
  std::uint8_t iobf[255 + 2];
  RecordChain chain(zz);
  const std::string wanted = upper(name);
  // The pack as mcget reads it: its size from the header.
  const std::uint32_t size = pack_bytes(pack.bytes[1]);
  chain.start(window, PACK_DATA_START, size);
  const auto broken = [&](int rc) {
    why = rc == R_BSTRC ? "the record chain is broken (mcimage check tells where)"
                        : "the records run past the pack's end";
    return false;
  };
  const int found =
      mg_walk(chain, iobf, wanted.c_str(), FileWalk::find, false, [](int, bool) { return 0; });
  if (found < 0) return broken(found);
  if (found != 1) {
    why = "no file " + wanted + " on the pack";
    return false;
  }
  zz.zz_rsel(kSlot);
  // The first walk has moved the chain on, so the second must start again at the first record or
  // it would miss records.
  chain.start(window, PACK_DATA_START, size);
  const int rc =
      mg_walk(chain, iobf, wanted.c_str(), FileWalk::extract, deleted, [&](int len, bool del) {
        // mg_line turns the record into text within iobf and returns the new length, so n and not
        // len says how much to append. Each record becomes one line ending in CR LF.
        const int n = mg_line(f, iobf, len, del);
        text.append(reinterpret_cast<const char*>(iobf), static_cast<std::size_t>(n));
        text += "\r\n";
        return 0;
      });
  if (rc != 0) {
    // The records collected before the break are dropped, so the caller gets a whole file or none.
    text.clear();
    return broken(rc);
  }
  return true;
}

// Works in two steps: parsing only stores the chosen command in job, and job runs after the parser
// is done. This keeps usage errors, which the parser prints, apart from errors of the work itself,
// which are printed below. The jobs refer to the local variables here by reference, so they must
// run before this function returns.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CLI::App app{"mcimage: pack images and pack bytes without a copier"};
  // Exactly one command is required, which lets the commands share variables such as image and
  // name.
  app.require_subcommand(1);
  std::function<int()> job;
  std::string image, other, name, file, output, delim, size;
  bool deleted = false, append = false, linear = false, ram = false, prot = false, boot = false,
       plain = false;

  auto* info = app.add_subcommand("info", "the header decoded, where the records end, the room");
  info->add_option("IMAGE", image, "image file (.MCI) or plain pack bytes")->required();
  info->callback([&] {
    job = [&] {
      out << info_text(load(image));
      return kDone;
    };
  });

  auto* ls = app.add_subcommand("ls", "each database file: name, type, records, deleted, bytes");
  ls->add_option("IMAGE", image, "image file (.MCI) or plain pack bytes")->required();
  ls->callback([&] {
    job = [&] {
      const PackFile p = load(image);
      need_good_header(p, image);
      out << ls_text(p);
      return kDone;
    };
  });

  auto* get = app.add_subcommand("get", "a database file as text, as mcget writes it");
  get->add_option("IMAGE", image, "image file (.MCI) or plain pack bytes")->required();
  get->add_option("NAME", name, "the database file's name on the pack")->required();
  get->add_flag("-d", deleted, "also the deleted records, each marked with ** in front");
  get->add_option("-f", delim, "field delimiter in place of TAB: a character, or X and hex digits");
  get->add_option("-o", output, "the text file to write (default: standard output)");
  get->callback([&] {
    job = [&] {
      const PackFile p = load(image);
      // This Frame serves only to decode the delimiter; get_text gets the code and makes a Frame
      // of its own.
      Frame f;
      set_delimiter(f, delim);
      std::string text, why;
      // The text is complete before anything is written, so a broken pack leaves no partial output
      // and an existing output file stays as it was.
      if (!get_text(p, pack_name(name), deleted, f.uti_delim, text, why)) {
        throw Refused(image + ": " + why);
      }
      if (output.empty()) {
        out << text;
      } else {
        write_safely(output, Bytes(text.begin(), text.end()));
      }
      return kDone;
    };
  });

  auto* put = app.add_subcommand("put", "a text file added to the pack as mcput adds it");
  put->add_option("IMAGE", image, "image file (.MCI) or plain pack bytes")->required();
  put->add_option("NAME", name, "the database file's name on the pack")->required();
  put->add_option("FILE", file, "the text file (default NAME.MCT)");
  put->add_flag("-a", append, "append to the file's records instead of replacing them");
  put->add_option("-f", delim,
                  "field delimiter in the text file: a character, or X and hex digits");
  put->callback([&] {
    job = [&] {
      PackFile p = load(image);
      need_good_header(p, image);
      const std::string pname = pack_name(name);
      const std::string data = file.empty() ? pname + ".MCT" : file;
      // The tool writes to this copy of the pack. The image file is replaced only after
      // add_to_pack has returned 0, so a failure halfway changes nothing on disk.
      ImagePack zz(p.bytes);
      Frame f;
      set_delimiter(f, delim);
      Mcput tool(f, zz);
      // tool keeps bare pointers into data and pname, so both strings must live until its last
      // call.
      tool.pfname = data.c_str();
      tool.pack_name = pname.c_str();
      tool.aflag_i = append ? 1 : 0;
      const int rc = tool.add_to_pack(kSlot);
      if (rc != 0) {
        const std::string text = f.message_text(rc);
        throw Refused(image + ": " + (rc == R_TSMAL ? "the file does not fit on the pack" : text));
      }
      p.bytes = zz.bytes();
      // An image is cut right behind the two bytes of the end marker: records ending at 0x1F0 give
      // a length of 0x1F2. The capacity is the limit when the records leave no room for a marker.
      // Plain pack bytes are written in full anyway.
      p.length = p.mci ? std::min(p.capacity(), tool.records_end(kSlot) + 2) : p.length;
      write_safely(image, file_bytes(p));
      return kDone;
    };
  });

  auto* make = app.add_subcommand("new", "a new formatted image, as a blank pack is sized");
  make->add_option("IMAGE", image, "the image file to make (never one that exists)")->required();
  make->add_option("--size", size, "8k, 16k, 32k, 64k or 128k")->required();
  make->add_flag("--linear", linear, "linear addressing (default: paged)");
  make->add_flag(
      "--paged", [&](std::int64_t) { linear = false; }, "paged addressing");
  make->add_flag("--ram", ram, "a RAM pack (default: EPROM)");
  make->add_flag("--protected", prot, "marked write protected");
  make->add_flag("--bootable", boot, "marked bootable");
  make->add_flag("--plain", plain, "plain pack bytes, the whole capacity (default: an image)");
  make->callback([&] {
    job = [&] {
      // The names must match exactly, so 8K is refused. Each maps to the header's size byte, in
      // steps of 8 KiB: 4 stands for 32 KiB.
      static const std::map<std::string, std::uint8_t> kSizes = {
          {"8k", 1}, {"16k", 2}, {"32k", 4}, {"64k", 8}, {"128k", 16}};
      const auto it = kSizes.find(size);
      if (it == kSizes.end()) throw Refused("--size " + size + ": one of 8k, 16k, 32k, 64k, 128k");
      std::uint8_t flags = HF_GEN2;
      if (!ram) flags |= HF_EPROM;
      if (!linear) flags |= HF_PAGED;
      if (!prot) flags |= HF_WRITABLE;
      if (!boot) flags |= HF_NOBOOT;
      PackFile p;
      p.mci = !plain;
      // The whole capacity starts as 0xFF, the blank state, before the header and first contents
      // are laid over it.
      p.bytes.assign(pack_bytes(it->second), 0xFF);
      std::uint8_t date[6];
      pack_date_now(date);
      fresh_pack_image(p.bytes.data(), flags, it->second, date);
      // An image needs only the fresh contents and the two bytes of the end marker; load fills the
      // rest with 0xFF again.
      p.length = p.mci ? FRESH_PACK_BYTES + 2 : p.capacity();
      write_safely(image, file_bytes(p), true);
      return kDone;
    };
  });

  auto* diff = app.add_subcommand("diff", "what differs between two images; 0 equal, 1 not");
  diff->add_option("A", image, "image file (.MCI) or plain pack bytes")->required();
  diff->add_option("B", other, "image file (.MCI) or plain pack bytes")->required();
  diff->callback([&] {
    job = [&] {
      bool differ = false;
      out << diff_text(load(image), load(other), differ);
      // kDiffer reports a finding, not a failure. A file that cannot be loaded throws and ends in
      // kError.
      return differ ? kDiffer : kDone;
    };
  });

  auto* check = app.add_subcommand("check", "the header checksum and the record chain");
  check->add_option("IMAGE", image, "image file (.MCI) or plain pack bytes")->required();
  check->callback([&] {
    job = [&] {
      int faults = 0;
      out << check_text(load(image), faults);
      return faults == 0 ? kDone : kDiffer;
    };
  });

  // Handled before the parser, which would refuse a command line that names no command.
  if (args.size() == 1 && args[0] == "--version") {
    out << "mcimage " << MC_SUITE_VERSION << " (MEMCART copier suite " << MC_SUITE_VERSION << ")\n";
    return kDone;
  }
  // The parser expects the program's name as the first element. The pointers borrow from args,
  // which outlives the parse.
  std::vector<const char*> argv{"mcimage"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e, out, err);
  } catch (const CLI::ParseError& e) {
    // exit is called for the message it prints; its own code is dropped so that every usage error
    // gives kError.
    app.exit(e, out, err);
    return kError;
  }
  try {
    return job ? job() : kDone;
  } catch (const std::exception& e) {
    err << "mcimage: " << e.what() << "\n";
    return kError;
  }
}

}  // namespace mc::image
