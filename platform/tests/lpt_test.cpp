// SPDX-License-Identifier: GPL-2.0-or-later
// The host's parallel port card: MCLPT, /proc/ioports, the legacy bases
// led to the card, the extended control register held in the byte mode
// and put back, and what a refused raw port access says.
#include "platform/lpt.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <vector>

#include "platform/raw_port_io.h"

namespace mc {
namespace {

// Checks the parallel port code without touching hardware. The first two tests give text to the
// parsers of the MCLPT setting and of the ioports listing. The LptAccess tests put a map of
// register values underneath, so that claims, redirected writes and the saved mode register can be
// read back from the map. The last test looks only at the wording built from a port and an errno.
TEST(Mclpt, BaseOrBaseAndEcpBase) {
  const struct {
    const char* text;
    bool ok;
    std::uint16_t base;
    std::optional<std::uint16_t> ecp;
  } cases[] = {
      {"0xDC00", true, 0xDC00, std::nullopt}, {"0xdc00,0xd880", true, 0xDC00, 0xD880},
      {"0x378", true, 0x378, std::nullopt},   {"DC00", false, 0, std::nullopt},
      {"0xDC00,", false, 0, std::nullopt},    {"0xDC00,D880", false, 0, std::nullopt},
      {"0x10000", false, 0, std::nullopt},    {"0x0", false, 0, std::nullopt},
      {"0xFFFE", false, 0, std::nullopt},     {"0xDC0G", false, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const std::optional<LptPort> p = parse_lpt(c.text, error);
    // Fatal on a mismatch, because the lines below dereference p. Among the refused values,
    // 0x10000 does not fit 16 bits, and three ports from 0xFFFE would run up to 0x10000.
    ASSERT_EQ(p.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_NE(error.find(std::string("MCLPT=") + c.text), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(p->base, c.base);
    EXPECT_EQ(p->ecp, c.ecp);
  }
}

TEST(Ioports, TheParportOfTheBaseAndItsSecondRange) {
  // The second range of parport0 stands after its base, that of parport1 before it, so the lookup
  // cannot depend on their order. parport2 has one range and therefore no ecp.
  const std::string text =
      "0000-0cf7 : PCI Bus 0000:00\n"
      "  0378-037a : parport0\n"
      "  0778-077a : parport0\n"
      "d000-dfff : PCI Bus 0000:03\n"
      "  d880-d887 : parport1\n"
      "  dc00-dc07 : parport1\n"
      "  e000-e007 : parport2\n";
  const struct {
    std::uint16_t base;
    int number;  // -1: not listed
    std::optional<std::uint16_t> ecp;
  } cases[] = {
      {0x378, 0, 0x778},
      {0xDC00, 1, 0xD880},
      {0xE000, 2, std::nullopt},
      {0x278, -1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    const std::optional<IoportsEntry> e = find_parport(text, c.base);
    ASSERT_EQ(e.has_value(), c.number >= 0);
    if (!e) continue;
    EXPECT_EQ(e->number, c.number);
    EXPECT_EQ(e->ecp, c.ecp);
  }
}

// A port card's registers, and what was written to them.
struct Registers final : PortIo {
  std::map<std::uint16_t, std::uint8_t> value;
  std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
  std::vector<std::uint16_t> claimed;
  // A port that was neither seeded nor written reads 0xFF.
  std::uint8_t in(std::uint16_t port) override { return value.count(port) ? value[port] : 0xFF; }
  void out(std::uint16_t port, std::uint8_t v) override {
    value[port] = v;
    writes.emplace_back(port, v);
  }
  // Grants every claim and notes only the first port of the range, not its length.
  bool claim_ports(std::uint16_t first, std::uint16_t, std::string&) override {
    claimed.push_back(first);
    return true;
  }
};

TEST(LptAccess, LegacyBasesLeadToTheCardAndItsEcrIsHeldInByteMode) {
  Registers card;
  // 0xD882 is the ecp base 0xD880 plus 2. The odd starting value lets the end of the test tell a
  // restored register from one left in byte mode.
  card.value[0xD882] = 0x15;
  {
    // The inner scope matters: the register is put back when lpt is destroyed, and the check after
    // the scope relies on that.
    LptAccess lpt(card, LptPort{0xDC00, 0xD880}, false);
    std::string error;
    ASSERT_TRUE(lpt.claim_ports(0x378, 3, error));
    EXPECT_EQ(card.claimed, (std::vector<std::uint16_t>{0xDC00, 0xD880}));
    EXPECT_EQ(card.value[0xD882], EcpByteMode::kByteMode);
    lpt.out(0x378, 0x12);
    // Both legacy bases lead to the one card with the offset kept: 0x27A is 0x278 + 2 and lands on
    // 0xDC00 + 2.
    lpt.out(0x27A, 0x3D);
    lpt.out(0x94, 0x01);  // not a parallel port register
    EXPECT_EQ(card.value[0xDC00], 0x12);
    EXPECT_EQ(card.value[0xDC02], 0x3D);
    EXPECT_EQ(card.value[0x94], 0x01);
  }
  EXPECT_EQ(card.value[0xD882], 0x15) << "put back as found";
}

TEST(LptAccess, WithoutMclptTheLegacyBaseIsTheCard) {
  Registers card;
  LptAccess lpt(card, std::nullopt, false);
  std::string error;
  ASSERT_TRUE(lpt.claim_ports(0x278, 3, error));
  EXPECT_EQ(card.claimed, (std::vector<std::uint16_t>{0x278}));
  EXPECT_EQ(lpt.ecp(), std::nullopt);
  lpt.out(0x278, 0x55);
  EXPECT_EQ(card.value[0x278], 0x55);
  // The data byte is the sole write: without an ecp base, claiming the ports touches no mode
  // register.
  EXPECT_TRUE(card.writes.size() == 1u);
}

TEST(RawPortIo, ARefusalSaysWhetherPrivilegeOrPortAccessIsMissing) {
  const std::string perm = RawPortIo::refusal(0x378, EPERM);
  EXPECT_NE(perm.find("port 0x378"), std::string::npos) << perm;
  EXPECT_NE(perm.find("root or CAP_SYS_RAWIO"), std::string::npos) << perm;
  // ENOSYS means the call does not exist here, so advice about privilege would mislead.
  const std::string nosys = RawPortIo::refusal(0x378, ENOSYS);
  EXPECT_EQ(nosys.find("CAP_SYS_RAWIO"), std::string::npos) << nosys;
  EXPECT_NE(nosys.find("no direct port access"), std::string::npos) << nosys;
  const std::string high = RawPortIo::refusal(0xDC00, EPERM);
  EXPECT_NE(high.find("iopl"), std::string::npos) << high;
}

}  // namespace
}  // namespace mc
