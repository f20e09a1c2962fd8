// SPDX-License-Identifier: GPL-2.0-or-later
// mcrig's commands (rig.h), carried out in the calling thread: what they
// print goes to the streams given, a bench held by another program is
// waited for with the notice on the error stream, and nothing of the
// process (signals, descriptors, directory, umask) is touched.
#include "rig/rig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>

#include "platform/protected_link.h"
#include "sim/bench.h"
#include "sim/faults.h"
#include "sim/numbers.h"
#include "sim/pack_image.h"
#include "sim/sim_pack.h"
#include "sim/store.h"

namespace {

using mc::sim::Bench;
using mc::sim::BenchError;
using mc::sim::escaped;
using mc::sim::hex;
using mc::sim::PackKind;
using mc::sim::PackOptions;
using Bytes = std::vector<std::uint8_t>;

// A bad argument; the message names it.
struct ArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Turns one command line into one operation on a bench directory. The parser's callbacks only
// store a closure, and run calls it after the whole line has parsed, so a syntax error touches no
// bench. Commands that change a bench open it, check their arguments, alter it in memory and save
// last. Failures travel as exceptions up to run, which prints one line and returns the exit
// status. Files written for the user go through a temporary and a rename where possible.
constexpr int kInternalRam = Bench::kInternalRam;

using mc::sim::parse_number;

// last is 8 for commands that need a real socket and kInternalRam for read, so "9" is accepted
// only there. The error text mentions the internal RAM only when it was allowed.
int parse_slot(const std::string& text, int last) {
  const std::string what = "SLOT " + text;
  const auto slot = parse_number(text, 0xFFFF, what);
  if (slot > static_cast<unsigned>(last)) {
    throw ArgError(what + ": a socket is 0 (master) to 8" +
                   std::string(last == kInternalRam ? ", or 9 for the internal RAM" : ""));
  }
  return static_cast<int>(slot);
}

// The bytes of a regular file of at most limit bytes; anything else (a
// device, a FIFO, a file too large) is refused without reading it.
Bytes read_file(const std::string& path, std::size_t limit, const std::string& what,
                const std::string& room) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one. Both matter because the file type is known only
  // after the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw ArgError(what + ": cannot read: " + std::strerror(errno));
  struct stat st {};
  // The check is on the descriptor, not the path, so it concerns the very file that is read below.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw ArgError(what + ": not a regular file");
  }
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    ::close(fd);
    throw ArgError(what + ": " + std::to_string(st.st_size) + " bytes do not fit the " + room);
  }
  // One byte more than the limit is asked for, so a file that grew after fstat shows itself. With
  // a limit of 8192 the buffer holds 8193 bytes, and filling it means the file no longer fits.
  Bytes data(limit + 1);
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The reason is taken before close, which may change errno.
      const std::string why = std::strerror(errno);
      ::close(fd);
      throw ArgError(what + ": cannot read: " + why);
    }
    // End of file may come before the limit; the buffer is then cut down to the bytes actually
    // read.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done > limit) throw ArgError(what + ": grew while it was read and no longer fits");
  data.resize(done);
  return data;
}

// Returns with fd still open, so the caller can check close itself. On failure it closes fd,
// removes temp if one is named, and throws, so callers must not clean up again.
void write_all(int fd, const Bytes& data, const std::string& path, const std::string& temp) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string why = std::strerror(errno);
      ::close(fd);
      if (!temp.empty()) ::unlink(temp.c_str());
      throw ArgError(path + ": cannot write: " + why);
    }
    // A write may take only part of the data; the loop goes on from the first byte not yet
    // written.
    done += static_cast<std::size_t>(n);
  }
}

// Writes into the file in place, as "> FILE" opens it.
void write_in_place(const std::string& path, const Bytes& data) {
  std::string why;
  // O_TRUNC drops the old contents at the open, so unlike the replacement in write_file a later
  // failure leaves a partial file.
  const int fd =
      mc::open_unplanted(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666, why);
  // why carries a refusal worded by open_unplanted; when it is left blank the reason is in errno.
  if (fd < 0)
    throw ArgError(path + ": cannot write: " + (why.empty() ? std::strerror(errno) : why));
  write_all(fd, data, path, "");
  // Some file systems report a failed write only at close, so its result counts as part of the
  // write.
  if (::close(fd) != 0) throw ArgError(path + ": cannot write: " + std::strerror(errno));
}

