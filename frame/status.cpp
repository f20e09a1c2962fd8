// SPDX-License-Identifier: GPL-2.0-or-later
// The eight-slot status table shown after each test and each batch.
#include <cstring>
#include <string>

#include "frame/events.h"
#include "frame/frame.h"
#include "pack/pack.h"
#include "pack/slots.h"

namespace mc {

namespace {

// Every string slot_label returns must be exactly this wide, because ut_dsppk copies this many
// bytes of it without looking for its end.
constexpr int kLabel = 7;

// GOOD and empty slots read the same in both modes; only failures differ, so R_BLANK gives BAD
// normally and BLANK when technical. Codes without a label of their own stay BAD.
const char* slot_label(std::int16_t res, bool technical) {
  switch (res) {
    case R_GOOD:
      return "  GOOD ";
    case R_NPRES:
      return " ----- ";
    default:
      break;
  }
  if (!technical) return "  BAD  ";
  switch (res) {
    case R_BLANK:
      return " BLANK ";
    case R_BSIZE:
      return " BSIZE ";
    case R_NBLNK:
      return " NBLNK ";
    case R_FWRIT:
      return " FWRIT ";
    case R_BHEAD:
      return " BHEAD ";
    case R_TSMAL:
      return " TSMAL ";
    case R_FVERY:
      return " FVERY ";
    case R_NFILE:
      return " NFILE ";
    default:
      return "  BAD  ";
  }
}

}  // namespace

// Does nothing without an event sink or pack access.
void Frame::report_slots() {
  if (events == nullptr || zz == nullptr) return;
  const auto trimmed = [](const char* label) {
    std::string t = label;
    t.erase(0, t.find_first_not_of(' '));
    t.erase(t.find_last_not_of(' ') + 1);
    return t;
  };
  for (int slot = 0; slot <= kLastSlot; ++slot) {
    // Bit n of logged_slots stands for slot n; slots whose bit is clear are skipped.
    if ((logged_slots & (1u << slot)) == 0) continue;
    const auto code = static_cast<std::int16_t>(
        logged_result(slot, zz->st.zzs_pk[static_cast<std::size_t>(slot)].res));
    // slot_counts starts at slot 1, so slot 3 reads entry 2 and slot 0 passes no counts.
    events->slot(slot, code, trimmed(slot_label(code, false)), trimmed(slot_label(code, true)),
                 slot_counts != nullptr && slot > 0 ? &slot_counts[slot - 1] : nullptr);
  }
}

// Returns 1 when a slot is neither good nor empty: 5 good and 2 empty make 7, not 8. Leaves the
// good count in res_good.
int Frame::ut_dsppk(int tflag) {
  res_good = 0;
  int empty = 0;
  char labels[8 * kLabel + 1];
  for (int slot : copier_slots()) {
    const std::int16_t res = slot_record(zz->st.zzs_pk, slot).res;
    if (res == R_GOOD) ++res_good;
    if (res == R_NPRES) ++empty;
    std::memcpy(labels + slot_index(slot) * kLabel, slot_label(res, tflag != 0), kLabel);
  }
  labels[8 * kLabel] = '\0';

  // Centred with their line ends counted, the digit of slot k lands in
  // column 11 + 7k of row 6 and its label under it on row 7.
  ut_disp(1, "%pPAK      1      2      3      4      5      6      7      8  \n\r", 0, 6);
  ut_disp(1, "STATUS  %s\n\r", labels);

  const int result = (res_good + empty != 8) ? 1 : 0;
  // Eight empty slots ring the bell too, though the result is still 0.
  if (result == 1 || empty == 8) ut_bell();
  return result;
}

}  // namespace mc
