// SPDX-License-Identifier: GPL-2.0-or-later
// The serial copier's controller, its own constants: the command codes, the
// status bytes, the devices of its bus and its programming table, shared by
// the files of the controller (one per group of commands).
#pragma once

#include <cstdint>

#include "sim/bench.h"

namespace mc::sim::controller {

// Command codes.
inline constexpr std::uint8_t kPoff = 0x01, kRtyp = 0x02, kWsel = 0x03, kWlon = 0x04, kSize = 0x05,
                              kWadd = 0x06, kPcpy = 0x07, kVpak = 0x08, kWrit = 0x09, kVdat = 0x0A,
                              kRsel = 0x0C, kRadd = 0x0D, kRead = 0x0E, kDisp = 0x15, kStat = 0x1A;

// Status bytes: result code - 80.
inline constexpr std::uint8_t kGood = 0x00;
inline constexpr std::uint8_t kBlank = 0xAF;       // -1
inline constexpr std::uint8_t kBadSize = 0xAE;     // -2
inline constexpr std::uint8_t kNoPack = 0xAD;      // -3
inline constexpr std::uint8_t kNoSelect = 0xAC;    // -4
inline constexpr std::uint8_t kNotBlank = 0xAB;    // -5
inline constexpr std::uint8_t kWriteFail = 0xA9;   // -7
inline constexpr std::uint8_t kBadHeader = 0xA8;   // -8
inline constexpr std::uint8_t kBadRequest = 0x98;  // -24

inline constexpr std::uint32_t kBlockMax = 1024;
inline constexpr int kRam = Bench::kInternalRam;
inline constexpr std::uint8_t kMarker = 0x7F;
inline constexpr std::uint32_t kMarkerPulseUs = 48000;
inline constexpr std::uint32_t kTryUs = 1000;

// Devices of the control latch and its bits.
inline constexpr int kPowerLatch = 1, kLedLatch = 2, kSelectLatch = 3, kSlotData = 4,
                     kMasterData = 5, kRamData = 6;
inline constexpr std::uint8_t kReset = 0x01, kPgmIdle = 0x02;

inline std::uint32_t be24(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) | p[2];
}

inline std::uint8_t bit(int slot) { return static_cast<std::uint8_t>(1u << (slot - 1)); }

}  // namespace mc::sim::controller