// A device, a FIFO or a symbolic link that names no file is written in
// place, as "> FILE" opens it. A regular file (or the one a symbolic link
// names, the link kept) or a new one is replaced whole or not at all by a
// new file, made exclusively beside it and renamed over it, with the old
// file's permission bits (a new inode: its owner is whoever runs this, and
// other hard links keep the old bytes); where no file can be made beside
// it, it is written in place.
void write_file(const std::string& path, const Bytes& data) {
  // A link someone else planted in a shared directory is not followed.
  if (std::string why; mc::refused_link(path, why)) throw ArgError(path + ": cannot write: " + why);
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  struct stat link {};
  // stat follows links and lstat does not: if only lstat succeeds, path is a link whose target is
  // missing.
  const bool dangling = !exists && ::lstat(path.c_str(), &link) == 0;
  if ((exists && !S_ISREG(st.st_mode)) || dangling) return write_in_place(path, data);
  // The file a symbolic link names is the one replaced.
  std::string target = path;
  // Renaming over path itself would replace the link with a plain file, so the temporary is made
  // beside the resolved target.
  if (exists) {
    std::error_code ec;
    const auto real = std::filesystem::canonical(path, ec);
    if (!ec) target = real.string();
  }
  // Being in the target's directory keeps the rename within one file system. The thread id, not
  // the process id, keeps two threads of one process apart: pack.bin written by thread 1234 uses
  // pack.bin.1234.tmp.
  const std::string temp = target + "." + std::to_string(::gettid()) + ".tmp";
  // O_EXCL makes the open fail if the name is already taken, so no existing file is overwritten
  // through the temporary name.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        exists ? (st.st_mode & 07777) : 0666);
  // These errors say the directory takes no new file, though the existing file may still be
  // writable. A new file has no such way out and is reported as failed.
  if (fd < 0 && exists && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    return write_in_place(path, data);
  }
  if (fd < 0) throw ArgError(path + ": cannot write: " + std::strerror(errno));
  // The umask also cuts the mode passed to open: an old 0666 file under umask 022 starts as 0644
  // here and gets 0666 back.
  if (exists && ::fchmod(fd, st.st_mode & 07777) != 0) {
    // The file keeps the mode the umask gave; its bytes are what counts.
  }
  write_all(fd, data, path, temp);
  // The rename happens only after a clean close, so a late write error leaves the old file as it
  // was.
  if (::close(fd) != 0 || ::rename(temp.c_str(), target.c_str()) != 0) {
    // Saved before unlink, which could replace the errno of the call that failed.
    const std::string why = std::strerror(errno);
    ::unlink(temp.c_str());
    throw ArgError(path + ": cannot write: " + why);
  }
}

// The bars make leading and trailing blanks of a display line visible.
std::string display_line(const std::string& line) { return "|" + escaped(line) + "|"; }

// The state comes from what an earlier run recorded, so a number outside 0 to 3 must not index the
// table.
const char* power_name(int state) {
  static const char* const names[] = {"off", "on", "sizing", "programming voltage"};
  return state >= 0 && state <= 3 ? names[state] : "unknown";
}

std::string socket_name(int slot) {
  if (slot == 0) return "socket 0 (master)";
  if (slot == kInternalRam) return "internal RAM";
  return "slot " + std::to_string(slot);
}

