// SPDX-License-Identifier: GPL-2.0-or-later
// Pack access over the serial copier: the commands each operation sends
// and how the replies land in the shared state, against a scripted copier
// on a real pseudo-terminal, in bench time.
#include "link/serial/serial_pack_access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "link/serial/testing/scripted_copier.h"

namespace {

using mc::SlotRecord;
using serialtest::Bytes;
using serialtest::Rig;
using serialtest::ScriptedCopier;

// A copier that answers each command from a table; a command without an
// entry gets status 0 and no data, one whose entry gives nothing gets no
// answer.
struct CopierRig : Rig {
  using Answer = std::function<std::optional<Bytes>(const Bytes& frame)>;
  mc::SerialPackAccess zz{dev};
  std::map<std::uint8_t, Answer> answers;

  // The answering hook is set before the port is opened, so any command sent by the opening finds
  // a reply. The hook captures this, so a rig must stay where it was built.
  explicit CopierRig(const char* port = "1") {
    peer.on_frame = [this](const Bytes& f) {
      const auto it = answers.find(f[0]);
      if (it == answers.end()) {
        peer.send(ScriptedCopier::reply(0x00));
        return;
      }
      // An entry that gives nothing leaves the command without a reply, and the caller runs into
      // its time-out in bench time.
      const std::optional<Bytes> r = it->second(f);
      if (r) peer.send(*r);
    };
    EXPECT_EQ(zz.zz_port(port), 0);
  }
  // Replaces an earlier entry for the same command, so a test can change the copier's answer
  // between two calls.
  void answer(std::uint8_t command, std::uint8_t status, const Bytes& data) {
    answers[command] = [status, data](const Bytes&) { return ScriptedCopier::reply(status, data); };
  }
  // The commands sent since the last call.
  std::vector<Bytes> sent() {
    // collect brings in what is still on the line, and seen_ marks where the last call stopped.
    // Tests call this once just before the step they check and drop the result, so that commands
    // from the set-up do not count.
    peer.collect();
    std::vector<Bytes> s(peer.frames.begin() + static_cast<long>(seen_), peer.frames.end());
    seen_ = peer.frames.size();
    return s;
  }

