// SPDX-License-Identifier: GPL-2.0-or-later
// The host's parallel port card: MCLPT, the kernel's port list, the legacy
// bases led to the card, the extended control register used as the
// kernel uses it and put back, the registers as found on the way out, the
// kernel's own drivers and lockdown named in the messages.
#include "platform/lpt.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "platform/raw_port_io.h"

namespace mc {
namespace {

namespace fs = std::filesystem;

// The base stands for eight registers, base to base + 7, so 0xFFFE is refused although it fits in
// sixteen bits: its block would run past 0xFFFF. An ECP block may lie above or below the base but
// must not touch those eight: 0xDC05 falls inside them, and 0xDBFE reaches 0xDC00 with its third
// register. Both orders of 0x3000 and 0x3010 parse, because the text alone cannot show which one
// is the base; listed_conflict settles that against the port list.
TEST(Mclpt, BaseOrBaseAndEcpBase) {
  const struct {
    const char* text;
    bool ok;
    std::uint16_t base;
    std::optional<std::uint16_t> ecp;
    const char* why;  // what a refusal says beside the value
  } cases[] = {
      {"0xDC00", true, 0xDC00, std::nullopt, ""},
      {"0xdc00,0xd880", true, 0xDC00, 0xD880, ""},
      {"0x378", true, 0x378, std::nullopt, ""},
      {"0x3000,0x3010", true, 0x3000, 0x3010, ""},
      {"0x3010,0x3000", true, 0x3010, 0x3000, ""},
      {"DC00", false, 0, std::nullopt, "is not a port"},
      {"0xDC00,", false, 0, std::nullopt, "is not a port"},
      {"0xDC00,D880", false, 0, std::nullopt, "is not a port"},
      {"0x10000", false, 0, std::nullopt, "is not a port"},
      {"0x0", false, 0, std::nullopt, "is not a port"},
      {"0xFFFE", false, 0, std::nullopt, "is not a port"},
      {"0xDC0G", false, 0, std::nullopt, "is not a port"},
      {"0xDC00,0xDC00", false, 0, std::nullopt, "overlaps the port's registers 0xDC00-0xDC07"},
      {"0xDC00,0xDC05", false, 0, std::nullopt, "overlaps"},
      {"0xDC00,0xDBFE", false, 0, std::nullopt, "overlaps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const std::optional<LptPort> p = parse_lpt(c.text, error);
    ASSERT_EQ(p.has_value(), c.ok) << error;
    // A refusal leaves p empty, so the loop must move on before the fields are read. The message
    // has to quote the whole setting as it was given, not just the half that failed.
    if (!c.ok) {
      EXPECT_NE(error.find(std::string("MCLPT=") + c.text), std::string::npos) << error;
      EXPECT_NE(error.find(c.why), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(p->base, c.base);
    EXPECT_EQ(p->ecp, c.ecp);
  }
}

// Port lists as kernels show them.
const char* const kLegacy =
    "0000-0cf7 : PCI Bus 0000:00\n"
    "  0378-037a : parport0\n"
    "  037b-037f : parport0\n"
    "  03c0-03df : vga+\n"
    "  0778-077a : parport0\n";
// No third range here: the EPP registers follow the base at + 3, and nothing in the list can be
// taken for an ECP block.
const char* const kPciEpp =
    "1000-1fff : PCI Bus 0000:02\n"
    "  1070-1072 : parport1\n"
    "  1073-1077 : parport1\n";
// Three registers and no range at + 3, so the port is found with epp false.
const char* const kPciAlone = "  1c10-1c12 : parport2\n";
// The list ascends by address, so the ECP block stands before the base it belongs to. Both ranges
// are three registers wide; what sets 0x3010 apart is the range 0x3013-0x3017 directly after it.
const char* const kPciBelow =
    "3000-3fff : PCI Bus 0000:05\n"
    "  3000-3002 : parport3\n"
    "  3010-3012 : parport3\n"
    "  3013-3017 : parport3\n";
// The ECP block is again below the base, and this time not at a fixed distance: 0xDC00 - 0xD880 is
// 0x380, so base + 0x400 would miss it.
const char* const kPciCard =
    "d000-dfff : PCI Bus 0000:03\n"
    "  d880-d882 : parport0\n"
    "  dc00-dc02 : parport0\n"
    "  dc03-dc07 : parport0\n";

// An address counts as a port when it is the start of the port's base range; the start of its EPP
// range or ECP block yields no entry, even though the same parport name stands beside it. That is
// what keeps 0x37B and 0x778 from passing as ports of their own.
TEST(Ioports, ThePortOfABaseWithItsEppRegistersAndEcpBlock) {
  const struct {
    const char* what;
    const char* list;
    std::uint16_t base;
    int number;  // -1: not listed as a port's base
    bool epp;
    std::optional<std::uint16_t> ecp;
  } cases[] = {
      {"legacy port: base, EPP, ECP", kLegacy, 0x378, 0, true, 0x778},
      {"legacy port: its EPP registers are no base", kLegacy, 0x37B, -1, false, std::nullopt},
      {"legacy port: its ECP block is no base", kLegacy, 0x778, -1, false, std::nullopt},
      {"PCI card with base and EPP only", kPciEpp, 0x1070, 1, true, std::nullopt},
      {"PCI card with its base alone", kPciAlone, 0x1C10, 2, false, std::nullopt},
      {"PCI card whose ECP block lies below its base", kPciBelow, 0x3010, 3, true, 0x3000},
      {"the block below the base is no base", kPciBelow, 0x3000, -1, false, std::nullopt},
      {"PCI card at 0xDC00", kPciCard, 0xDC00, 0, true, 0xD880},
      {"not listed", kLegacy, 0x278, -1, false, std::nullopt},
      {"empty list", "", 0x378, -1, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<IoportsEntry> e = find_parport(c.list, c.base);
    // A number of -1 in the table means that no entry may come back at all, so the remaining
    // columns of such a row are not compared.
    ASSERT_EQ(e.has_value(), c.number >= 0);
    if (!e) continue;
    EXPECT_EQ(e->number, c.number);
    EXPECT_EQ(e->epp, c.epp);
    EXPECT_EQ(e->ecp, c.ecp);
  }
}

// A conflict is reported just where the list contradicts the setting. An address the list does not
// know is no contradiction, so the empty list accepts even the swapped pair, and in "a base as ECP
// block" the complaint is about 0x378 and not about the unlisted 0x1C10.
TEST(Ioports, SwappedBasesAreToldApartFromTheList) {
  const struct {
    const char* what;
    const char* list;
    LptPort port;
    const char* says;  // "" when the list agrees
  } cases[] = {
      {"as listed", kPciCard, {0xDC00, 0xD880}, ""},
      {"base alone", kPciCard, {0xDC00, std::nullopt}, ""},
      {"swapped", kPciCard, {0xD880, 0xDC00}, "swapped? MCLPT=0xDC00,0xD880"},
      {"the ECP block as base", kPciCard, {0xD880, std::nullopt}, "ECP block of parport0"},
      {"a base as ECP block", kLegacy, {0x1C10, 0x378}, "as the base of parport0"},
      {"the EPP registers as base",
       kLegacy,
       {0x37B, std::nullopt},
       "0x37B as the EPP registers of parport0, whose base is 0x378"},
      {"block below, as listed", kPciBelow, {0x3010, 0x3000}, ""},
      {"block below, swapped", kPciBelow, {0x3000, 0x3010}, "swapped? MCLPT=0x3010,0x3000"},
      {"unlisted", "", {0xD880, 0xDC00}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string why = listed_conflict(c.list, c.port);
    // Agreement needs an exact comparison: searching for an empty string succeeds in any text, so
    // find would let an unwanted complaint through.
    if (c.says[0] == '\0') {
      EXPECT_EQ(why, "");
    } else {
      EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
  }
}

// A port card's registers as its chip keeps them: the control register
// reads back, the status register carries the EPP time-out (cleared by a
// write of 1), and an ECR as the ECP standard has it (or a mirror of the
// control register, or nothing). Every write is recorded.
struct Card final : PortIo {
  // With mirror, reads at ecp + 2 return the control register; with absent they return 0xFF, as an
  // address nobody answers does. Writes there are recorded in both cases but change nothing.
  enum class Ecr { present, mirror, absent };
  std::uint16_t base = 0x378, ecp = 0x778;
  Ecr kind = Ecr::present;
  // The ECR's mode is in bits 7-5, so 0x15 is mode 0, with bits 4 and 2 set and bit 0 telling of
  // an empty FIFO.
  std::uint8_t data = 0x00, control = 0x0C, ecr = 0x15;
  bool timeout = false;
  bool fifo_full = false;  // a FIFO mode's FIFO that never drains
  std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
  std::vector<std::uint16_t> claimed;

  std::uint8_t in(std::uint16_t port) override {
    if (port == base) return data;
    if (port == base + 1) return static_cast<std::uint8_t>(0x78 | (timeout ? 1 : 0));
    if (port == base + 2) return control;
    if (port == ecp + 2) {
      if (kind == Ecr::mirror) return control;
      if (kind == Ecr::absent) return 0xFF;
      // The two low bits are made up on each read from fifo_full, 0x02 for full and 0x01 for
      // empty. Whatever a test stores there in ecr never shows.
      return static_cast<std::uint8_t>((ecr & 0xFC) | (fifo_full ? 0x02 : 0x01));
    }
    return 0xFF;
  }
  // The write is recorded before it is decoded, so the record also holds writes that have no
  // effect on the card.
  void out(std::uint16_t port, std::uint8_t v) override {
    writes.emplace_back(port, v);
    if (port == base) data = v;
    if (port == base + 1 && (v & 1) != 0) timeout = false;
    if (port == base + 2) control = v;
    if (port == ecp + 2 && kind == Ecr::present) {
      ecr = static_cast<std::uint8_t>(v & 0xFC);
      // Modes 0 and 1 empty the FIFO, as the ECP standard has it. A claim that switched modes
      // without looking at the FIFO first would lose pending data here, and the recorded write
      // would give it away.
      if ((v >> 5) <= 1) fifo_full = false;
    }
  }
  // The claim always succeeds and notes just the first address, so tests compare block starts and
  // not lengths.
  bool claim_ports(std::uint16_t first, std::uint16_t, std::string&) override {
    claimed.push_back(first);
    return true;
  }
  std::vector<std::uint8_t> ecr_writes() const {
    std::vector<std::uint8_t> w;
    for (const auto& [port, v] : writes) {
      if (port == ecp + 2) w.push_back(v);
    }
    return w;
  }
};

// The claim moves the ECR to mode 1 and keeps bits 4 and 2 as found: 0x75 gives 0x20 | 0x14 =
// 0x34, and the way out writes 0x75 & 0xFC = 0x74. A register already in mode 1 gets no write at
// all. Where the presence test fails, the claim still succeeds, because no ECP block was asked
// for; the port simply runs without one.
TEST(LptAccess, TheEcrIsUsedAsTheKernelUsesItAndPutBack) {
  const struct {
    const char* what;
    Card::Ecr kind;
    std::uint8_t found;
    bool fifo_full;
    bool ok;                          // the claim succeeds
    std::vector<std::uint8_t> ecr;    // ECR writes, claim and release
    std::optional<std::uint16_t> in;  // the ECP block in use
  } cases[] = {
      {"standard mode as a BIOS leaves it",
       Card::Ecr::present,
       0x15,
       false,
       true,
       {0x34, 0x14},
       0x778},
      {"bit 2 found clear stays clear", Card::Ecr::present, 0x01, false, true, {0x20, 0x00}, 0x778},
      {"byte mode already", Card::Ecr::present, 0x35, false, true, {}, 0x778},
      {"ECP mode, FIFO empty", Card::Ecr::present, 0x75, false, true, {0x34, 0x74}, 0x778},
      {"EPP mode", Card::Ecr::present, 0x95, false, true, {0x34, 0x94}, 0x778},
      {"ECP mode, its FIFO does not drain", Card::Ecr::present, 0x75, true, true, {}, std::nullopt},
      {"a mirror of the control register", Card::Ecr::mirror, 0x15, false, true, {}, std::nullopt},
      {"no ECR", Card::Ecr::absent, 0x15, false, true, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Card card;
    card.kind = c.kind;
    card.ecr = c.found;
    card.fifo_full = c.fifo_full;
    {
      // A legacy port with nothing listed: base + 0x400 only when its ECR
      // passes the presence test.
      LptAccess lpt(card, std::nullopt, LptHost{});
      std::string error;
      ASSERT_EQ(lpt.claim_ports(0x378, 3, error), c.ok) << error;
      EXPECT_EQ(lpt.ecp(), c.in);
    }
    // The inner block has ended and nothing called release, so the restoring write in each
    // expected list comes from the destructor of lpt. Checking inside the block would miss it.
    EXPECT_EQ(card.ecr_writes(), c.ecr);
    for (std::uint8_t w : card.ecr_writes()) EXPECT_EQ(w & 0x03, 0) << "read-only bits written";
    // The low two bits are masked on both sides because the card drops them on a write, while the
    // found values still carry them.
    EXPECT_EQ(card.ecr & 0xFC, c.found & 0xFC) << "put back as found";
    EXPECT_EQ(card.control, 0x0C) << "the control register as found";
  }
}

// Unlike a block guessed at base + 0x400, one named by the user may not be dropped silently: the
// claim fails and the message names the ECR's own address, ecp + 2, with the reason.
TEST(LptAccess, AGivenEcpBlockWhoseEcrDoesNotAnswerFailsTheClaim) {
  const struct {
    const char* what;
    Card::Ecr kind;
    bool fifo_full;
    const char* says;
  } cases[] = {
      {"no ECR", Card::Ecr::absent, false, "not an empty FIFO"},
      {"a mirror", Card::Ecr::mirror, false, "follows the control register"},
      {"a stuck FIFO", Card::Ecr::present, true, "does not drain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Card card;
    card.base = 0xDC00;
    card.ecp = 0xD880;
    card.kind = c.kind;
    card.ecr = c.fifo_full ? 0x74 : 0x15;
    // 0x3D ends in the bits 01, just as an empty FIFO reads. The mirror therefore looks right at
    // first glance, and the refusal has to come from seeing it follow the control register.
    card.control = c.kind == Card::Ecr::mirror ? 0x3D : 0x0C;
    card.fifo_full = c.fifo_full;
    LptAccess lpt(card, LptPort{0xDC00, 0xD880}, LptHost{});
    std::string error;
    EXPECT_FALSE(lpt.claim_ports(0x378, 3, error));
    EXPECT_NE(error.find("no extended control register answers at 0xD882"), std::string::npos)
        << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    // The presence test has to reject the register without having written to it, since an unknown
    // device could be listening at that address.
    EXPECT_TRUE(card.ecr_writes().empty());
  }
}

TEST(LptAccess, TheListedBlockIsUsedAndTheWayOutPutsControlBeforeTheEcr) {
  Card card;
  card.base = 0xDC00;
  card.ecp = 0xD880;
  card.timeout = true;
  card.data = 0x5A;
  // The setting gives the base alone; the ECP block at 0xD880 comes from the port list.
  LptAccess lpt(card, LptPort{0xDC00, std::nullopt}, LptHost{kPciCard, std::nullopt});
  std::string error;
  ASSERT_TRUE(lpt.claim_ports(0x278, 3, error)) << error;
  EXPECT_EQ(lpt.ecp(), 0xD880);
  EXPECT_FALSE(card.timeout) << "a pending EPP time-out is cleared";
  EXPECT_EQ(card.claimed, (std::vector<std::uint16_t>{0xDC00, 0xD880}));
  for (const auto& [port, v] : card.writes) {
    EXPECT_FALSE(port >= 0xDC03 && port <= 0xDC07) << "a write into the EPP registers";
  }
  lpt.out(0x278, 0x12);  // the legacy base leads to the card
  lpt.out(0x27A, 0x3D);
  EXPECT_EQ(card.data, 0x12);
  EXPECT_EQ(lpt.address_of(0x278), 0xDC00);
  // Forget the writes of the claim and of the two calls above, so that what remains is the work of
  // release alone.
  card.writes.clear();
  lpt.release();
  // Data and control return to what the claim found, 0x5A and 0x0C, not to the 0x12 and 0x3D
  // written since. Comparing whole vectors also fixes the order and rules out extra writes.
  const std::vector<std::pair<std::uint16_t, std::uint8_t>> way_out = {
      {0xDC00, 0x5A}, {0xDC02, 0x0C}, {0xD882, 0x14}};
  EXPECT_EQ(card.writes, way_out);
}

TEST(LptAccess, WithoutMclptTheLegacyBaseIsThePort) {
  Card card;
  card.base = 0x278;
  card.ecp = 0x678;
  card.kind = Card::Ecr::absent;
  LptAccess lpt(card, std::nullopt, LptHost{});
  std::string error;
  ASSERT_TRUE(lpt.claim_ports(0x278, 3, error));
  // The block at 0x278 + 0x400 is claimed before its ECR can be probed, so it appears here
  // although no ECR answers and ecp() stays empty.
  EXPECT_EQ(card.claimed, (std::vector<std::uint16_t>{0x278, 0x678}));
  EXPECT_EQ(lpt.ecp(), std::nullopt);
  card.writes.clear();
  lpt.out(0x278, 0x55);
  EXPECT_EQ(card.data, 0x55);
  EXPECT_EQ(card.writes.size(), 1u);
}

// A host tree of the test's own in place of /proc, /sys and /dev.
struct HostTree {
  fs::path root;
  HostTree() {
    // mkdtemp replaces the X's in place, so the name must be a writable array and not a string
    // literal.
    char name[] = "/tmp/mc-host-XXXXXX";
    root = ::mkdtemp(name);
  }
  ~HostTree() {
    // The overload with an error code does not throw on a file system error, which would end the
    // program if it left a destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Takes an absolute path as the host would name it. The leading slash has to go before joining:
  // fs::path drops the left side when the right one is absolute, and the file would land in the
  // real /proc, /sys or /dev.
  void put(const std::string& path, const std::string& text) const {
    fs::create_directories((root / path.substr(1)).parent_path());
    std::ofstream(root / path.substr(1)) << text;
  }
  HostFiles files() const { return HostFiles{root.string()}; }
};

// The active mode is the word in brackets, and "none" comes back as an empty string. With EPERM
// the refusal then gives exactly one explanation: lockdown when a mode is active, missing
// privilege otherwise.
TEST(HostFiles, LockdownAndTheDevicesOfTheKernelsDrivers) {
  const struct {
    const char* what;
    const char* lockdown;  // the file's text; nullptr: no file
    const char* mode;
  } cases[] = {
      {"no lockdown file", nullptr, ""},
      {"not locked down", "[none] integrity confidentiality\n", ""},
      {"integrity", "none [integrity] confidentiality\n", "integrity"},
      {"confidentiality", "none integrity [confidentiality]\n", "confidentiality"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostTree tree;
    if (c.lockdown != nullptr) tree.put("/sys/kernel/security/lockdown", c.lockdown);
    EXPECT_EQ(tree.files().lockdown(), c.mode);
    const std::string refusal = RawPortIo::refusal(0x378, EPERM, tree.files().lockdown());
    EXPECT_NE(refusal.find("port 0x378"), std::string::npos) << refusal;
    EXPECT_EQ(refusal.find("locked down") != std::string::npos, c.mode[0] != '\0') << refusal;
    EXPECT_EQ(refusal.find("root or CAP_SYS_RAWIO") != std::string::npos, c.mode[0] == '\0')
        << refusal;
  }
}

TEST(LptAccess, ARealHostsPortListIsReadUnderItsRoot) {
  HostTree tree;
  tree.put("/proc/ioports", kPciBelow);
  const LptHost host = LptHost::of(tree.files());
  EXPECT_EQ(host.port_list, kPciBelow);
  ASSERT_TRUE(host.files.has_value());
  const std::optional<IoportsEntry> e = find_parport(host.port_list, 0x3010);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->ecp, 0x3000);
  // The temporary tree lives until the end of the full expression, so its directory still exists
  // while the list is looked for.
  EXPECT_EQ(LptHost::of(HostTree().files()).port_list, "") << "no list: nothing listed";
}

TEST(LptAccess, TheKernelsDriversAreNamed) {
  // ppdev not loaded: one line, and the run goes on.
  {
    HostTree tree;
    Card card;
    // The list names parport0 at 0x378, but the tree has no /dev/parport0. This must cost a notice
    // on stderr and not the claim.
    LptAccess lpt(card, std::nullopt, LptHost{kLegacy, tree.files()});
    std::string error;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(lpt.claim_ports(0x378, 3, error)) << error;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("/dev/parport0 is missing"), std::string::npos) << err;
    EXPECT_NE(err.find("modprobe ppdev"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  // lp holds the port.
  const std::string lp = ParportClaim::refusal("/dev/parport0", ENXIO, true);
  EXPECT_NE(lp.find("lp printer driver holds it"), std::string::npos) << lp;
  EXPECT_NE(lp.find("modprobe -r lp"), std::string::npos) << lp;
  // Another program holds it: the kernel's refusal is the same, lp is not
  // named.
  const std::string other = ParportClaim::refusal("/dev/parport0", ENXIO, false);
  EXPECT_NE(other.find("another program has claimed the port"), std::string::npos) << other;
  // This forbids the letters "lp" anywhere in the message, so even a word such as "help" in the
  // wording would fail here.
  EXPECT_EQ(other.find("lp"), std::string::npos) << other;
  // A base that is no port, with a USB printer adapter beside it.
  HostTree usb;
  Card card;
  LptAccess bare(card, std::nullopt, LptHost{"", usb.files()});
  // Asked before the adapter's device file is created below; with an empty tree there is nothing
  // to add.
  EXPECT_EQ(bare.absent_port(0x378), "");
  usb.put("/dev/usb/lp0", "");
  LptAccess with_usb(card, std::nullopt, LptHost{"", usb.files()});
  const std::string words = with_usb.absent_port(0x378);
  EXPECT_NE(words.find("/dev/usb/lp0 is a USB printer adapter"), std::string::npos) << words;
  EXPECT_NE(words.find("a motherboard, PCI or PCIe parallel port can"), std::string::npos);
  // A default LptHost carries no host files, so the real machine's /dev must not be consulted.
  LptAccess simulated(card, std::nullopt, LptHost{});
  EXPECT_EQ(simulated.absent_port(0x378), "") << "a bench has no host devices";
}

TEST(RawPortIo, ARefusalSaysWhetherPrivilegeOrPortAccessIsMissing) {
  const std::string perm = RawPortIo::refusal(0x378, EPERM);
  EXPECT_NE(perm.find("port 0x378"), std::string::npos) << perm;
  EXPECT_NE(perm.find("root or CAP_SYS_RAWIO"), std::string::npos) << perm;
  // ENOSYS means that the system call itself is not available, so advice about privileges would
  // lead the user astray.
  const std::string nosys = RawPortIo::refusal(0x378, ENOSYS);
  EXPECT_EQ(nosys.find("CAP_SYS_RAWIO"), std::string::npos) << nosys;
  EXPECT_NE(nosys.find("no direct port access"), std::string::npos) << nosys;
  const std::string high = RawPortIo::refusal(0xDC00, EPERM);
  EXPECT_EQ(high.find("iopl"), std::string::npos) << "ioperm covers every port: " << high;
}

}  // namespace
}  // namespace mc
