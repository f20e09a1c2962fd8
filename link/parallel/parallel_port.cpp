// SPDX-License-Identifier: GPL-2.0-or-later
// The parallel copier port driver.
//
// The control register is always written with the logical byte zzb_prtb
// XOR 0x1B, so that bits 0-3 of zzb_prtb are the pin levels of strobe
// (the address clock), auto-feed, initialise and select-in. Between cycles
// zzb_prtb is 0x26 or 0x27: only the clock bit changes.
#include "link/parallel/parallel_port.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/break.h"

namespace mc {

namespace {

// Bits 2 and 5 to 7 pass through unchanged; bits 0, 1, 3 and 4 are inverted. At rest zzb_prtb 0x26
// therefore goes out as 0x3D, and with the clock bit set 0x27 goes out as 0x3C.
constexpr std::uint8_t kPinXor = 0x1B;
constexpr std::uint16_t kSetupEnable = 0x94;  // PS/2 system board setup
constexpr std::uint16_t kOptionRegister = 0x102;

}  // namespace

// Row is the state being left, column the one entered, so the table is not symmetric: 1 to 3 waits
// 10 ms, 3 to 1 waits 70 ms. The zero diagonal makes setting the same state again free of any
// wait.
const std::uint16_t ParallelPort::kSettle[4][4] = {
    {0, 150, 150, 150},
    {80, 0, 5, 10},
    {80, 5, 0, 10},
    {180, 70, 70, 0},
};

ParallelPort::ParallelPort(PortIo& io, Clock& clock, const PcBios& bios)
    : ParallelPort(io, clock, bios, Pauses{}) {}

ParallelPort::ParallelPort(PortIo& io, Clock& clock, const PcBios& bios, const Pauses& pauses)
    : io_(io), clock_(clock), bios_(bios), pauses_(pauses) {}

// ---------------------------------------------------------------------------
// Register access

void ParallelPort::out_control(std::uint8_t value) {
  io_.out(control_port, value);
  clock_.wait_us(pauses_.recovery_us);
}

void ParallelPort::out_data(std::uint8_t value) {
  io_.out(data_port, value);
  clock_.wait_us(pauses_.recovery_us);
}

void ParallelPort::out_setup(std::uint16_t port, std::uint8_t value) {
  io_.out(port, value);
  clock_.wait_us(pauses_.recovery_us);
}

void ParallelPort::lead_pause() { clock_.wait_us(pauses_.lead_us); }

// ---------------------------------------------------------------------------
// Port choice and initialisation

std::uint16_t ParallelPort::automatic_base() const {
  // Only model byte 0xFC goes on to the serial port words. With COM2 absent and COM1 at 0x3F8 the
  // result is 0x378; with COM2 at 0x2F8, or with neither port present, it is 0x278.
  if (bios_.model != 0xFC) return 0x378;
  const std::uint16_t word = bios_.com2 != 0 ? bios_.com2 : bios_.com1;
  return word == 0x3F8 ? 0x378 : 0x278;
}

// Only the first character counts, so "10" picks the same base as "1". A null or empty name falls
// through to the automatic choice.
std::uint16_t ParallelPort::choose_base(const char* name) const {
  const char c = name != nullptr ? name[0] : '\0';
  switch (c) {
    case '0':
      return 0x3BC;
    case '1':
      return 0x378;
    case '2':
      return 0x278;
    default:
      return automatic_base();
  }
}

void ParallelPort::zz_port(const char* name) {
  check_break();
  initialise(choose_base(name));
}

void ParallelPort::zz_pint() {
  check_break();
  initialise(automatic_base());
}

void ParallelPort::initialise(std::uint16_t base) {
  claim_error_.clear();
  absence_.clear();
  // Three registers are claimed: data at base, status at base + 1, control at base + 2.
  claimed_ = io_.claim_ports(base, 3, claim_error_);
  data_port = base;
  control_port = static_cast<std::uint16_t>(base + 2);
  zzb_prtb = 0x26;
  // The test needs both port addresses and the resting zzb_prtb, hence their place before it. When
  // the claim fails the && skips the test, so no register is touched and absence_ stays empty.
  present_ = claimed_ && follows_control();
  if (!present_) return;  // nothing more is written where no port answers
  out_control(zzb_prtb ^ kPinXor);
  zzb_ctrl = 0x02;
  write_control();
  zz_sled(0x00);  // all LEDs off
  zz_csel(0xFF);  // no slot selected
  // Clearing the whole image first drops the master enable too, and makes zz_pset look up
  // kSettle[0][0], which is 0 ms.
  zzb_ctl2 = 0;
  zz_pset(0);  // power off; from state 0 there is nothing to wait for
}

bool ParallelPort::follows_control() {
  // The control register at rest, then with initialise low as well: with
  // select-in low the copier neither takes a byte nor answers on either.
  const std::uint8_t rest = zzb_prtb ^ kPinXor;
  // From rest the bytes are 0x3D, 0x39, 0x3D. Changing bit 2 and back means that a bus giving one
  // constant value cannot match every step, and the last write leaves the register at rest.
  for (const std::uint8_t w : {rest, static_cast<std::uint8_t>(rest ^ 0x04), rest}) {
    out_control(w);
    const std::uint8_t r = io_.in(control_port);
    // Only the four pin bits are compared; the upper bits may read back differently without
    // failing the port.
    if ((r & 0x0F) != (w & 0x0F)) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "no parallel port answers at 0x%X: its control register does not keep what "
                    "is written (0x%02X reads back as 0x%02X)",
                    static_cast<unsigned>(io_.address_of(data_port)), w, r);
      absence_ = text;
      const std::string more = io_.absent_port(data_port);
      if (!more.empty()) absence_ += "; " + more;
      return false;
    }
  }
  return true;
}