 private:
  std::size_t seen_ = 0;
};

// The data of a read selection's reply is one type byte and then the header, 11 bytes with
// kHeader.
Bytes rsel_reply_data(std::uint8_t type_info, const Bytes& header) {
  Bytes d(header.size() + 1);
  d[0] = type_info;
  std::copy(header.begin(), header.end(), d.begin() + 1);
  return d;
}

const Bytes kHeader = {0x46, 0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// Nine slot records (slots 1 to 9), each a status and a header.
Bytes slot_records(const std::map<int, std::pair<std::uint8_t, Bytes>>& slots) {
  // Each record takes 11 bytes, 99 in all, so the status of slot 4 is at index 33. A slot missing
  // from the map gets 0xAD, not present, and a header of zeros; a short header such as {0x46,
  // 0x04} is filled up to 10 bytes.
  Bytes d;
  for (int s = 1; s <= 9; ++s) {
    const auto it = slots.find(s);
    d.push_back(it != slots.end() ? it->second.first : 0xAD);
    Bytes h = it != slots.end() ? it->second.second : Bytes{};
    h.resize(10, 0);
    d.insert(d.end(), h.begin(), h.end());
  }
  return d;
}

TEST(SerialPackAccess, StatusBytesStandForResultCodes) {
  const struct {
    std::uint8_t status;
    std::int16_t res;
  } cases[] = {{0x00, mc::R_GOOD},  {0xAD, mc::R_NPRES}, {0xAF, mc::R_BLANK}, {0xAE, mc::R_BSIZE},
               {0xA8, mc::R_BHEAD}, {0xAB, mc::R_NBLNK}, {0xA9, mc::R_FWRIT}, {0x01, 81}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(mc::zz_serr(c.status), c.res);
  }
}

TEST(SerialPackAccess, PortValueNamesTheUnit) {
  const struct {
    const char* port;
    bool opens;
  } cases[] = {{nullptr, true}, {"", true}, {"1", true}, {"2", false}, {"0", false}, {"9", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port == nullptr ? "none" : c.port);
    mc::sim::VirtualClock clock;
    // The parts are built one by one because CopierRig expects its port to open, and half of these
    // ports must not. Each part is built from those before it, so the order matters.
    serialtest::CountingHost host;
    ScriptedCopier peer(clock, host);
    serialtest::ScriptedCopierLine line(peer);
    // COM1 is the pseudo-terminal; COM2 has no device.
    mc::SerialDevices dev(clock, line, {peer.path(), ""}, host);
    mc::SerialPackAccess zz(dev);
    EXPECT_EQ(zz.zz_port(c.port), c.opens ? 0 : 1);
    EXPECT_EQ(zz.exchange().is_open(), c.opens);
  }
}

TEST(SerialPackAccess, ReadSelection) {
  // A caller's type of 0x80 is replaced by one worked out from the reply, while 0x03 is kept. Type
  // bytes 0x03, 0x02 and 0xF1 give results ending in 4, 3 and 2, one more than their low digit, so
  // the upper half of 0xF1 has no effect; the header's first byte decides between 0x80, 0xA0 and
  // 0xC0.
  const struct {
    const char* what;
    std::int16_t slot;
    std::uint16_t rtyp;
    std::uint8_t status, type_info, flags;
    std::uint8_t sent_slot;
    int result;
    std::int16_t res;
    std::uint16_t rtyp_after;
    bool sends_radd;
  } cases[] = {
      {"none becomes the internal RAM", -1, 0x03, 0x00, 0x00, 0x46, 9, 0, mc::R_GOOD, 0x03, true},
      {"past 8 too", 12, 0x03, 0x00, 0x00, 0x46, 9, 0, mc::R_GOOD, 0x03, true},
      {"type from the header", 3, 0x80, 0x00, 0x03, 0x46, 3, 0, mc::R_GOOD, 0x84, true},
      {"linear", 3, 0x80, 0x00, 0x02, 0x42, 3, 0, mc::R_GOOD, 0xA3, true},
      {"RAM", 3, 0x80, 0x00, 0xF1, 0x44, 3, 0, mc::R_GOOD, 0xC2, true},
      {"bad header keeps the caller's type", 2, 0x80, 0xA8, 0x03, 0x46, 2, 1, mc::R_BHEAD, 0x80,
       true},
      {"empty slot", 0, 0x80, 0xAD, 0x00, 0x00, 0, 1, mc::R_NPRES, 0x80, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CopierRig rig;
    Bytes header = kHeader;
    header[0] = c.flags;
    rig.answer(mc::ZS_RSEL, c.status, rsel_reply_data(c.type_info, header));
    rig.zz.zz_rtyp(c.rtyp);
    rig.sent();
    EXPECT_EQ(rig.zz.zz_rsel(c.slot), c.result);
    const std::vector<Bytes> sent = rig.sent();
    ASSERT_GE(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Bytes{mc::ZS_RSEL, c.sent_slot}));
    if (c.sends_radd) {
      ASSERT_EQ(sent.size(), 2u);
      EXPECT_EQ(sent[1], (Bytes{mc::ZS_RADD, 0, 0, 0}));
    } else {
      EXPECT_EQ(sent.size(), 1u);
    }
    // The record checked is that of the slot really sent, 9 for both -1 and 12. The header and
    // zzi_rsel are stored even when the selection fails, so a set zzi_rsel is no sign of success.
    const SlotRecord& r = rig.zz.st.zzs_pk[c.sent_slot];
    EXPECT_EQ(r.res, c.res);
    EXPECT_EQ(Bytes(r.hed.begin(), r.hed.end()), header);
    EXPECT_EQ(rig.zz.st.zzi_rsel, c.sent_slot);
    EXPECT_EQ(rig.zz.st.zzi_rtyp, c.rtyp_after);
  }
}

TEST(SerialPackAccess, ReadSelectionWithoutAnswerGivesNoVerdict) {
  CopierRig rig;
  rig.answers[mc::ZS_RSEL] = [](const Bytes&) { return std::nullopt; };
  // A verdict of an earlier selection must not pass for this one.
  rig.zz.st.zzs_pk[4].res = mc::R_GOOD;
  const std::uint64_t start = rig.clock.time();
  EXPECT_EQ(rig.zz.zz_rsel(4), 1);
  // A missing answer is given up after about 10 seconds on the bench clock, not in real time.
  EXPECT_GE(rig.clock.time() - start, 9900000u);
  EXPECT_EQ(rig.zz.st.zzs_pk[4].res, mc::R_NOCOP);
  // A reply too short to hold a header counts as no answer.
  rig.zz.st.zzs_pk[4].res = mc::R_GOOD;
  // Status 0 comes with just the type byte, where the 10 bytes of a header should follow. The good
  // status alone must not make the pack good.
  rig.answer(mc::ZS_RSEL, 0x00, {0x03});
  EXPECT_EQ(rig.zz.zz_rsel(4), 1);
  EXPECT_EQ(rig.zz.st.zzs_pk[4].res, mc::R_NOCOP);
}

TEST(SerialPackAccess, ReadsTakeOnlyTheCountAsked) {
  const struct {
    const char* what;
    std::uint16_t n;
    std::uint32_t count;  // in the reply
    std::size_t data;     // bytes in the reply
    int result;
  } cases[] = {
      {"a full block", 1024, 1024, 1024, 0},
      {"1000 of 1024", 1024, 1000, 1000, 1},
      {"count right, data short", 16, 16, 8, 1},
      {"count wrong, data whole", 16, 17, 16, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CopierRig rig;
    rig.answer(mc::ZS_RSEL, 0x00, rsel_reply_data(0x03, kHeader));
    rig.zz.zz_rsel(0);
    rig.zz.zz_radd(100);
    // The reply starts with the count in three bytes, high byte first: 1000 is 0x00 0x03 0xE8.
    // Count and data are set apart from each other, so that each can be wrong while the other is
    // right. The lambda refers to c, which lives as long as this pass of the loop.
    rig.answers[mc::ZS_READ] = [&](const Bytes&) {
      Bytes d = {static_cast<std::uint8_t>(c.count >> 16), static_cast<std::uint8_t>(c.count >> 8),
                 static_cast<std::uint8_t>(c.count)};
      for (std::size_t i = 0; i < c.data; ++i) d.push_back(static_cast<std::uint8_t>(i ^ 0xFF));
      return ScriptedCopier::reply(0x00, d);
    };
    rig.sent();
    // The fill of 0x5A is there to show a partial copy: after a refused reply each byte must still
    // be 0x5A.
    std::vector<std::uint8_t> buf(c.n, 0x5A);
    EXPECT_EQ(rig.zz.zz_read(buf.data(), c.n), c.result);
    const std::vector<Bytes> sent = rig.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Bytes{mc::ZS_READ, 0, static_cast<std::uint8_t>(c.n >> 8),
                              static_cast<std::uint8_t>(c.n)}));
    if (c.result == 0) {
      for (std::size_t i = 0; i < c.n; ++i) ASSERT_EQ(buf[i], static_cast<std::uint8_t>(i ^ 0xFF));
      // The read position moves by the whole count on success, 100 + 1024 = 1124, and stays at 100
      // on failure, so the same read can be tried again.
      EXPECT_EQ(rig.zz.st.zzl_radd, 100u + c.n);
    } else {
      EXPECT_EQ(buf, std::vector<std::uint8_t>(c.n, 0x5A)) << "buffer untouched";
      EXPECT_EQ(rig.zz.st.zzl_radd, 100u);
    }
  }
}

TEST(SerialPackAccess, NoReadSlotSendsNoRead) {
  CopierRig rig;
  // Power off clears the read selection. After it a read and a copy are refused before a command
  // goes out, the copy with its own code R_NOSEL.
  rig.zz.zz_poff();
  rig.sent();
  std::uint8_t b[2];
  EXPECT_EQ(rig.zz.zz_read(b, 2), 1);
  EXPECT_TRUE(rig.sent().empty());
  // The read position is sent all the same.
  rig.zz.zz_radd(0x123456);
  EXPECT_EQ(rig.sent(), (std::vector<Bytes>{{mc::ZS_RADD, 0x12, 0x34, 0x56}}));
  EXPECT_EQ(rig.zz.zz_pcpy(10, {}), mc::R_NOSEL);
  EXPECT_TRUE(rig.sent().empty());
}

TEST(SerialPackAccess, CopierStatusWord) {
  // The high nibble of the first byte must be 1 for the reply to count as a copier's. The status
  // word is then bytes 2 and 3, high byte first: 0x01 0x23 gives 0x0123. In the other rows the
  // word must become 0 and not keep the 0x7777 set beforehand.
  const struct {
    const char* what;
    std::optional<Bytes> data;
    std::uint16_t stat;
  } cases[] = {
      {"a copier", Bytes{0x15, 0x00, 0x01, 0x23}, 0x0123},
      {"high nibble not 1", Bytes{0x25, 0x00, 0x01, 0x23}, 0},
      {"too short", Bytes{0x15, 0x00}, 0},
      {"no copier", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CopierRig rig;
    rig.zz.st.zzu_stat = 0x7777;
    rig.answers[mc::ZS_STAT] = [&](const Bytes&) -> std::optional<Bytes> {
      if (!c.data) return std::nullopt;
      return ScriptedCopier::reply(0x00, *c.data);
    };
    const std::uint64_t start = rig.clock.time();
    rig.zz.zz_gtst();
    EXPECT_EQ(rig.zz.st.zzu_stat, c.stat);
    if (!c.data) {
      EXPECT_GE(rig.clock.time() - start, 9900000u);
      EXPECT_LE(rig.clock.time() - start, 10200000u);
    }
  }
}

TEST(SerialPackAccess, WritePositionNeedsAWriteSelection) {
  CopierRig rig;
  rig.zz.zz_poff();
  rig.sent();
  rig.zz.zz_wadd(0x10);
  EXPECT_TRUE(rig.sent().empty());
  EXPECT_EQ(rig.zz.st.zzl_wadd, 0x10u);
  // 0 is a selection in its own right and -1 means none, so a test for zero would wrongly hold
  // this command back. Without a selection the position is just kept in zzl_wadd, unlike the read
  // position, which is sent even then.
  rig.zz.st.zzi_wsel = 0;  // the internal RAM
  rig.zz.zz_wadd(0x20000);
  EXPECT_EQ(rig.sent(), (std::vector<Bytes>{{mc::ZS_WADD, 0x02, 0x00, 0x00}}));
}

TEST(SerialPackAccess, WritesGoInBlocksWithProgressAfterEach) {
  CopierRig rig;
  // The data byte of a write reply is a mask of the slots written, slot 1 in bit 0; 0x07 means
  // that all three targets took the block.
  rig.answer(mc::ZS_WRIT, 0x00, {0x07});
  rig.zz.st.zzi_wsel = 0x07;
  rig.zz.zz_wadd(10);
  rig.sent();
  Bytes data(2500);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13);
  data[5] = 0xFF;
  std::vector<std::uint32_t> progress;
  EXPECT_EQ(rig.zz.zz_writ(data.data(), 2500,
                           [&](std::uint32_t a, std::uint16_t f) {
                             EXPECT_EQ(f, 0);
                             progress.push_back(a);
                           }),
            0);
  // The callback gets the write position after each block, not the number of bytes written: from
  // 10 on, the blocks of 1024, 1024 and 452 give 1034, 2058 and 2510.
  EXPECT_EQ(progress, (std::vector<std::uint32_t>{10 + 1024, 10 + 2048, 10 + 2500}));
  const std::vector<Bytes> sent = rig.sent();
  ASSERT_EQ(sent.size(), 3u);
  std::size_t off = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t k = i < 2 ? 1024 : 452;
    SCOPED_TRACE(i);
    // A frame is the command, a count in three bytes and the data. The last block of 452 is 0x00
    // 0x01 0xC4, and its frame has 456 bytes.
    ASSERT_EQ(sent[i].size(), k + 4);
    EXPECT_EQ(sent[i][0], mc::ZS_WRIT);
    EXPECT_EQ((sent[i][1] << 16) | (sent[i][2] << 8) | sent[i][3], static_cast<int>(k));
    EXPECT_TRUE(
        std::equal(sent[i].begin() + 4, sent[i].end(), data.begin() + static_cast<long>(off)));
    off += k;
  }
  EXPECT_EQ(rig.zz.st.zzl_wadd, 2510u);
}

