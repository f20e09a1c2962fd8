// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/lpt.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#if __has_include(<linux/ppdev.h>)
#include <linux/ppdev.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace mc {

namespace {

// The control register at rest between the copier's cycles: select-in
// low, initialise high, auto-feed high, the data lines released. With
// initialise low beside it (the other value the ECR's presence test
// writes) the copier neither takes a byte nor answers.
constexpr std::uint8_t kRest = 0x3D;
// Polls of the ECR while a FIFO empties: some milliseconds on a real
// card's bus.
constexpr int kDrainPolls = 10000;

std::string hex(unsigned v) {
  char t[12];
  std::snprintf(t, sizeof t, "0x%X", v);
  return t;
}

// Works out which parallel port a run uses and holds it for the run's length. The MCLPT text gives
// a base and perhaps an ECP base, and the /proc/ioports text gives the parport number and a second
// range. LptAccess::claim_ports brings these together: it claims the kernel device first, then the
// registers, and last puts the extended control register into byte mode. Release undoes this in
// reverse, register before device. Parsers and claims report a failure through an error string.
bool parse_hex(const std::string& text, std::uint16_t& value) {
  // Three to six characters leave one to four digits after the 0x, so v cannot exceed 0xFFFF in
  // the loop.
  if (text.size() < 3 || text.size() > 6 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
    return false;
  unsigned v = 0;
  for (std::size_t i = 2; i < text.size(); ++i) {
    const char c = text[i];
    unsigned d = 0;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    v = v * 16 + d;
  }
  if (v == 0 || v > 0xFFFC) return false;  // room for the three registers
  value = static_cast<std::uint16_t>(v);
  return true;
}

bool is_legacy(std::uint16_t base) {
  return std::find(std::begin(kLegacyLptBases), std::end(kLegacyLptBases), base) !=
         std::end(kLegacyLptBases);
}

// One range of the port list with its owner.
struct Range {
  unsigned start, end;
  std::string who;
  unsigned size() const { return end - start + 1; }
};

// Lines such as "  d880-d882 : parport0".
std::vector<Range> ranges_of(const std::string& text) {
  std::vector<Range> ranges;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t at = line.find_first_not_of(' ');
    const std::size_t dash = line.find('-'), colon = line.find(" : ");
    if (at == std::string::npos || dash == std::string::npos || colon == std::string::npos ||
        dash > colon || at >= dash)
      continue;
    const std::string first = line.substr(at, dash - at);
    const std::string last = line.substr(dash + 1, colon - dash - 1);
    char* end = nullptr;
    const unsigned long start = std::strtoul(first.c_str(), &end, 16);
    if (end == first.c_str() || *end != '\0' || start > 0xFFFF) continue;
    const unsigned long stop = std::strtoul(last.c_str(), &end, 16);
    if (end == last.c_str() || *end != '\0' || stop > 0xFFFF || stop < start) continue;
    ranges.push_back(
        {static_cast<unsigned>(start), static_cast<unsigned>(stop), line.substr(colon + 3)});
  }
  return ranges;
}

// N of an owner "parportN", or -1.
int parport_number(const std::string& who) {
  if (who.rfind("parport", 0) != 0 || who.size() <= 7) return -1;
  char* end = nullptr;
  const long n = std::strtol(who.c_str() + 7, &end, 10);
  return *end == '\0' && n >= 0 && n < 1000 ? static_cast<int>(n) : -1;
}

IoportsEntry entry_at(const std::vector<Range>& ranges, const Range& base_range) {
  IoportsEntry e;
  e.number = parport_number(base_range.who);
  const unsigned base = base_range.start;
  for (const Range& r : ranges) {
    if (r.who != base_range.who || &r == &base_range) continue;
    if (r.start == base + 3) e.epp = true;
    const bool outside = r.end < base || r.start > base + 7;
    if (outside && r.size() == 3 && !e.ecp) e.ecp = static_cast<std::uint16_t>(r.start);
  }
  return e;
}

// The base of an owner's ranges, where the list tells: the range below
// its EPP registers, or of two 3-port ranges 0x400 apart the lower, or
// the only one.
std::optional<unsigned> owner_base(const std::vector<Range>& ranges, const std::string& who) {
  std::vector<const Range*> mine;
  for (const Range& r : ranges) {
    if (r.who == who) mine.push_back(&r);
  }
  for (const Range* a : mine) {
    for (const Range* b : mine) {
      if (a != b && b->start == a->start + 3 && b->size() == 5) return a->start;
    }
  }
  if (mine.size() == 1) return mine[0]->start;
  if (mine.size() == 2) {
    const unsigned lo = std::min(mine[0]->start, mine[1]->start);
    const unsigned hi = std::max(mine[0]->start, mine[1]->start);
    if (hi == lo + 0x400) return lo;
  }
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------
// The host's files

std::string HostFiles::read(const std::string& path) const {
  std::ifstream in(root + path);
  if (!in) return "";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool HostFiles::exists(const std::string& path) const {
  return ::access((root + path).c_str(), F_OK) == 0;
}

std::vector<std::string> HostFiles::names(const std::string& dir, const std::string& prefix) const {
  std::vector<std::string> found;
  DIR* d = ::opendir((root + dir).c_str());
  if (d == nullptr) return found;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind(prefix, 0) == 0 && name != "." && name != "..") found.push_back(name);
  }
  ::closedir(d);
  std::sort(found.begin(), found.end());
  return found;
}

std::string HostFiles::lockdown() const {
  // "none [integrity] confidentiality": the mode in force is bracketed.
  const std::string text = read("/sys/kernel/security/lockdown");
  const std::size_t open = text.find('['), close = text.find(']');
  if (open == std::string::npos || close == std::string::npos || close < open) return "";
  const std::string mode = text.substr(open + 1, close - open - 1);
  return mode == "none" ? "" : mode;
}

// ---------------------------------------------------------------------------
// MCLPT and the port list

std::optional<LptPort> parse_lpt(const std::string& value, std::string& error) {
  LptPort port;
  const std::size_t comma = value.find(',');
  std::uint16_t ecp = 0;
  if (!parse_hex(value.substr(0, comma), port.base) ||
      (comma != std::string::npos && !parse_hex(value.substr(comma + 1), ecp))) {
    error = "MCLPT=" + value +
            " is not a port: use BASE or BASE,ECPBASE in hexadecimal (0xDC00,0xD880)";
    return std::nullopt;
  }
  if (comma != std::string::npos) {
    // The ECP block's three registers lie apart from the port's eight
    // (its own three and the EPP registers above them).
    if (ecp + 2u >= port.base && ecp <= port.base + 7u) {
      error = "MCLPT=" + value + ": the ECP block " + hex(ecp) + "-" + hex(ecp + 2u) +
              " overlaps the port's registers " + hex(port.base) + "-" + hex(port.base + 7u) +
              "; the ECP base is the card's other range (as in MCLPT=0xDC00,0xD880)";
      return std::nullopt;
    }
    port.ecp = ecp;
  }
  return port;
}

std::optional<LptPort> read_mclpt(std::string& error) {
  error.clear();
  const char* v = std::getenv("MCLPT");
  if (v == nullptr || v[0] == '\0') return std::nullopt;
  return parse_lpt(v, error);
}

std::optional<IoportsEntry> find_parport(const std::string& ioports_text, std::uint16_t base) {
  const std::vector<Range> ranges = ranges_of(ioports_text);
  for (const Range& r : ranges) {
    if (r.start != base || parport_number(r.who) < 0) continue;
    // A range at base that is another range's ECP block is no base.
    const std::optional<unsigned> owners = owner_base(ranges, r.who);
    if (owners && *owners != base) continue;
    return entry_at(ranges, r);
  }
  return std::nullopt;
}

std::string listed_conflict(const std::string& ioports_text, const LptPort& port) {
  const std::vector<Range> ranges = ranges_of(ioports_text);
  for (const Range& r : ranges) {
    if (parport_number(r.who) < 0) continue;
    const std::optional<unsigned> base = owner_base(ranges, r.who);
    if (!base) continue;
    const std::string swapped = port.ecp && *port.ecp == *base
                                    ? " (swapped? MCLPT=" + hex(*base) + "," + hex(port.base) + ")"
                                    : " (MCLPT=" + hex(*base) + " names that port)";
    if (r.start == port.base && *base != port.base) {
      const char* what = r.start == *base + 3 ? "the EPP registers" : "the ECP block";
      return "the kernel lists " + hex(port.base) + " as " + what + " of " + r.who +
             ", whose base is " + hex(*base) + swapped;
    }
    if (port.ecp && r.start == *port.ecp && *base == *port.ecp) {
      return "the kernel lists " + hex(*port.ecp) + " as the base of " + r.who +
             ", not an ECP block" + swapped;
    }
  }
  return "";
}

// Keeps the offset within the three registers: with base 0xDC00, 0x379 becomes 0xDC01, while 0x37B
// is returned unchanged.
std::uint16_t LptPortIo::map(std::uint16_t port) const {
  for (std::uint16_t legacy : kLegacyLptBases) {
    if (port >= legacy && port < legacy + 3)
      return static_cast<std::uint16_t>(base_ + (port - legacy));
  }
  return port;
}

// ---------------------------------------------------------------------------
// The extended control register

bool Ecr::fifo_drained() {
  for (int i = 0; i < kDrainPolls; ++i) {
    if ((io_.in(ecr_)&kFifoEmpty) != 0) return true;
  }
  return false;
}

bool Ecr::set_mode(int m) {
  const int from = mode(now_);
  if (from == m) return true;
  // Between two modes above 001 the standard goes through 000 or 001.
  if (from > kByteMode && m > kByteMode && !set_mode(kByteMode)) return false;
  // Leaving a FIFO mode resets its FIFO: whatever it holds would be lost.
  if (fifo_mode(mode(now_)) && !fifo_drained()) return false;
  const std::uint8_t v =
      static_cast<std::uint8_t>((now_ & ~(kModeMask | kReadOnly)) | ((m & 7) << 5));
  io_.out(ecr_, v);
  now_ = v;
  changed_ = true;
  return true;
}

bool Ecr::enter_byte_mode(std::uint8_t rest, std::string& why) {
  found_ = io_.in(ecr_);
  now_ = found_;
  if (fifo_mode(mode(found_)) && (found_ & kFifoEmpty) == 0 && !fifo_drained()) {
    why = "its FIFO (mode " + std::to_string(mode(found_)) +
          ") holds data that does not drain: another driver may be using the port";
    return false;
  }
  const std::uint8_t first = io_.in(ecr_);
  if ((first & kReadOnly) != kFifoEmpty) {
    why = "it reads " + hex(first) + ", not an empty FIFO";
    return false;
  }
  // Some older cards decode too few address lines: what answers there is
  // the control register once more.
  io_.out(control_, static_cast<std::uint8_t>(rest ^ 0x04));
  const std::uint8_t a = io_.in(ecr_);
  io_.out(control_, rest);
  const std::uint8_t b = io_.in(ecr_);
  if (a != first || b != first) {
    why = "it follows the control register (a mirror of it)";
    return false;
  }
  if (!set_mode(kByteMode)) {
    why = "its FIFO does not drain";
    return false;
  }
  const std::uint8_t back = io_.in(ecr_);
  if ((back & ~kReadOnly) != (now_ & ~kReadOnly) || (back & kReadOnly) != kFifoEmpty) {
    why = "the byte mode " + hex(now_) + " reads back as " + hex(back);
    restore();
    return false;
  }
  return true;
}

void Ecr::restore() {
  if (!changed_) return;
  set_mode(mode(found_));
  changed_ = false;
}

// ---------------------------------------------------------------------------
// The port

std::uint16_t LptAccess::map(std::uint16_t port) const {
  if (!lpt_) return port;
  return LptPortIo(inner_, lpt_->base).map(port);
}

void LptAccess::clear_epp_timeout(std::uint16_t base) {
  // Status bit 0: an EPP cycle timed out. Some chips ignore plain cycles
  // while it is pending; some clear it on a second read, some by writing
  // 1, others by writing 0.
  const std::uint16_t status = static_cast<std::uint16_t>(base + 1);
  if ((inner_.in(status)&0x01) == 0) return;
  inner_.in(status);
  const std::uint8_t r = inner_.in(status);
  inner_.out(status, static_cast<std::uint8_t>(r | 0x01));
  inner_.out(status, static_cast<std::uint8_t>(r & 0xFE));
}

bool LptAccess::claim_ports(std::uint16_t first, std::uint16_t count, std::string& error) {
  if (!is_legacy(first)) return inner_.claim_ports(first, count, error);
  const std::uint16_t base = map(first);
  const std::optional<IoportsEntry> listed = find_parport(host_.port_list, base);
  if (host_.files && listed) {
    const std::string device = "/dev/parport" + std::to_string(listed->number);
    if (host_.files->exists(device)) {
      // The kernel lists each driver registered on the port by name.
      const bool lp = host_.files->exists("/proc/sys/dev/parport/parport" +
                                          std::to_string(listed->number) + "/devices/lp");
      device_ = ParportClaim::claim(host_.files->root + device, error, lp);
      if (!device_) return false;
    } else {
      std::fprintf(stderr,
                   "%s: %s is missing (the ppdev module is not loaded), so the port at %s is not "
                   "claimed and a kernel driver may use it meanwhile: modprobe ppdev\n",
                   program_invocation_short_name, device.c_str(), hex(base).c_str());
    }
  }
  if (!inner_.claim_ports(base, 3, error)) return false;
  clear_epp_timeout(base);
  if (!found_) {
    found_ = Found{base, inner_.in(base), inner_.in(static_cast<std::uint16_t>(base + 2))};
  }
  // The ECP block: given in MCLPT, listed by the kernel, or tried at
  // base + 0x400 on a legacy port.
  std::optional<std::uint16_t> block;
  std::string source;
  if (lpt_ && lpt_->ecp) {
    block = lpt_->ecp;
    source = "given in MCLPT";
  } else if (listed && listed->ecp) {
    block = listed->ecp;
    source = "listed by the kernel";
  }
  const bool given = block.has_value();
  if (!block && is_legacy(base)) block = static_cast<std::uint16_t>(base + 0x400);
  if (!block || ecr_) return true;
  std::string why;
  if (!inner_.claim_ports(*block, 3, why)) {
    if (!given) return true;
    error = why;
    return false;
  }
  auto ecr = std::make_unique<Ecr>(inner_, base, *block);
  if (ecr->enter_byte_mode(kRest, why)) {
    ecr_ = std::move(ecr);
    ecp_ = block;
    return true;
  }
  if (!given) return true;
  error = "no extended control register answers at " + hex(*block + 2u) + " (the ECP block " +
          hex(*block) + " " + source + "): " + why;
  return false;
}

std::string LptAccess::absent_port(std::uint16_t /*base*/) {
  if (!host_.files) return "";
  const std::vector<std::string> usb = host_.files->names("/dev/usb", "lp");
  if (usb.empty()) return "";
  return "/dev/usb/" + usb[0] +
         " is a USB printer adapter, which cannot drive the copier (it has no port registers); "
         "a motherboard, PCI or PCIe parallel port can";
}

void LptAccess::release() {
  // The control register first, while the ECR still holds the byte mode
  // (where the direction bit can change): the data lines driven as found.
  // An address where both read 0xFF holds no port: nothing to put back.
  if (found_ && !(found_->data == 0xFF && found_->control == 0xFF)) {
    if ((found_->control & 0x20) == 0) inner_.out(found_->base, found_->data);
    inner_.out(static_cast<std::uint16_t>(found_->base + 2), found_->control);
  }
  found_.reset();
  if (ecr_) {
    ecr_->restore();
    ecr_.reset();
  }
  device_.reset();
}

// ---------------------------------------------------------------------------
// The kernel's device

std::string ParportClaim::refusal(const std::string& device, int e, bool lp_holds) {
  if (e == ENXIO && !lp_holds) {
    return device +
           ": another program has claimed the port, so it cannot be claimed for this program "
           "alone";
  }
  if (e == ENXIO) {
    return device +
           ": the port cannot be claimed for this program alone: the kernel's lp printer "
           "driver holds it (unload it with: modprobe -r lp)";
  }
  if (e == EBUSY) return device + ": another program has claimed the port";
  return device + ": cannot claim the port for this program alone (" + std::strerror(e) + ")";
}

std::optional<ParportClaim> ParportClaim::claim(const std::string& device, std::string& error,
                                                bool lp_holds) {
#if defined(PPCLAIM) && defined(PPEXCL)
  const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = device + ": cannot open: " + std::strerror(errno);
    return std::nullopt;
  }
  if (::ioctl(fd, PPEXCL) != 0 || ::ioctl(fd, PPCLAIM) != 0) {
    error = refusal(device, errno, lp_holds);
    ::close(fd);
    return std::nullopt;
  }
  return ParportClaim(fd);
#else
  error = device + ": this build has no parallel port device support";
  return std::nullopt;
#endif
}

ParportClaim::~ParportClaim() {
  // A moved-from claim holds -1 and has nothing to give back.
  if (fd_ < 0) return;
#if defined(PPRELEASE)
  ::ioctl(fd_, PPRELEASE);
#endif
  ::close(fd_);
}

}  // namespace mc