// Bit 7 of the setup register is active low: clearing it opens the option register to access, and
// leave_setup sets it again. The other bits are written back as read.
std::uint8_t ParallelPort::enter_setup() {
  const std::uint8_t v = io_.in(kSetupEnable);
  out_setup(kSetupEnable, static_cast<std::uint8_t>(v & 0x7F));
  return v;
}

void ParallelPort::leave_setup() {
  const std::uint8_t v = io_.in(kSetupEnable);
  out_setup(kSetupEnable, static_cast<std::uint8_t>(v | 0x80));
}

void ParallelPort::zz_bdir(const char* name) {
  check_break();
  const char c = name != nullptr ? name[0] : '\0';
  const std::uint8_t select = c == '2' ? 0x40 : c == '1' ? 0x20 : 0x00;
  enter_setup();
  // Kept for zz_boff. A second zz_bdir before zz_boff would save the already changed value and
  // lose the first one, so the two calls must pair.
  saved_option = io_.in(kOptionRegister);
  // Bits 5 to 7 are replaced, bit 7 always by 0: with name "1" a saved 0xBF becomes 0x3F.
  out_setup(kOptionRegister, static_cast<std::uint8_t>((saved_option & 0x1F) | select));
  leave_setup();
}

void ParallelPort::zz_boff() {
  check_break();
  enter_setup();
  out_setup(kOptionRegister, saved_option);
  leave_setup();
}

// ---------------------------------------------------------------------------
// The five cycles

std::uint8_t ParallelPort::device_read() {
  lead_pause();
  // From rest this writes 0x3B. Bit 5 stays set, so the PC's drivers are off while the copier
  // answers, and bit 4 stays set, which sets this cycle apart from a status read.
  out_control(static_cast<std::uint8_t>((zzb_prtb & 0xF9) ^ kPinXor));  // auto-feed, init low
  const std::uint8_t v = io_.in(data_port);
  out_control(zzb_prtb ^ kPinXor);
  return v;
}

std::uint8_t ParallelPort::status_read() {
  lead_pause();
  // From rest the control register goes 0x2D, 0x2B, the data byte is read, then 0x2D and 0x3D. The
  // strobe bit is carried along unchanged, so a status read does not step the address clock.
  const std::uint8_t r = static_cast<std::uint8_t>((zzb_prtb | 0x10) ^ kPinXor);  // bit 4 clear
  out_control(r);
  out_control(static_cast<std::uint8_t>((r & 0xFB) | 0x02));  // init and auto-feed low
  const std::uint8_t v = io_.in(data_port);
  out_control(r);
  out_control(static_cast<std::uint8_t>(r | 0x10));
  return v;
}