TEST(SerialPackAccess, WriteFailuresMarkTheSlots) {
  // A slot that was selected but is missing from the reply's mask gets R_FWRIT: 0x05 clears slots
  // 1 and 3 and leaves slot 2 as failed. No answer counts as an empty mask, so all three fail.
  // With the internal RAM as target the failure goes to record 9.
  const struct {
    const char* what;
    std::int16_t wsel;
    std::optional<Bytes> reply;
    std::array<std::int16_t, 10> res;  // records 0 to 9 after
  } cases[] = {
      {"status 0xA9, slots 1 and 3 written",
       0x07,
       ScriptedCopier::reply(0xA9, {0x05}),
       {0, 0, mc::R_FWRIT, 0, mc::R_NOSEL, mc::R_NOSEL, mc::R_NOSEL, mc::R_NOSEL, mc::R_NOSEL, 0}},
      {"no answer: no slot written",
       0x07,
       std::nullopt,
       {0, mc::R_FWRIT, mc::R_FWRIT, mc::R_FWRIT, mc::R_NOSEL, mc::R_NOSEL, mc::R_NOSEL,
        mc::R_NOSEL, mc::R_NOSEL, 0}},
      {"the internal RAM",
       0,
       ScriptedCopier::reply(0xA9, {0x00}),
       {0, 0, 0, 0, mc::R_NOSEL, mc::R_NOSEL, mc::R_NOSEL, mc::R_NOSEL, mc::R_NOSEL, mc::R_FWRIT}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CopierRig rig;
    rig.zz.zz_wsel(0x07);
    // Set directly, after zz_wsel has marked records 4 to 8 as not selected. In the last case the
    // selection is 0 while records 1 to 3 keep their 0, so a failure put in the wrong record would
    // show.
    rig.zz.st.zzi_wsel = c.wsel;
    rig.answers[mc::ZS_WRIT] = [&](const Bytes&) { return c.reply; };
    std::uint8_t data[3] = {1, 2, 3};
    int calls = 0;
    EXPECT_EQ(rig.zz.zz_writ(data, 3, [&](std::uint32_t, std::uint16_t) { ++calls; }), 1);
    // Progress is reported for a block that failed too, so a call is no proof that the data was
    // written.
    EXPECT_EQ(calls, 1);
    for (std::size_t s = 0; s < 10; ++s) EXPECT_EQ(rig.zz.st.zzs_pk[s].res, c.res[s]) << s;
    EXPECT_EQ(rig.zz.st.zzi_wsel, c.wsel) << "failed slots stay selected";
  }
}

TEST(SerialPackAccess, WriteWithoutSelectionSendsNothing) {
  CopierRig rig;
  rig.zz.zz_poff();
  rig.sent();
  std::uint8_t data[3] = {1, 2, 3};
  EXPECT_EQ(rig.zz.zz_writ(data, 3, {}), 1);
  EXPECT_TRUE(rig.sent().empty());
}

TEST(SerialPackAccess, VerifyMarksTheSlotsThatFail) {
  // Modes 0 and 1 send command, mode and a three-byte count, 5 bytes. Mode 2 sends the data in
  // blocks: 2100 is 1024, 1024 and 52, each with 5 bytes in front. Mode 3 sends a two-byte sum
  // after the count, 7 bytes. In the reply a set bit means passed, slot 1 in bit 0, so 0x05 fails
  // slot 2; for the internal RAM bit 0 speaks for record 9.
  const struct {
    const char* what;
    int mode;
    std::int16_t wsel, rsel;
    std::size_t n;
    std::uint8_t pass;
    std::vector<std::size_t> frame_sizes;  // empty: nothing sent
    std::array<std::int16_t, 4> res;       // records 1 to 3, then 9
  } cases[] = {
      {"byte by byte against the read pack", 0, 0x07, 0, 300, 0x05, {5}, {0, mc::R_FVERY, 0, 0}},
      {"by sums against the read pack", 1, 0x07, 0, 300, 0x07, {5}, {0, 0, 0, 0}},
      {"no read pack", 1, 0x07, -1, 300, 0x07, {}, {mc::R_FVERY, mc::R_FVERY, mc::R_FVERY, 0}},
      {"against data in chunks", 2, 0x07, 0, 2100, 0x03, {1029, 1029, 57}, {0, 0, mc::R_FVERY, 0}},
      {"by a sum", 3, 0x07, 0, 5000, 0x06, {7}, {mc::R_FVERY, 0, 0, 0}},
      {"no write selection", 3, -1, 0, 5000, 0xFF, {}, {mc::R_FVERY, mc::R_FVERY, mc::R_FVERY, 0}},
      {"the internal RAM passes", 3, 0, 0, 5000, 0x01, {7}, {0, 0, 0, 0}},
      {"the internal RAM fails", 3, 0, 0, 5000, 0x02, {7}, {0, 0, 0, mc::R_FVERY}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CopierRig rig;
    rig.zz.zz_wsel(0x07);
    rig.zz.st.zzi_wsel = c.wsel;
    rig.zz.st.zzi_rsel = c.rsel;
    rig.zz.st.zzl_wadd = 0x100;
    rig.zz.st.zzl_radd = 0x200;
    rig.answer(mc::ZS_VPAK, 0x00, {c.pass});
    rig.answer(mc::ZS_VDAT, 0x00, {c.pass});
    const Bytes data(c.n, 0x33);
    rig.sent();
    // The result is 0 even when slots fail or nothing could be compared. A caller has to look at
    // the records to learn the outcome.
    EXPECT_EQ(rig.zz.zz_vcpy(c.mode, static_cast<std::uint32_t>(c.n), data.data(), 0xBEEF), 0);
    const std::vector<Bytes> sent = rig.sent();
    if (c.frame_sizes.empty()) {
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(sent.size(), c.frame_sizes.size() + (c.wsel == -1 ? 1 : 2));
      for (std::size_t i = 0; i < c.frame_sizes.size(); ++i) {
        EXPECT_EQ(sent[i].size(), c.frame_sizes[i]) << i;
        EXPECT_EQ(sent[i][0], c.mode < 2 ? mc::ZS_VPAK : mc::ZS_VDAT);
        EXPECT_EQ(sent[i][1], c.mode == 2 ? 0 : c.mode == 3 ? 1 : c.mode);
      }
      if (c.mode == 3) {
        EXPECT_EQ(sent[0], (Bytes{mc::ZS_VDAT, 1, 0x00, 0x13, 0x88, 0xBE, 0xEF}));
      }
      // Both positions go back to where the comparison started.
      EXPECT_EQ(sent[sent.size() - 2], (Bytes{mc::ZS_WADD, 0, 0x01, 0x00}));
      EXPECT_EQ(sent.back(), (Bytes{mc::ZS_RADD, 0, 0x02, 0x00}));
    }
    EXPECT_EQ(rig.zz.st.zzs_pk[1].res, c.res[0]);
    EXPECT_EQ(rig.zz.st.zzs_pk[2].res, c.res[1]);
    EXPECT_EQ(rig.zz.st.zzs_pk[3].res, c.res[2]);
    EXPECT_EQ(rig.zz.st.zzs_pk[9].res, c.res[3]);
  }
}

TEST(SerialPackAccess, TargetsLogOnAndSize) {
  CopierRig rig;
  // The mask has slot 1 in bit 0: 0x0B is 1 + 2 + 8. Slot 3 is left out, so it is marked R_NOSEL
  // and the first byte of its header is set to 0x7A.
  rig.zz.zz_wsel(0x0B);  // slots 1, 2 and 4
  EXPECT_EQ(rig.zz.st.zzi_wtmp, 0x0B);
  EXPECT_EQ(rig.zz.st.zzs_pk[3].res, mc::R_NOSEL);
  EXPECT_EQ(rig.zz.st.zzs_pk[3].hed[0], 0x7A);

  // Log on: slot 2 is empty (not a failure), 1 and 4 alike.
  rig.answer(mc::ZS_WLON, 0x00,
             slot_records({{1, {0x00, kHeader}}, {2, {0xAD, Bytes(10, 0)}}, {4, {0x00, kHeader}}}));
  // The empty slot 2 drops out of the selection, from 0x0B to 0x09, without failing the call. As
  // the type passed in is 0x80, the write type is taken from the header that the remaining targets
  // share.
  EXPECT_EQ(rig.zz.zz_wlon(0x80), 0);
  EXPECT_EQ(rig.zz.st.zzs_pk[2].res, mc::R_NPRES);
  EXPECT_EQ(rig.zz.st.zzi_wsel, 0x09);
  EXPECT_EQ(rig.zz.st.zzi_wtyp, mc::write_type_from_header(0x46, 0x04));
  // A bad header among the targets fails the log-on.
  rig.zz.zz_wsel(0x0B);
  // Slot 2 is not in the map, so it comes back as not present, as before. The result of 1 is due
  // to slot 4 alone.
  rig.answer(mc::ZS_WLON, 0x00, slot_records({{1, {0x00, kHeader}}, {4, {0xA8, kHeader}}}));
  EXPECT_EQ(rig.zz.zz_wlon(0x80), 1);
  EXPECT_EQ(rig.zz.st.zzs_pk[4].res, mc::R_BHEAD);
  // Status bytes without bit 7 count as good.
  rig.zz.zz_wsel(0x01);
  rig.answer(mc::ZS_WLON, 0x00, slot_records({{1, {0x2F, kHeader}}}));
  EXPECT_EQ(rig.zz.zz_wlon(0x03), 0);
  EXPECT_EQ(rig.zz.st.zzi_wtyp, 0x03);

  // Sizing: blank packs are good targets, a pack that is not blank is not.
  rig.zz.zz_wsel(0x07);
  // Both 0xAF (blank) and 0x00 end as R_GOOD, while 0xAB takes slot 2 out of the selection: 0x07
  // becomes 0x05. The call still returns 0, because good targets are left.
  rig.answer(
      mc::ZS_SIZE, 0x00,
      slot_records(
          {{1, {0xAF, {0x46, 0x04}}}, {2, {0xAB, {0x46, 0x04}}}, {3, {0x00, {0x46, 0x04}}}}));
  rig.sent();
  EXPECT_EQ(rig.zz.zz_size(1), 0);
  EXPECT_EQ(rig.sent(), (std::vector<Bytes>{{mc::ZS_SIZE, 1}}));
  EXPECT_EQ(rig.zz.st.zzs_pk[1].res, mc::R_GOOD);
  EXPECT_EQ(rig.zz.st.zzs_pk[2].res, mc::R_NBLNK);
  EXPECT_EQ(rig.zz.st.zzs_pk[3].res, mc::R_GOOD);
  EXPECT_EQ(rig.zz.st.zzi_wsel, 0x05);
  // Unlike targets fail.
  rig.zz.zz_wsel(0x03);
  // Both packs are good on their own; they differ in the second header byte, 0x04 against 0x08,
  // and one write type cannot serve both.
  rig.answer(mc::ZS_SIZE, 0x00,
             slot_records({{1, {0x00, {0x46, 0x04}}}, {2, {0x00, {0x46, 0x08}}}}));
  EXPECT_EQ(rig.zz.zz_size(0), 1);
  // The internal RAM.
  const struct {
    std::uint8_t size;
    std::uint16_t wtyp;
  } ram[] = {{16, 0x44}, {32, 0x45}};
  for (const auto& r : ram) {
    rig.zz.zz_wsel(0);
    rig.zz.st.zzs_pk[9].res = mc::R_GOOD;
    rig.answer(mc::ZS_SIZE, 0x00, slot_records({{9, {0x00, {0x06, r.size}}}}));
    EXPECT_EQ(rig.zz.zz_size(0), 0);
    EXPECT_EQ(rig.zz.st.zzi_wtyp, r.wtyp);
    EXPECT_EQ(rig.zz.st.zzi_wsel, 0);
  }
}

TEST(SerialPackAccess, CopyInsideTheCopier) {
  CopierRig rig;
  rig.zz.st.zzi_rsel = 0;
  rig.zz.st.zzl_radd = 10;
  rig.zz.st.zzl_wadd = 10;
  rig.sent();
  int calls = 0;
  // The count goes out in three bytes, 0x01 0x00 0x00, and the read position is then sent as 10 +
  // 0x10000 = 0x1000A. The write position in the shared state stays at 10, and progress is not
  // reported.
  EXPECT_EQ(rig.zz.zz_pcpy(0x10000, [&](std::uint32_t, std::uint16_t) { ++calls; }), 0);
  EXPECT_EQ(rig.sent(),
            (std::vector<Bytes>{{mc::ZS_PCPY, 0x01, 0x00, 0x00}, {mc::ZS_RADD, 0x01, 0x00, 0x0A}}));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(rig.zz.st.zzl_wadd, 10u);
  rig.answers[mc::ZS_PCPY] = [](const Bytes&) { return std::nullopt; };
  EXPECT_EQ(rig.zz.zz_pcpy(5, {}), mc::R_FWRIT);
}

TEST(SerialPackAccess, DisplayTextIsClearedThenShown) {
  // The length byte counts the 0x0C as well as the text: 31 characters give 32, an empty text
  // gives 1 with the 0x0C alone. Text past 32 characters is cut, so the 35 of the last row go out
  // as 32.
  const struct {
    const char* text;
    std::size_t shown;
  } cases[] = {{"  MCGET UTILITY    (IBM SERIAL)", 31},
               {"", 0},
               {"0123456789abcdef0123456789abcdefXYZ", 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CopierRig rig;
    rig.sent();
    rig.zz.zz_disp(c.text);
    Bytes expect = {mc::ZS_DISP, static_cast<std::uint8_t>(c.shown + 1), 0x0C};
    expect.insert(expect.end(), c.text, c.text + c.shown);
    EXPECT_EQ(rig.sent(), (std::vector<Bytes>{expect}));
  }
}

TEST(SerialPackAccess, PowerOffDropsBothSelections) {
  CopierRig rig;
  rig.zz.st.zzi_rsel = 3;
  rig.zz.st.zzi_wsel = 5;
  // The copier gives no answer here, and both selections must still become -1, so that later reads
  // and writes do not go to a pack without power.
  rig.answers[mc::ZS_POFF] = [](const Bytes&) { return std::nullopt; };
  rig.zz.zz_poff();
  EXPECT_EQ(rig.zz.st.zzi_rsel, -1);
  EXPECT_EQ(rig.zz.st.zzi_wsel, -1);
}

}  // namespace