// Only reads the bench and never saves it. Text that comes from outside, such as the directory, is
// passed through escaped before printing.
void show(const Bench& bench, std::ostream& out) {
  const auto& c = bench.config();
  out << "bench: " << escaped(bench.directory()) << "\n";
  out << "copier: number " << c.number << " (" << hex(c.number, 3) << "), type "
      << static_cast<unsigned>(c.type) << (c.type == 0 ? " (no copier answers)" : "") << "\n";
  out << "PC: model byte " << hex(c.bios.model, 2) << ", COM1 " << hex(c.bios.com1, 4) << ", COM2 "
      << hex(c.bios.com2, 4) << ", loop " << c.loop << "\n";
  // There is no default label: a kind added to PortChip prints no line here until it gets its own
  // case.
  switch (c.port.kind) {
    case mc::sim::PortChip::Kind::ps2:
      out << "port chip: ps2 (bidirectional, at 0x3BC, 0x378 and 0x278)\n";
      break;
    case mc::sim::PortChip::Kind::spp:
      out << "port chip: spp (its direction bit does nothing, at 0x3BC, 0x378 and 0x278)\n";
      break;
    case mc::sim::PortChip::Kind::halfps2:
      out << "port chip: halfps2 (its direction bit does not release the data lines; the "
             "copier's drivers overpower it; at 0x3BC, 0x378 and 0x278)\n";
      break;
    case mc::sim::PortChip::Kind::none:
      out << "port chip: none (no parallel port: every address reads 0xFF)\n";
      break;
    case mc::sim::PortChip::Kind::ecp:
      // The extended control register lies two above the ECP base, and its top three bits are the
      // mode: a value of 0x35 shifted right by five gives mode 1.
      out << "port chip: ecp at " << hex(c.port.base, 4) << ", extended control register at "
          << hex(static_cast<unsigned>(c.port.ecp + 2), 4) << " = " << hex(bench.ecr(), 2)
          << " (mode " << (bench.ecr() >> 5) << ")\n";
      break;
  }
  if (c.port.kind != mc::sim::PortChip::Kind::none)
    out << "control register: " << hex(c.control, 2) << "\n";
  if (!c.cable) out << "cable: none (the copier is not cabled to the port)\n";
  // An opened bench starts off; what counts is how the last run left it.
  const std::optional<int> power = mc::sim::saved_power_state(bench.directory());
  if (power) {
    out << "power state: " << *power << " (" << power_name(*power) << ")\n";
  } else {
    out << "power state: not recorded\n";
  }
  out << "faults:";
  if (bench.copier_faults().empty()) out << " none";
  for (const auto& f : bench.copier_faults()) out << " " << f.text();
  out << "\n";
  const auto display = bench.display();
  out << "display: " << display_line(display[0]) << "\n";
  out << "         " << display_line(display[1]) << "\n";
  // The internal RAM takes the index after the last socket. It is always there and has a fixed
  // size, so occupied and kind are asked only about real sockets.
  for (int slot = 0; slot <= kInternalRam; ++slot) {
    out << socket_name(slot) << ": ";
    if (slot != kInternalRam && !bench.occupied(slot)) {
      out << "empty\n";
      continue;
    }
    out << (slot == kInternalRam ? std::string("256 KiB") : bench.kind(slot)->text()) << "\n";
    for (const auto& line : mc::sim::describe_pack(bench.bytes(slot))) {
      out << "  " << line << "\n";
    }
    // Everything below concerns a pack's own faults and kind; the dereference of kind further down
    // relies on empty sockets having been skipped too.
    if (slot == kInternalRam) continue;
    const PackOptions faults = bench.faults(slot);
    if (!faults.weak_ms.empty()) {
      out << "  weak:";
      for (const auto& [address, ms] : faults.weak_ms) {
        out << " " << hex(address, 4) << "=" << ms << "ms";
      }
      out << "\n";
    }
    if (!faults.dead.empty()) {
      out << "  dead:";
      for (std::uint32_t address : faults.dead) out << " " << hex(address, 4);
      out << "\n";
    }
    const PackKind kind = *bench.kind(slot);
    if (kind.tech != PackKind::Tech::flash) continue;
    // A chip name the table does not know just leaves this line out. The size per chip comes from
    // the table, the capacity from the pack as a whole.
    if (const mc::sim::FlashChip* chip = mc::sim::find_flash_chip(kind.chip)) {
      out << "  chips: " << kind.chips << " x " << kind.chip << " (manufacturer "
          << hex(chip->maker, 2) << ", device " << hex(chip->device, 2) << ", " << chip->size / 1024
          << " KiB each), capacity " << kind.size / 1024 << " KiB\n";
    }
    // One pulse is the default, so only a differing count is worth a line.
    if (faults.erase_pulses != 1) out << "  erase pulses: " << faults.erase_pulses << "\n";
    if (!faults.program_us.empty()) {
      out << "  program time:";
      for (const auto& [address, us] : faults.program_us) {
        out << " " << hex(address, 4) << "=" << us << "us";
      }
      out << "\n";
    }
  }
}

// Arguments stay as typed until insert reads them, so each error can quote the user's own text.
// The vectors hold one entry for each time the option was given.
struct InsertArgs {
  std::string dir, slot, kind, image, erase_pulses;
  std::vector<std::string> weak, dead, program_us;
};