void ParallelPort::device_write(std::uint8_t b, std::uint16_t pulse_ms, bool timed) {
  lead_pause();
  // The latch is loaded while the lines are still released, so they carry b from the moment the
  // next control write turns the drivers on.
  out_data(b);
  // From rest the register runs 0x05, 0x01, 0x03, 0x01, 0x05, 0x3D. Clearing bit 5 here is what
  // drives the lines; the last write releases them.
  std::uint8_t r = static_cast<std::uint8_t>((zzb_prtb ^ kPinXor) & 0xC7);  // select-in high,
  out_control(r);                                                           // lines driven
  r &= 0xFB;                                                                // initialise low
  out_control(r);
  r |= 0x02;  // auto-feed low: the programming pulse when timed
  out_control(r);
  // Uses settle and not zz_wmms, whose break checks could unwind here with auto-feed still low and
  // stretch the programming pulse.
  if (timed) settle(pulse_ms);
  r &= 0xFD;  // auto-feed high
  out_control(r);
  r |= 0x04;  // initialise high
  out_control(r);
  r |= 0x38;  // select-in low, bit 4 set, lines released
  out_control(r);
}

void ParallelPort::write_control() {
  out_data(zzb_ctrl);
  // The same steps as device_write but with bit 4 left set: 0x15, 0x11, 0x13, 0x11, 0x15, 0x3D
  // from rest. That bit alone tells a control load from a device write.
  std::uint8_t r = static_cast<std::uint8_t>((zzb_prtb ^ kPinXor) & 0xD7);  // bit 4 unchanged
  out_control(r);
  r &= 0xFB;
  out_control(r);
  r |= 0x02;
  out_control(r);
  r &= 0xFD;
  out_control(r);
  r |= 0x04;
  out_control(r);
  r |= 0x28;
  out_control(r);
}

ParallelPort::DataLines ParallelPort::check_data_lines() {
  // At rest the direction bit is at input and the copier silent: a port
  // that released its lines does not read its latch back.
  bool latched = true;
  // The two patterns are complements, so a steady value on released lines can equal at most one of
  // them; only a port that gives back both counts as driving its latch.
  for (const std::uint8_t pattern : {std::uint8_t{0x55}, std::uint8_t{0xAA}}) {
    io_.out(data_port, pattern);
    latched = latched && io_.in(data_port) == pattern;
  }
  // Returns before any status_read, which would have the copier drive against the port's own
  // drivers.
  if (latched) {
    io_.out(data_port, 0x00);
    return DataLines::drives_latch;
  }
  std::uint8_t answers[2] = {};
  int i = 0;
  for (const std::uint8_t pattern : {std::uint8_t{0x55}, std::uint8_t{0xAA}}) {
    io_.out(data_port, pattern);
    answers[i++] = status_read();
  }
  io_.out(data_port, 0x00);
  // Two answers of 0x40 mean bidirectional; answers of 0x55 and 0xAA mean the reads follow the
  // latch.
  return answers[0] == answers[1] ? DataLines::bidirectional : DataLines::follows_latch;
}

const char* ParallelPort::data_lines_fault(DataLines verdict) {
  switch (verdict) {
    case DataLines::bidirectional:
      return nullptr;
    case DataLines::drives_latch:
      return "the parallel port reads back what it drives, not the copier: its direction bit does "
             "not release the data lines (an SPP port, a card in its standard mode, or a "
             "half-PS/2 port, whose drivers would fight the copier's): set the port to PS/2, EPP "
             "or ECP mode in the BIOS, or give its ECP base in MCLPT (MCLPT=BASE,ECPBASE)";
    case DataLines::follows_latch:
      return "the parallel port's reads follow the byte it last drove, not the copier: it reads "
             "back what it drives; set the port to PS/2, EPP or ECP mode in the BIOS, or give "
             "its ECP base in MCLPT (MCLPT=BASE,ECPBASE)";
  }
  return nullptr;
}

