// SPDX-License-Identifier: GPL-2.0-or-later
#include "flash/flash_port.h"

#include "platform/break.h"

namespace mc::flash {

namespace {

constexpr std::uint16_t kTimerCounter0 = 0x40;
constexpr std::uint16_t kTimerCommand = 0x43;
constexpr std::uint8_t kLatchCounter0 = 0x06;    // counter latch, counter 0
constexpr std::uint8_t kReadBackStatus0 = 0xE2;  // read-back: status of counter 0
constexpr std::uint8_t kPinXor = 0x1B;

constexpr std::uint8_t kProgram = 0x40;
constexpr std::uint8_t kProgramVerify = 0xC0;

}  // namespace

FlashPort::FlashPort(PortIo& io, Clock& clock, PulseTiming timing)
    : ParallelPort(io, clock, PcBios{}, Pauses{0, 0}), timing_(timing) {}

void FlashPort::zz_pint() {
  check_break();
  initialise(kBase);
}

std::uint16_t FlashPort::latch_counter0() {
  io_.out(kTimerCommand, kLatchCounter0);
  const std::uint8_t low = io_.in(kTimerCounter0);
  const std::uint8_t high = io_.in(kTimerCounter0);
  return static_cast<std::uint16_t>((high << 8) | low);
}

void FlashPort::zz_wmms(std::uint16_t ms) {
  check_break();
  if (ms == 0) return;
  io_.out(kTimerCommand, kReadBackStatus0);
  const std::uint8_t status = io_.in(kTimerCounter0);
  const std::uint16_t units = (status & 0x06) == 0x06 ? kSquareWaveUnitsPerMs : kUnitsPerMs;
  for (std::uint16_t n = 0; n < ms; ++n) {
    const std::uint16_t start = latch_counter0();
    while (static_cast<std::uint16_t>(start - latch_counter0()) <= units) {
    }
    check_break();
  }
}

void FlashPort::ZZ_WFBYT(std::uint8_t byte) {
  check_break();
  const std::uint8_t c = static_cast<std::uint8_t>((zzb_prtb ^ kPinXor) & 0xC7);
  const std::uint8_t idle = c & 0xF9;  // initialise low, auto-feed high
  const std::uint8_t strobe = idle | 0x02;
  // The program command: the first five writes of a device write.
  io_.out(data_port, kProgram);
  io_.out(control_port, c);
  io_.out(control_port, c & 0xFB);
  io_.out(control_port, (c & 0xFB) | 0x02);
  io_.out(control_port, idle);
  // The byte: its strobe starts the program pulse.
  io_.out(data_port, byte);
  io_.out(control_port, strobe);
  io_.out(control_port, idle);
  if (timing_ == PulseTiming::host) {
    clock_.wait_us(kHostPulseUs);
  } else if ((ZZI_FLSH & 0x02) != 0) {
    clock_.spin(kExtraPulsePasses);
  }
  // The program-verify command ends the pulse; then the closing writes.
  io_.out(data_port, kProgramVerify);
  io_.out(control_port, strobe);
  io_.out(control_port, idle);
  io_.out(control_port, idle | 0x04);
  io_.out(control_port, idle | 0x3C);
}

std::uint16_t FlashPort::SUBCAL(std::uint16_t passes) {
  // On the PC interrupts are masked from the first latch to the second; a
  // Linux process cannot and need not mask them.
  const std::uint16_t first = latch_counter0();
  clock_.spin(passes);
  const std::uint16_t second = latch_counter0();
  return static_cast<std::uint16_t>(first - second);
}

std::uint16_t FlashPort::CALIBRATE() {
  check_break();
  const std::uint16_t once = SUBCAL(1000);
  const std::uint16_t twice = SUBCAL(2000);
  return static_cast<std::uint16_t>(twice - once);
}

}  // namespace mc::flash