// Options are gathered in a local PackOptions and the bench is changed only at the end, so any
// refused argument leaves it unaltered. The kind must be parsed first, since its size and
// technology bound the checks that follow.
void insert(const InsertArgs& a) {
  auto bench = Bench::open(a.dir);
  const int slot = parse_slot(a.slot, 8);
  if (bench->occupied(slot)) {
    throw ArgError("SLOT " + a.slot + ": " + socket_name(slot) + " already holds a pack (" +
                   bench->kind(slot)->text() + "); remove it first");
  }
  const PackKind kind = PackKind::parse(a.kind);
  const std::string capacity = std::to_string(kind.size) + "-byte " + kind.text() + " pack";
  PackOptions options;
  if (!a.image.empty()) {
    // The pack's capacity is the limit: a shorter image is accepted, a longer one refused.
    options.image = read_file(a.image, kind.size, "--image " + a.image, capacity);
  }
  for (const auto& w : a.weak) {
    const std::string what = "--weak " + w;
    const auto eq = w.find('=');
    if (eq == std::string::npos) throw ArgError(what + ": expected ADDR=MS");
    const std::uint32_t address = parse_number(w.substr(0, eq), 0xFFFFFFFF, what);
    // The cap is 4294967, the largest number of milliseconds whose thousandfold still fits in 32
    // bits.
    const std::uint32_t ms = parse_number(w.substr(eq + 1), 0xFFFFFFFFu / 1000u, what);
    // Addresses count from 0, so an 8192-byte pack ends at 8191 and 8192 is refused.
    if (address >= kind.size) throw ArgError(what + ": the address lies beyond the " + capacity);
    if (ms == 0) throw ArgError(what + ": a byte needs at least 1 ms of pulses");
    if (kind.tech == PackKind::Tech::flash) {
      throw ArgError(what + ": a flash byte's program time is given with --program-us");
    }
    // Assignment means that when an address is given twice the later time holds.
    options.weak_ms[address] = ms;
  }
  for (const auto& d : a.dead) {
    const std::string what = "--dead " + d;
    const std::uint32_t address = parse_number(d, 0xFFFFFFFF, what);
    if (address >= kind.size) throw ArgError(what + ": the address lies beyond the " + capacity);
    options.dead.insert(address);
  }
  if (!a.erase_pulses.empty()) {
    const std::string what = "--erase-pulses " + a.erase_pulses;
    // Checked before the number is parsed, so on another kind of pack the user hears that the
    // option does not apply.
    if (kind.tech != PackKind::Tech::flash) throw ArgError(what + ": only a flash pack erases");
    options.erase_pulses = parse_number(a.erase_pulses, 0xFFFFFFFF, what);
    if (options.erase_pulses == 0) throw ArgError(what + ": a chip needs at least one pulse");
  }
  for (const auto& p : a.program_us) {
    const std::string what = "--program-us " + p;
    if (kind.tech != PackKind::Tech::flash) throw ArgError(what + ": only a flash pack has it");
    const auto eq = p.find('=');
    if (eq == std::string::npos) throw ArgError(what + ": expected ADDR=US");
    const std::uint32_t address = parse_number(p.substr(0, eq), 0xFFFFFFFF, what);
    const std::uint32_t us = parse_number(p.substr(eq + 1), 0xFFFFFFFF, what);
    if (address >= kind.size) throw ArgError(what + ": the address lies beyond the " + capacity);
    if (us == 0) throw ArgError(what + ": a byte needs at least 1 us of pulses");
    options.program_us[address] = us;
  }
  bench->insert(slot, kind, options);
  bench->save();
}

void set_faults(const std::string& dir, const std::vector<std::string>& specs, bool clear) {
  // The two sides are equal exactly in the two bad cases: --clear together with a SPEC (both
  // true), and neither of them (both false).
  if (clear == !specs.empty()) throw ArgError("fault: give SPEC... or --clear");
  auto bench = Bench::open(dir);
  std::vector<mc::sim::CopierFault> added;
  // All specs are parsed before the bench is altered, so one bad spec adds none of the others.
  for (const auto& spec : specs) added.push_back(mc::sim::parse_fault(spec));
  // New faults are combined with those already set; only --clear drops the old ones.
  bench->set_copier_faults(clear ? std::vector<mc::sim::CopierFault>{}
                                 : mc::sim::add_faults(bench->copier_faults(), added));
  bench->save();
}

// Built from the same table that defines the fault kinds, so a kind added there appears in the
// help by itself.
std::string fault_help() {
  std::string text = "SPEC, one of:";
  for (const auto& k : mc::sim::fault_kinds()) {
    text += std::string("\n  ") + k.syntax + ": " + k.meaning;
  }
  return text;
}

}  // namespace

