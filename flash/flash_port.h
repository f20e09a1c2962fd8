// SPDX-License-Identifier: GPL-2.0-or-later
// The flash utility's variant of the parallel port driver: the copier on
// the fixed port 0x278, the port cycles without I/O recovery pauses,
// millisecond waits polled on counter 0 of the PC timer, the flash chips'
// program pulse and the processor-speed calibration that times it.
//
// Everything else (the cycles' register values, the latch routines, the
// power states and their settling waits) is the parallel driver's.
#pragma once

#include <cstdint>

#include "link/parallel/parallel_port.h"

namespace mc::flash {

class FlashPort final : public ParallelPort {
 public:
  static constexpr std::uint16_t kBase = 0x278;
  // Counter 0 counts per millisecond: 2386 in square-wave mode (down by
  // two per input clock of 1193182 Hz), 1193 otherwise. A millisecond of
  // the wait ends once more than that has gone by, so it never falls short.
  static constexpr std::uint16_t kSquareWaveUnitsPerMs = 2386;
  static constexpr std::uint16_t kUnitsPerMs = 1193;
  // Countdown-loop passes that stretch the program pulse in timing mode 2.
  static constexpr std::uint32_t kExtraPulsePasses = 12;
  // The flash chips' program pulse, where it is timed on the host clock.
  static constexpr std::uint32_t kHostPulseUs = 10;

  // How the program pulse is stretched: by the calibrated countdown loop
  // (timing mode 2), or on the host clock, for present-day hardware whose
  // loop is far too fast for the calibration to mean anything.
  enum class PulseTiming { loop, host };

  FlashPort(PortIo& io, Clock& clock, PulseTiming timing);

  PulseTiming pulse_timing() const { return timing_; }

  // Port initialisation at the fixed port; no port search, no PS/2 switch.
  void zz_pint();
  // ms milliseconds polled on counter 0 (0: at once, the timer untouched).
  void zz_wmms(std::uint16_t ms) override;

  // One program pulse for byte at the pack's position: program command,
  // byte, program-verify command in one device write cycle. Ends in
  // program-verify mode.
  void ZZ_WFBYT(std::uint8_t byte);
  // Timer units taken by passes passes of the countdown loop (with the
  // fixed cost of the measurement), and the calibration value: 2000 passes
  // minus 1000.
  std::uint16_t SUBCAL(std::uint16_t passes);
  std::uint16_t CALIBRATE();

  // Flash pulse timing mode: 1, or 2 (bit 1) for the extra pulse delay.
  std::uint16_t ZZI_FLSH = 1;

 private:
  std::uint16_t latch_counter0();

  PulseTiming timing_;
};

}  // namespace mc::flash