std::string ParallelPort::status_fault(std::uint16_t stat) {
  const unsigned at = io_.address_of(data_port);
  char text[200];
  if (stat == 0xFFFF) {
    std::snprintf(text, sizeof text,
                  "no copier answers on the parallel port at 0x%X: its status reads 0xFFFF, the "
                  "lines' pull-ups (no cable, no copier, or no powered copier on it)",
                  at);
    return text;
  }
  if (stat == 0x0000) {
    std::snprintf(text, sizeof text,
                  "no copier answers on the parallel port at 0x%X: its status reads 0x0000", at);
    return text;
  }
  return "";
}

// This and the public cycles below check for a break first and then run the private cycle whole.
// Routines made of several cycles call the private ones, so they cannot unwind halfway.
std::uint8_t ParallelPort::zz_rddv() {
  check_break();
  return device_read();
}

std::uint8_t ParallelPort::zz_rdst() {
  check_break();
  return status_read();
}

void ParallelPort::zz_wrdv(std::uint8_t b) {
  check_break();
  device_write(b, 0, false);
}

void ParallelPort::zz_wrdvd(std::uint8_t b, std::uint16_t ms) {
  check_break();
  device_write(b, ms, true);
}

void ParallelPort::zz_wrct() {
  check_break();
  write_control();
}

// ---------------------------------------------------------------------------
// Latches

void ParallelPort::select_device(std::uint16_t d) {
  // The device number sits in bits 5 to 7; the read slot and bits 0 and 1 are kept. Device 3 turns
  // 0x02 into 0x62. The choice persists, so after zz_sled, zz_csel or zz_pset a caller must select
  // its own device again before a device read or write.
  zzb_ctrl = static_cast<std::uint8_t>((zzb_ctrl & 0x1F) | ((d & 0x07) << 5));
  write_control();
}

void ParallelPort::zz_sdev(std::uint16_t d) {
  check_break();
  select_device(d);
}

// Slot 5 turns 0x02 into 0x16; an index of 9 selects slot 1.
void ParallelPort::zz_sred(std::uint16_t n) {
  check_break();
  // The read-slot field is three bits wide; a larger index must not spill
  // into the device number.
  zzb_ctrl = static_cast<std::uint8_t>((zzb_ctrl & 0xE3) | ((n & 0x07) << 2));
  write_control();
}

void ParallelPort::zz_smr() {
  check_break();
  zzb_ctrl |= 0x01;
  write_control();
}

void ParallelPort::zz_cmr() {
  check_break();
  zzb_ctrl &= 0xFE;
  write_control();
}

void ParallelPort::zz_spgm() {
  check_break();
  zzb_ctrl |= 0x02;
  write_control();
}

void ParallelPort::zz_cpgm() {
  check_break();
  zzb_ctrl &= 0xFD;
  write_control();
}

// Inverts bit 1 and inverts it back, so the pulse runs opposite to the current level and zzb_ctrl
// ends as it began: 0x02, 0x00, 0x02.
void ParallelPort::zz_ppgm() {
  check_break();
  zzb_ctrl ^= 0x02;
  write_control();
  zzb_ctrl ^= 0x02;
  write_control();
}

void ParallelPort::zz_sled(std::uint16_t mask) {
  check_break();
  select_device(2);
  device_write(static_cast<std::uint8_t>(mask), 0, false);
}

void ParallelPort::zz_csel(std::uint16_t lines) {
  check_break();
  select_device(3);
  device_write(static_cast<std::uint8_t>(lines), 0, false);
}

void ParallelPort::write_power_latch() {
  check_break();
  select_device(1);
  device_write(zzb_ctl2, 0, false);
}

void ParallelPort::set_master_enable(bool on) {
  constexpr std::uint8_t kMasterEnable = 0x10;
  zzb_ctl2 =
      static_cast<std::uint8_t>(on ? (zzb_ctl2 | kMasterEnable) : (zzb_ctl2 & ~kMasterEnable));
  write_power_latch();
}