namespace mc::rig {

// Returns 0 on success, 1 when a command fails, 2 for an unknown command word, and otherwise the
// parser's own exit code. The closures capture locals by reference, which holds because parsing
// and execution both end before this function returns.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const Invocation& how) {
  // A bench another program holds is waited for with mcrig's notice on
  // err, whatever the program around this one set.
  const mc::sim::ThreadHoldWait wait(
      {"mcrig", {}, [&err](const std::string& text) { err << text << std::flush; }});
  CLI::App app{"mcrig: create and inspect a simulated pack copier bench"};
  app.require_subcommand(1);
  // Hides the function's own name from here on. The callback of the chosen subcommand fills it,
  // and require_subcommand(1) lets only one be chosen.
  std::function<void()> run;
  std::string dir;

  // init
  auto* init = app.add_subcommand("init", "new bench, all sockets empty");
  // Kept as text so that parse_number handles defaults and user input alike, hexadecimal included,
  // and errors can name the option.
  std::string number = "1", type = "5", model = "0xFE", com1 = "0x3F8", com2 = "0x2F8",
              loop = "3000", port = "ps2";
  bool no_cable = false;
  init->add_option("DIR", dir, "bench directory")->required();
  init->add_option("--number", number, "copier number 0-4095 (default 1)");
  init->add_option("--type", type, "copier type 0-15, 0 = no copier answers (default 5)");
  init->add_option("--model", model, "BIOS model byte (default 0xFE)");
  init->add_option("--com1", com1, "BIOS serial port word of COM1 (default 0x3F8)");
  init->add_option("--com2", com2, "BIOS serial port word of COM2 (default 0x2F8)");
  init->add_option(
      "--loop", loop,
      "timer counts of 1000 loop passes (default 3000; mcflash measures it to within 2)");
  init->add_option("--port", port,
                   "the PC's parallel port chip: ps2 (default; bidirectional, at the legacy "
                   "bases), spp (its direction bit does nothing), halfps2 (its direction bit "
                   "does not release the lines; the copier's drivers overpower it), none (no "
                   "port at all) or ecp:BASE,ECPBASE (a card at BASE whose direction bit works "
                   "only in the byte or EPP mode of its extended control register at ECPBASE + "
                   "2; reach it with MCLPT=BASE,ECPBASE)");
  init->add_flag("--no-cable", no_cable, "the copier is not cabled to the port");
  init->callback([&] {
    run = [&] {
      mc::sim::BenchConfig c;
      c.port = mc::sim::PortChip::parse(port);
      // The upper bound passed to parse_number is what makes each narrowing cast here lossless.
      c.number = static_cast<std::uint16_t>(parse_number(number, 4095, "--number " + number));
      c.type = static_cast<std::uint8_t>(parse_number(type, 15, "--type " + type));
      c.bios.model = static_cast<std::uint8_t>(parse_number(model, 0xFF, "--model " + model));
      c.bios.com1 = static_cast<std::uint16_t>(parse_number(com1, 0xFFFF, "--com1 " + com1));
      c.bios.com2 = static_cast<std::uint16_t>(parse_number(com2, 0xFFFF, "--com2 " + com2));
      c.loop = parse_number(loop, 0xFFFF, "--loop " + loop);
      c.cable = !no_cable;
      // The kernel's driver leaves a card's control register at 0x0C.
      if (c.port.kind == mc::sim::PortChip::Kind::ecp) c.control = 0x0C;
      // Reached only when every option has parsed, so a bad value creates no bench.
      Bench::create(dir, c);
    };
  });

  auto* demo = app.add_subcommand("demo", "new bench with sample packs");
  demo->add_option("DIR", dir, "bench directory")->required();
  demo->callback([&] { run = [&] { Bench::create_demo(dir); }; });

  InsertArgs ins;
  auto* insert_cmd = app.add_subcommand("insert", "put a pack into a socket");
  insert_cmd->add_option("DIR", ins.dir, "bench directory")->required();
  insert_cmd->add_option("SLOT", ins.slot, "0 (master) to 8")->required();
  insert_cmd
      ->add_option("KIND", ins.kind,
                   "eprom:SIZE[:linear|:paged], ram:SIZE[...], flash:CHIP[x2], gen1:SIZE")
      ->required();
  insert_cmd->add_option("--image", ins.image, "bytes from address 0 (the rest blank)");
  // Without allow_extra_args(false) a repeatable option would also swallow the words after it,
  // such as DIR or SLOT. Several bytes are given by repeating the option.
  insert_cmd->add_option("--weak", ins.weak, "ADDR=MS: the byte needs MS ms of pulses")
      ->allow_extra_args(false);
  insert_cmd->add_option("--dead", ins.dead, "ADDR: the byte never programs")
      ->allow_extra_args(false);
  insert_cmd->add_option("--erase-pulses", ins.erase_pulses,
                         "flash: 10 ms erase pulses a chip needs (default 1)");
  insert_cmd
      ->add_option("--program-us", ins.program_us,
                   "ADDR=US: the flash byte needs US us of program pulses (default 10)")
      ->allow_extra_args(false);
  insert_cmd->callback([&] { run = [&] { insert(ins); }; });

