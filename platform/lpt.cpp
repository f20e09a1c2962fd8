// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/lpt.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#if __has_include(<linux/ppdev.h>)
#include <linux/ppdev.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace mc {

namespace {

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

}  // namespace

std::optional<LptPort> parse_lpt(const std::string& value, std::string& error) {
  LptPort port;
  const std::size_t comma = value.find(',');
  std::uint16_t ecp = 0;
  // Without a comma, substr(0, npos) takes the whole value. A trailing comma, as in "0xDC00,",
  // leaves an empty second part, which parse_hex refuses.
  if (!parse_hex(value.substr(0, comma), port.base) ||
      (comma != std::string::npos && !parse_hex(value.substr(comma + 1), ecp))) {
    error = "MCLPT=" + value +
            " is not a port: use BASE or BASE,ECPBASE in hexadecimal (0xDC00,0xD880)";
    return std::nullopt;
  }
  // Set only when given, so that an absent ECP base stays nullopt and claim_ports can fall back on
  // the listed one.
  if (comma != std::string::npos) port.ecp = ecp;
  return port;
}

std::optional<LptPort> read_mclpt(std::string& error) {
  error.clear();
  const char* v = std::getenv("MCLPT");
  if (v == nullptr || v[0] == '\0') return std::nullopt;
  return parse_lpt(v, error);
}

std::optional<IoportsEntry> find_parport(const std::string& ioports_text, std::uint16_t base) {
  // Lines such as "  d880-d882 : parport0": each range with its owner.
  struct Range {
    unsigned long start;
    std::string who;
  };
  std::vector<Range> ranges;
  std::istringstream in(ioports_text);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t at = line.find_first_not_of(' ');
    const std::size_t dash = line.find('-'), colon = line.find(" : ");
    // A dash after the colon belongs to the owner's name, not to a range.
    if (at == std::string::npos || dash == std::string::npos || colon == std::string::npos ||
        dash > colon || at >= dash)
      continue;
    const std::string first = line.substr(at, dash - at);
    char* end = nullptr;
    const unsigned long start = std::strtoul(first.c_str(), &end, 16);
    if (*end != '\0' || start > 0xFFFF) continue;
    ranges.push_back({start, line.substr(colon + 3)});
  }
  for (const Range& r : ranges) {
    // "parport" is seven characters, so at least one more must follow. The strtol check below then
    // drops names such as parport_pc, whose rest is not a number.
    if (r.start != base || r.who.rfind("parport", 0) != 0 || r.who.size() <= 7) continue;
    char* end = nullptr;
    const long number = std::strtol(r.who.c_str() + 7, &end, 10);
    if (*end != '\0' || number < 0) continue;
    IoportsEntry entry{static_cast<int>(number), std::nullopt};
    // Searches from the first range again, because the ECP block may be listed before the base, as
    // 0xD880 is before 0xDC00.
    for (const Range& other : ranges) {
      if (other.who == r.who && other.start != base) {
        entry.ecp = static_cast<std::uint16_t>(other.start);
        break;
      }
    }
    return entry;
  }
  return std::nullopt;
}

std::string host_ioports() {
  std::ifstream in("/proc/ioports");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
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

std::uint16_t LptAccess::map(std::uint16_t port) const {
  if (!lpt_) return port;
  return LptPortIo(inner_, lpt_->base).map(port);
}

bool LptAccess::claim_ports(std::uint16_t first, std::uint16_t count, std::string& error) {
  const std::uint16_t base = map(first);
  bool is_lpt = false;
  for (std::uint16_t legacy : kLegacyLptBases) is_lpt = is_lpt || first == legacy;
  if (!is_lpt) return inner_.claim_ports(first, count, error);
  std::optional<IoportsEntry> listed;
  if (host_) listed = find_parport(host_ioports(), base);
  // An ECP base given in MCLPT wins over the one listed by the kernel.
  ecp_ = lpt_ && lpt_->ecp ? lpt_->ecp : (listed ? listed->ecp : std::nullopt);
  if (listed) {
    const std::string device = "/dev/parport" + std::to_string(listed->number);
    // A port without a device node is not an error: the run goes on without a kernel claim.
    if (::access(device.c_str(), F_OK) == 0) {
      device_ = ParportClaim::claim(device, error);
      if (!device_) return false;
    }
  }
  if (!inner_.claim_ports(base, count, error)) return false;
  // The ECP registers must be granted before EcpByteMode is built, since its constructor already
  // reads and writes one of them. A failure here leaves device_ held until release() or the
  // destructor.
  if (ecp_) {
    if (!inner_.claim_ports(*ecp_, 3, error)) return false;
    byte_mode_ = std::make_unique<EcpByteMode>(inner_, *ecp_);
  }
  return true;
}

void LptAccess::release() {
  // The register is written back while the kernel device is still claimed.
  byte_mode_.reset();  // the extended control register as found
  device_.reset();
}

// The initialisers run in the order the members are declared: found_ reads through io_ and ecr_,
// so it must stay after both. The body then overwrites the register.
EcpByteMode::EcpByteMode(PortIo& io, std::uint16_t ecp_base)
    : io_(io), ecr_(static_cast<std::uint16_t>(ecp_base + 2)), found_(io.in(ecr_)) {
  io_.out(ecr_, kByteMode);
}

EcpByteMode::~EcpByteMode() { release(); }

void EcpByteMode::release() {
  // Makes the write-back happen once, even when release() is called before the destructor.
  if (!held_) return;
  held_ = false;
  io_.out(ecr_, found_);
}

std::optional<ParportClaim> ParportClaim::claim(const std::string& device, std::string& error) {
#if defined(PPCLAIM) && defined(PPEXCL)
  const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = device + ": cannot open: " + std::strerror(errno);
    return std::nullopt;
  }
  // PPEXCL only marks the descriptor and takes effect at the claim, so it has to come before
  // PPCLAIM.
  if (::ioctl(fd, PPEXCL) != 0 || ::ioctl(fd, PPCLAIM) != 0) {
    // The message is built before close(), which may change errno.
    error = device + ": cannot claim the port for this program alone (" + std::strerror(errno) +
            "): another driver or program has it";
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
