// SPDX-License-Identifier: GPL-2.0-or-later
// The tools' record cursor on packs of the simulated bench: heads, long
// records, the end marker, the pack's end, and bodies read across the
// window's edge; and the chain rules every reader of records applies.
#include "pack/record_cursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/parallel/testing/bench_rig.h"

namespace mc {
namespace {

using test::BenchRig;
using Bytes = std::vector<std::uint8_t>;

// Size byte 1 is the 8 KiB of the pack it is put in. The header takes ten bytes, so the first part
// lands at address 10; the positions expected in the tables count from there.
Bytes with_records(std::initializer_list<Bytes> parts) {
  Bytes image = test::header(0x18, 1);
  for (const Bytes& p : parts) image.insert(image.end(), p.begin(), p.end());
  return image;
}

// A short record whose body counts up from first.
Bytes counted(std::uint8_t length, std::uint8_t type, std::uint8_t first) {
  Bytes r = {length, type};
  // The counter is as narrow as length, which is enough: at length 255 it runs from 0 to 254 and
  // stops. Body values wrap past 0xFF, and walk() allows for that when it checks them.
  for (std::uint8_t i = 0; i < length; ++i) r.push_back(static_cast<std::uint8_t>(first + i));
  return r;
}

// Four head bytes, with the body's length in the last two, high byte first, then n bytes of 0x42.
// For n = 300 the head ends in 0x01, 0x2C.
Bytes long_record(std::uint8_t type, std::uint16_t n) {
  Bytes r(4u + n, 0x42);
  r[0] = 0x05;
  r[1] = type;
  r[2] = static_cast<std::uint8_t>(n >> 8);
  r[3] = static_cast<std::uint8_t>(n);
  return r;
}

// Walks the pack in slot 1 up to size bytes: each head as "type/body",
// each 0x90 body read and checked, then how the walk ended.
std::string walk(const Bytes& image, std::uint32_t size) {
  BenchRig rig;
  rig.insert(1, "eprom:8k:paged", image);
  // Has to come before zz_rsel, which settles the type from the pack's header.
  rig.zz.zz_rtyp(0x80);
  rig.zz.zz_rsel(1);
  std::uint8_t window[PACK_WINDOW];
  RecordCursor cursor(rig.zz);
  cursor.start(window, PACK_DATA_START, size);
  std::string seen;
  char text[32];
  // A skip beyond size leaves nothing, so the loop ends here and not through a result of next().
  while (cursor.left() > 0) {
    RecordHead head;
    const int got = cursor.next(head);
    // The two ends differ: kEnd means too few bytes remain for a length and type pair, kCut that a
    // long record's pair is there but its two length bytes are not.
    if (got == RecordCursor::kEnd) return seen + "end of pack";
    if (got == RecordCursor::kCut) return seen + "cut";
    if (got != RecordCursor::kHead) return seen + "error " + std::to_string(got);
    // next() has already passed the marker's two bytes, so its start lies two back.
    if (head.is_end()) return seen + "marker at " + std::to_string(cursor.pos() - 2);
    std::snprintf(text, sizeof text, "%02x/%u ", head.type(), head.body());
    seen += text;
    if (head.type() == 0x90) {
      // A short record's body is at most 255 bytes. The tables must not use type 0x90 for a long
      // record, which could overrun this buffer.
      std::uint8_t body[256];
      if (cursor.read(body, head.body()) != 0) return seen + "body past the end";
      // Starts at 1 because each byte is measured against body[0]; for bodies of 0 or 1 bytes the
      // loop does not run. A body joined wrongly at the window's edge breaks the count.
      for (std::uint32_t i = 1; i < head.body(); ++i) {
        if (body[i] != static_cast<std::uint8_t>(body[0] + i)) return seen + "torn body";
      }
    } else {
      // The cursor stays behind the head until the body is read or skipped; without this the next
      // head would be taken from inside the body.
      cursor.skip(head.body());
    }
  }
  return seen + "left nothing";
}

TEST(RecordCursor, WalksHeadsAndBodiesToWhereThePackEnds) {
  const Bytes entry = {9, 0x81, 'M', 'A', 'I', 'N', ' ', ' ', ' ', ' ', 0x90};
  const Bytes end = {0xFF, 0xFF};
  // 10 + 11 + 4 + 1000 = 1025: the record behind the long one starts
  // past the first window, and a body of 40 bytes at 1000 crosses it.
  struct Case {
    const char* what;
    Bytes image;
    // The end given to the cursor, which may lie before the end of the 8 KiB pack; small values
    // place the end in the middle of a record.
    std::uint32_t size;
    const char* seen;
  };
  // In the window case the 40-byte record starts at 10 + 11 + 4 + 975 = 1000, so its body runs
  // from 1002 and the marker is at 1042. With size 16 the record ends at 15 and one byte is left;
  // with 13 the long head lacks its last byte; with 20 the body has 8 of its 20 bytes. 0x7000 =
  // 28672 goes far past 8192.
  const Case cases[] = {
      {"short, directory, long and deleted records up to the marker",
       with_records({entry, counted(3, 0x90, 1), long_record(0x80, 300), long_record(0x00, 2),
                     counted(2, 0x10, 0), end}),
       8192, "81/9 90/3 80/300 00/2 10/2 marker at 340"},
      {"a body read across the window's edge",
       with_records({entry, long_record(0x80, 975), counted(40, 0x90, 7), end}), 8192,
       "81/9 80/975 90/40 marker at 1042"},
      {"a length byte 0 is a record of no bytes",
       with_records({counted(0, 0x90, 0), counted(1, 0x90, 5), end}), 8192,
       "90/0 90/1 marker at 15"},
      {"one byte before the pack's end holds no head", with_records({counted(3, 0x90, 1)}), 16,
       "90/3 end of pack"},
      {"a long record whose length the end cuts", with_records({long_record(0x80, 1)}), 13, "cut"},
      {"a body that claims more than the pack holds", with_records({counted(20, 0x90, 1)}), 20,
       "90/20 body past the end"},
      {"skipping past the end ends the walk", with_records({Bytes{0x05, 0x80, 0x70, 0x00}}), 8192,
       "80/28672 left nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(walk(c.image, c.size), c.seen);
  }
}

// Walks the pack in slot 1 by the chain rules: each item as "type/body"
// (a record of type 0x90 read, the others passed), then how it ended.
std::string chain(const Bytes& image, std::uint32_t size) {
  BenchRig rig;
  rig.insert(1, "eprom:8k:paged", image);
  rig.zz.zz_rtyp(0x80);
  rig.zz.zz_rsel(1);
  std::uint8_t window[PACK_WINDOW];
  RecordChain walk(rig.zz);
  walk.start(window, PACK_DATA_START, size);
  std::string seen;
  char text[32];
  // No test of what is left is needed, unlike in walk(): next() itself reports the pack's end as
  // kFull.
  for (;;) {
    RecordHead head;
    const int item = walk.next(head);
    switch (item) {
      case RecordChain::kEnd:
        return seen + "marker at " + std::to_string(walk.end());
      case RecordChain::kFull:
        return seen + "full at " + std::to_string(walk.end());
      case RecordChain::kBroken:
        // The refused pair has been read already, so it starts two bytes back.
        return seen + "broken at " + std::to_string(walk.pos() - 2);
      case RecordChain::kRecord:
      case RecordChain::kEntry:
      case RecordChain::kLong:
        break;
      default:
        return seen + "error " + std::to_string(item);
    }
    // The length comes from the chain, not from the head: an entry with length byte 4 still has a
    // body of 9, and taking the byte at its word would lose the chain.
    std::snprintf(text, sizeof text, "%02x/%u ", head.type(), walk.body());
    seen += text;
    // Items that are not read need no skip here; next() passes their bodies by itself.
    if (item == RecordChain::kRecord && head.type() == 0x90) {
      std::uint8_t body[256];
      if (walk.read_body(body) != 0) return seen + "body past the end";
      // Asked once the body has been read. It is a hint and not a verdict, as a sound record may
      // end in 0xFF; what follows decides.
      if (walk.ends_erased()) seen += "(ends erased) ";
    }
  }
}

TEST(RecordChain, EveryReaderTakesTheSameItemsAndRefusesACutChain) {
  const Bytes entry = {9, 0x81, 'M', 'A', 'I', 'N', ' ', ' ', ' ', ' ', 0x90};
  const Bytes end = {0xFF, 0xFF};
  struct Case {
    const char* what;
    Bytes image;
    std::uint32_t size;
    const char* seen;
  };
  // The break case has its record at 15 with a body up to 21, so 22 holds 0xFF 0xFF. That is
  // refused as a marker because the record before it ends erased; the same goes for the cut entry
  // at 21. Where another record follows such an ending, the chain goes on to a marker at 17. An
  // overlong record counts as full at 8192, the pack's size, not at the address its length claims.
  // A head cut by the end is neither full nor broken but an error.
  const Case cases[] = {
      {"an entry, records, long and deleted long records up to the marker",
       with_records({entry, counted(3, 0x90, 1), long_record(0x80, 300), long_record(0x00, 2),
                     counted(2, 0x10, 0), end}),
       8192, "81/9 90/3 80/300 00/2 10/2 marker at 340"},
      {"a length byte 0 is an empty line",
       with_records({entry, counted(0, 0x90, 0), counted(1, 0x90, 5), end}), 8192,
       "81/9 90/0 90/1 marker at 26"},
      {"an entry holds 9 bytes whatever its length byte",
       with_records({Bytes{4, 0x81, 'M', 'A', 'I', 'N', ' ', ' ', ' ', ' ', 0x90}, end}), 8192,
       "81/9 marker at 21"},
      {"a type whose low seven bits are 0 is long whatever its length byte",
       with_records({Bytes{0xFF, 0x00, 0x00, 0x02, 0x41, 0x42}, end}), 8192, "00/2 marker at 16"},
      {"a length byte 0xFF before another type is a record of 255 bytes",
       with_records({counted(255, 0x90, 0), end}), 8192, "90/255 marker at 267"},
      {"a type byte 0xFF beside another length byte",
       with_records({counted(3, 0x90, 1), Bytes{0x05, 0xFF}, end}), 8192, "90/3 broken at 15"},
      {"a record cut by a break: erased bytes where its rest was to go",
       with_records({counted(3, 0x90, 1), Bytes{5, 0x90, 'A', 'B', 0xFF, 0xFF, 0xFF}, end}), 8192,
       "90/3 90/5 (ends erased) broken at 22"},
      {"a record whose own last byte is 0xFF, and the chain goes on",
       with_records({Bytes{2, 0x90, 'A', 0xFF}, counted(1, 0x90, 7), end}), 8192,
       "90/2 (ends erased) 90/1 marker at 17"},
      {"an entry cut before its type byte",
       with_records({Bytes{9, 0x81, 'M', 'A', 'I', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, end}), 8192,
       "81/9 broken at 21"},
      {"no marker before the pack's end: full", with_records({counted(3, 0x90, 1)}), 16,
       "90/3 full at 16"},
      {"a long record running past the end fills the pack",
       with_records({Bytes{0x05, 0x80, 0x70, 0x00}}), 8192, "80/28672 full at 8192"},
      {"a long record's head that the end cuts", with_records({long_record(0x80, 1)}), 13,
       "error -19"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(chain(c.image, c.size), c.seen);
  }
}

}  // namespace
}  // namespace mc