  // Shared by remove and read, as dir is by several commands; only one subcommand runs, so they
  // cannot clash.
  std::string slot_text;
  auto* remove = app.add_subcommand("remove", "take the pack out of a socket");
  remove->add_option("DIR", dir, "bench directory")->required();
  remove->add_option("SLOT", slot_text, "0 (master) to 8")->required();
  remove->callback([&] {
    run = [&] {
      auto bench = Bench::open(dir);
      const int slot = parse_slot(slot_text, 8);
      if (!bench->occupied(slot)) {
        throw ArgError("SLOT " + slot_text + ": " + socket_name(slot) + " is empty");
      }
      bench->remove(slot);
      bench->save();
    };
  });

  auto* show_cmd = app.add_subcommand("show", "sockets, kinds, headers, display");
  show_cmd->add_option("DIR", dir, "bench directory")->required();
  // The opened bench is a temporary that lives until show has returned.
  show_cmd->callback([&] { run = [&] { show(*Bench::open(dir), out); }; });

  std::string file;
  auto* read = app.add_subcommand("read", "raw bytes of a pack (whole capacity)");
  read->add_option("DIR", dir, "bench directory")->required();
  read->add_option("SLOT", slot_text, "0 (master) to 8, 9 = internal RAM")->required();
  read->add_option("FILE", file, "file to write; - for standard output")->required();
  read->callback([&] {
    run = [&] {
      auto bench = Bench::open(dir);
      const int slot = parse_slot(slot_text, kInternalRam);
      if (slot != kInternalRam && !bench->occupied(slot)) {
        throw ArgError("SLOT " + slot_text + ": " + socket_name(slot) + " is empty");
      }
      // "-" is standard output: the bytes go to a pipe or another program.
      if (file == "-") {
        const Bytes bytes = bench->bytes(slot);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // A stream does not throw by default, so the flush and the test after it are what turn a
        // full disk or closed output into a failed command.
        out.flush();
        if (!out) throw std::runtime_error("read: cannot write to standard output");
        return;
      }
      write_file(file, bench->bytes(slot));
    };
  });

  auto* serve = app.add_subcommand("serve", "serial controller on a pseudo-terminal");
  serve->add_option("DIR", dir, "bench directory")->required();
  serve->callback([&] {
    run = [&] {
      // The serving function is supplied by the caller, since it needs control of the process's
      // signals; a caller that gives none gets this error.
      if (!how.serve) throw std::runtime_error("serve: only the mcrig program serves a bench");
      how.serve(dir, out);
    };
  });

  std::vector<std::string> specs;
  bool clear = false;
  auto* fault = app.add_subcommand("fault", "faults the copier shows (kept in bench.json)");
  fault->add_option("DIR", dir, "bench directory")->required();
  fault->add_option("SPEC", specs, fault_help());
  fault->add_flag("--clear", clear, "no faults");
  fault->callback([&] { run = [&] { set_faults(dir, specs, clear); }; });

  // Catches a mistyped command before the parser does, to list the valid ones. rfind with position
  // 0 matches only a leading dash, so options such as --help go on to the parser.
  if (!args.empty() && args[0].rfind('-', 0) != 0) {
    bool known = false;
    // The filter makes the library return every defined subcommand; without one it returns only
    // those already parsed, which is none at this point.
    for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
      known = known || sub->get_name() == args[0];
    }
    if (!known) {
      err << "mcrig: unknown command \"" << args[0]
          << "\" (one of init, demo, insert, remove, show, read, serve, fault)\n";
      return 2;
    }
  }
  // The parser takes element 0 as the program name. The pointers borrow from how and args, which
  // must stay unchanged until parsing is done.
  std::vector<const char*> argv{how.program.c_str()};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    // A request for help also arrives as a ParseError; exit then prints the help to out and
    // returns 0, while real errors go to err.
    return app.exit(e, out, err);
  }
  try {
    if (run) run();
  } catch (const std::exception& e) {  // bench and argument errors name what is wrong
    err << "mcrig: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace mc::rig