void ParallelPort::zz_pset(std::uint16_t state) {
  check_break();
  const std::uint16_t to = state & 0x03;
  // Must be looked up before zzb_ctl2 takes the new state, since the old one is the table's row.
  const std::uint16_t wait = kSettle[zzb_ctl2 & 0x03][to];
  select_device(1);
  // Replaces the two state bits only, so the master enable survives a power change.
  zzb_ctl2 = static_cast<std::uint8_t>((zzb_ctl2 & 0xFC) | to);
  device_write(zzb_ctl2, 0, false);
  // The latch is already written here, so a break during the wait leaves the image and the
  // hardware in agreement.
  zz_wmms(wait);
}

void ParallelPort::zz_iclw() {
  check_break();
  zzb_prtb &= 0xFE;
  out_control(zzb_prtb ^ kPinXor);
}

// Each call is one clock edge; two calls make a full pulse and return to the starting level.
void ParallelPort::zz_iclt() {
  check_break();
  zzb_prtb ^= 0x01;
  out_control(zzb_prtb ^ kPinXor);
}

// ---------------------------------------------------------------------------
// Delays

void ParallelPort::zz_sint() {
  check_break();
  zzl_tcount = clock_.tick_passes();
}

std::uint32_t ParallelPort::scale_tcount(std::uint32_t passes_per_tick) {
  // The PC timer ticks about 18.2 times a second, so 55000 passes per tick give 1001 per
  // millisecond. The division truncates: fewer than 55 passes give 0.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(passes_per_tick) * 182u / 10000u);
}

void ParallelPort::settle(std::uint16_t ms) {
  if (ms != 0) clock_.wait_ms(ms);
}

void ParallelPort::zz_wmms(std::uint16_t n) {
  check_break();
  if (n == 0) return;
  clock_.wait_ms(n);
  check_break();
}

// ---------------------------------------------------------------------------
// Buffer block

ParallelPort::FarAddress ParallelPort::far_address(std::uint16_t base, std::uint32_t offset) {
  // The segment is cut to 16 bits. Base 0x2000 with offset 0x12345 gives 0x3234:0x0005.
  return {static_cast<std::uint16_t>(base + (offset >> 4)),
          static_cast<std::uint16_t>(offset & 0x0F)};
}

int ParallelPort::zz_smem(std::uint16_t paragraphs) {
  try {
    // The new zeroed block is built before the swap, so a failed allocation leaves the old block
    // and zzi_base as they were. On success the old contents are gone.
    std::vector<std::uint8_t> block(static_cast<std::size_t>(paragraphs) * 16u);
    memory_.swap(block);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  zzi_base = kBlockSegment;
  return 0;
}

// Swapping with an empty vector gives the storage back; clear() would keep the capacity.
void ParallelPort::zz_rmem() { std::vector<std::uint8_t>().swap(memory_); }

// The end is summed in 64 bits, so an offset near 2^32 cannot wrap round and pass as inside the
// block.
std::int64_t ParallelPort::block_index(std::uint32_t offset, std::uint16_t n) const {
  // far_address(zzi_base, offset) is where the bytes go; relative to the
  // block's own start that is the offset itself.
  if (static_cast<std::uint64_t>(offset) + n > memory_.size()) return -1;
  return static_cast<std::int64_t>(offset);
}

// A copy that would cross the block's end is dropped whole and not reported: 8 bytes at offset 10
// of a 16-byte block change nothing. zz_cpfm does likewise and leaves dst untouched.
void ParallelPort::zz_cptm(std::uint32_t offset, const std::uint8_t* src, std::uint16_t n) {
  if (n == 0) return;
  const std::int64_t index = block_index(offset, n);
  if (index < 0) return;
  std::memcpy(memory_.data() + index, src, n);
}

void ParallelPort::zz_cpfm(std::uint32_t offset, std::uint8_t* dst, std::uint16_t n) {
  if (n == 0) return;
  const std::int64_t index = block_index(offset, n);
  if (index < 0) return;
  std::memcpy(dst, memory_.data() + index, n);
}

}  // namespace mc
