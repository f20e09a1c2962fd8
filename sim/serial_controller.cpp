#include "sim/serial_controller.h"

#include <algorithm>
#include <bit>
#include <ctime>

#include "sim/faults.h"
#include "sim/pack_image.h"

namespace mc::sim {

namespace {

// Command codes.
constexpr std::uint8_t kPoff = 0x01, kRtyp = 0x02, kWsel = 0x03, kWlon = 0x04, kSize = 0x05,
                       kWadd = 0x06, kPcpy = 0x07, kVpak = 0x08, kWrit = 0x09, kVdat = 0x0A,
                       kRsel = 0x0C, kRadd = 0x0D, kRead = 0x0E, kDisp = 0x15, kStat = 0x1A;

// Status bytes: result code - 80.
constexpr std::uint8_t kGood = 0x00;
constexpr std::uint8_t kBlank = 0xAF;       // -1
constexpr std::uint8_t kBadSize = 0xAE;     // -2
constexpr std::uint8_t kNoPack = 0xAD;      // -3
constexpr std::uint8_t kNoSelect = 0xAC;    // -4
constexpr std::uint8_t kNotBlank = 0xAB;    // -5
constexpr std::uint8_t kWriteFail = 0xA9;   // -7
constexpr std::uint8_t kBadHeader = 0xA8;   // -8
constexpr std::uint8_t kBadRequest = 0x98;  // -24

constexpr std::uint32_t kBlockMax = 1024;
constexpr int kRam = Bench::kInternalRam;
constexpr std::uint8_t kMarker = 0x7F;
constexpr std::uint32_t kMarkerPulseUs = 48000;
constexpr std::uint32_t kTryUs = 1000;

// Devices of the control latch and its bits.
constexpr int kPowerLatch = 1, kLedLatch = 2, kSelectLatch = 3, kSlotData = 4, kMasterData = 5,
              kRamData = 6;
constexpr std::uint8_t kReset = 0x01, kPgmIdle = 0x02;

// Programming by size index: tries of 1 ms, over-programming factor
// (0: a fixed 2 ms pulse).
struct Programming {
  std::uint32_t tries, factor;
};
constexpr Programming kProgramming[] = {
    {15, 4},  // 8 KiB
    {15, 4},  // 16 KiB
    {15, 4},  // 32 KiB
    {25, 0},  // 64 KiB
    {25, 3},  // 128 KiB, and anything larger
};

constexpr std::uint8_t kSizeBytes[] = {1, 2, 4, 8, 16, 32};

std::uint32_t be24(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) | p[2];
}

std::uint8_t bit(int slot) { return static_cast<std::uint8_t>(1u << (slot - 1)); }

}  // namespace

SerialController::SerialController(Bench& bench, CopierBus& bus) : bench_(bench), bus_(bus) {}

void SerialController::receive(std::uint8_t byte) {
  if (ready_) return;  // the copier takes nothing while a request waits
  if (skip_ > 0) {
    if (--skip_ == 0) ready_ = true;
    return;
  }
  in_[in_size_++] = byte;
  if (in_size_ < 2) return;
  const std::size_t n = (static_cast<std::size_t>(in_[0]) << 8) | in_[1];
  if (in_size_ == 2) {
    if (n == 0) {
      ready_ = true;
    } else if (n + 2 > kFrameMax) {
      too_long_ = true;
      skip_ = n;
    }
    return;
  }
  if (in_size_ == n + 2) ready_ = true;
}

std::span<const std::uint8_t> SerialController::request() const { return {in_.data(), in_size_}; }

SerialController::Outcome SerialController::carry_out() {
  Outcome out;
  if (!ready_) return out;
  if (bench_.socket_changes() != socket_changes_) {
    socket_changes_ = bench_.socket_changes();
    lines_slot_ = -1;  // a pack put in since starts at 0
  }
  const auto& faults = bench_.copier_faults();
  const CopierFault* vanish = find_fault(faults, "vanish");
  const bool gone = find_fault(faults, "silent") != nullptr ||
                    (vanish != nullptr && answered_ >= vanish->args[0]);
  if (!gone) {
    reply_size_ = 2;
    put(0);  // the status, set below
    const std::size_t n = in_size_ >= 2 ? in_size_ - 2 : 0;
    const std::uint8_t status =
        too_long_ || n == 0 ? kBadRequest : command({in_.data() + 2, n}, out.changed);
    reply_[2] = status;
    if (status == kBadRequest) reply_size_ = 3;
    std::size_t announced = reply_size_ - 2;
    std::size_t sent = announced;
    if (find_fault(faults, "oversize") != nullptr) {
      std::fill(reply_.begin() + static_cast<std::ptrdiff_t>(reply_size_), reply_.end(), 0);
      announced = sent = kOversize;
    }
    if (const CopierFault* f = find_fault(faults, "short")) {
      sent = f->args[0] >= sent ? 0 : sent - f->args[0];
    }
    reply_[0] = static_cast<std::uint8_t>(announced >> 8);
    reply_[1] = static_cast<std::uint8_t>(announced);
    out.reply = {reply_.data(), 2 + sent};
    if (const CopierFault* f = find_fault(faults, "late")) out.delay_ms = f->args[0];
    ++answered_;
  }
  in_size_ = 0;
  too_long_ = false;
  ready_ = false;
  return out;
}

std::uint8_t SerialController::command(std::span<const std::uint8_t> a, bool& changed) {
  const std::uint8_t code = a[0];
  const std::size_t n = a.size();
  switch (code) {
    case kPoff:
      if (n == 1) return poff();
      break;
    case kRtyp:
      if (n == 2) {
        read_type_ = a[1];
        return kGood;
      }
      break;
    case kWsel:
      if (n == 2) {
        write_request_ = a[1];
        write_ram_ = a[1] == 0;
        targets_ = {};
        has_write_selection_ = write_ram_;
        compare_failed_ = 0;
        if (!write_ram_) {
          power(1, false);
          leds_ = a[1];
          device_write(kLedLatch, leds_);
          select(a[1]);
        }
        return kGood;
      }
      break;
    case kWlon:
      if (n == 2) return wlon(a[1]);
      break;
    case kSize:
      if (n == 2) {
        changed = true;
        return size(a[1]);
      }
      break;
    case kWadd:
      if (n == 4) {
        write_address_ = be24(&a[1]);
        compare_failed_ = 0;
        return kGood;
      }
      break;
    case kPcpy:
      if (n == 4) {
        changed = true;
        return pcpy(be24(&a[1]));
      }
      break;
    case kVpak:
      if (n == 5 && a[1] <= 1) return vpak(a[1], be24(&a[2]));
      break;
    case kWrit:
      if (n >= 4 && be24(&a[1]) <= kBlockMax && n == 4 + be24(&a[1])) {
        changed = true;
        return writ(a.subspan(4));
      }
      break;
    case kVdat:
      if (n >= 5 && a[1] == 0 && be24(&a[2]) <= kBlockMax && n == 5 + be24(&a[2])) {
        return vdat(0, be24(&a[2]), a.subspan(5));
      }
      if (n == 7 && a[1] == 1) return vdat(1, be24(&a[2]), a.subspan(5));
      break;
    case kRsel:
      if (n == 2 && a[1] <= 9) return rsel(a[1]);
      break;
    case kRadd:
      if (n == 4) {
        read_address_ = be24(&a[1]);
        return kGood;
      }
      break;
    case kRead:
      if (n == 4 && be24(&a[1]) <= kBlockMax) return read(be24(&a[1]));
      break;
    case kDisp:
      if (n >= 2 && static_cast<std::size_t>(a[1]) + 2 == n && a[1] <= 33) {
        disp(a.subspan(2));
        changed = true;
        return kGood;
      }
      break;
    case kStat:
      if (n == 1) return stat();
      break;
    default:
      break;
  }
  return kBadRequest;
}

// ---- commands ---------------------------------------------------------------

std::uint8_t SerialController::poff() {
  power(0, false);
  leds_ = 0;
  device_write(kLedLatch, 0);
  select(0);
  read_slot_ = -1;
  has_write_selection_ = false;
  write_ram_ = false;
  targets_ = {};
  return kGood;
}

SerialController::PackType SerialController::fixed_type(std::uint8_t type) const {
  PackType t;
  t.known = true;
  t.size_index = static_cast<std::uint8_t>(std::min(type & 0x1F, 5));
  t.linear = (type & 0x20) != 0;
  t.ram = (type & 0x40) != 0;
  return t;
}

std::uint8_t SerialController::judge(const std::uint8_t* h, bool from_header, PackType& t) const {
  unsigned sum = 0;
  for (int i = 0; i < 10; ++i) sum += h[i];
  if (sum == 0) return kNoPack;
  if (sum == 10 * 0xFF) return kBlank;
  if (!from_header) return kGood;
  if ((h[0] & 0xC1) != kFlagGen2) return kBadHeader;
  const auto* found = std::find(std::begin(kSizeBytes), std::end(kSizeBytes), h[1]);
  if (found == std::end(kSizeBytes)) return kBadSize;
  t.known = true;
  t.size_index = static_cast<std::uint8_t>(found - std::begin(kSizeBytes));
  t.linear = (h[0] & kFlagPaged) == 0;
  t.ram = (h[0] & kFlagEprom) == 0;
  return kGood;
}

std::uint8_t SerialController::read_header(int slot, bool from_header, std::uint8_t* header,
                                           PackType& t) {
  open_read(slot);
  // Segment 0 at address 0 whatever the pack is.
  PackType start;
  start.size_index = 4;
  position(slot, start, 0);
  std::uint32_t a = 0;
  for (int i = 0; i < 10; ++i) {
    header[i] = bus_.read();
    advance(slot, start, a);
  }
  lines_slot_ = -1;  // positioned under another type than the pack's
  if (slot == kRam) {
    // The internal RAM is addressed as it is, whatever its header says.
    PackType ram;
    const std::uint8_t verdict = judge(header, from_header, ram);
    t = fixed_type(0x45);
    return verdict;
  }
  t = from_header ? PackType{} : fixed_type(read_type_);
  return judge(header, from_header, t);
}

std::uint8_t SerialController::rsel(int slot) {
  std::uint8_t header[10];
  PackType t;
  const std::uint8_t status = read_header(slot, (read_type_ & 0x80) != 0, header, t);
  read_slot_ = slot;
  read_pack_ = t.known ? t : fixed_type(read_type_);
  read_address_ = 0;
  put(static_cast<std::uint8_t>(read_pack_.size_index > 0 ? read_pack_.size_index - 1 : 0));
  for (std::uint8_t b : header) put(b);
  return status;
}

std::uint8_t SerialController::read(std::uint32_t count) {
  if (read_slot_ < 0) {
    put(0);
    put(0);
    put(0);
    return kNoSelect;
  }
  put(static_cast<std::uint8_t>(count >> 16));
  put(static_cast<std::uint8_t>(count >> 8));
  put(static_cast<std::uint8_t>(count));
  open_read(read_slot_);
  read_block(read_slot_, read_pack_, read_address_, &reply_[reply_size_], count);
  reply_size_ += count;
  read_address_ += count;
  return kGood;
}

void SerialController::put_record(std::uint8_t status, const std::uint8_t* header) {
  put(status);
  for (int i = 0; i < 10; ++i) put(header ? header[i] : 0);
}

std::uint8_t SerialController::wlon(std::uint8_t type) {
  const bool from_header = (type & 0x80) != 0;
  const std::uint8_t saved_type = read_type_;
  read_type_ = type;
  targets_ = {};
  for (int slot = 1; slot <= 8; ++slot) {
    if (write_ram_ || (write_request_ & bit(slot)) == 0) {
      put_record(kNoSelect, nullptr);
      continue;
    }
    std::uint8_t header[10];
    PackType t;
    const std::uint8_t status = read_header(slot, from_header, header, t);
    if (status == kGood) targets_[static_cast<std::size_t>(slot)] = t;
    put_record(status, header);
  }
  if (write_ram_) {
    std::uint8_t header[10];
    PackType t;
    put_record(read_header(kRam, from_header, header, t), header);
  } else {
    put_record(kNoSelect, nullptr);
  }
  read_type_ = saved_type;
  has_write_selection_ = write_ram_ || selected_mask() != 0;
  if (!write_ram_) open_targets(selected_mask());
  compare_failed_ = 0;
  return kGood;
}

std::uint8_t SerialController::selected_mask() const {
  std::uint8_t mask = 0;
  for (int slot = 1; slot <= 8; ++slot) {
    if (targets_[static_cast<std::size_t>(slot)].known) mask |= bit(slot);
  }
  return mask;
}

std::uint8_t SerialController::size(std::uint8_t flag) {
  std::array<std::uint8_t, 9> status{}, flags{}, sizes{};
  targets_ = {};
  compare_failed_ = 0;
  if (write_ram_) {
    // The internal RAM needs no sizing: a paged RAM of 256 KiB.
    for (int slot = 1; slot <= 8; ++slot) put_record(kNoSelect, nullptr);
    flags[0] = 0x7C;
    sizes[0] = 32;
    const std::uint8_t header[10] = {flags[0], sizes[0]};
    put_record(kGood, header);
    has_write_selection_ = true;
  } else {
    const std::uint8_t mask = write_request_;
    for (int slot = 1; slot <= 8; ++slot) {
      status[static_cast<std::size_t>(slot)] = (mask & bit(slot)) ? kGood : kNoSelect;
    }
    mark_blank_eproms(mask, status, flags);
    for (int slot = 1; slot <= 8; ++slot) {
      const auto i = static_cast<std::size_t>(slot);
      if (status[i] != kGood) continue;
      if ((flags[i] & kFlagEprom) == 0) blank_ram(slot);
      size_pack(slot, status[i], flags[i], sizes[i]);
      if (status[i] != kGood) continue;
      PackType t;
      t.known = true;
      t.size_index = static_cast<std::uint8_t>(std::countr_zero(static_cast<unsigned>(sizes[i])));
      t.linear = (flags[i] & kFlagPaged) == 0;
      t.ram = (flags[i] & kFlagEprom) == 0;
      targets_[i] = t;
    }
    has_write_selection_ = selected_mask() != 0;
    open_targets(selected_mask());
    // The fresh header goes only onto targets that are all alike.
    bool alike = true;
    int first = 0;
    for (int slot = 1; slot <= 8; ++slot) {
      const auto i = static_cast<std::size_t>(slot);
      if (!targets_[i].known) continue;
      if (first == 0) {
        first = slot;
      } else if (flags[i] != flags[static_cast<std::size_t>(first)] ||
                 sizes[i] != sizes[static_cast<std::size_t>(first)]) {
        alike = false;
      }
    }
    if (first != 0) {
      flags[0] = flags[static_cast<std::size_t>(first)];
      sizes[0] = sizes[static_cast<std::size_t>(first)];
    }
    if (first == 0 || !alike) flag = 0;
  }
  if (flag != 0) {
    std::uint8_t image[21] = {flags[0], sizes[0]};
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    ::localtime_r(&now, &t);
    image[2] = static_cast<std::uint8_t>(t.tm_mday);
    image[3] = static_cast<std::uint8_t>(t.tm_mon + 1);
    image[4] = static_cast<std::uint8_t>(t.tm_year);
    image[5] = static_cast<std::uint8_t>(t.tm_hour);
    image[6] = static_cast<std::uint8_t>(t.tm_min);
    image[7] = static_cast<std::uint8_t>(t.tm_sec);
    const std::uint16_t sum = header_checksum(image);
    image[8] = static_cast<std::uint8_t>(sum >> 8);
    image[9] = static_cast<std::uint8_t>(sum);
    const std::uint8_t main_entry[11] = {0x09, kTypeDirectory, 'M', 'A', 'I', 'N', ' ', ' ', ' ',
                                         ' ',  kTypeMain};
    std::copy(std::begin(main_entry), std::end(main_entry), image + 10);
    write_address_ = 0;
    const std::uint8_t took = program(image, sizeof image);
    if (!write_ram_) {
      for (int slot = 1; slot <= 8; ++slot) {
        const auto i = static_cast<std::size_t>(slot);
        if (targets_[i].known && (took & bit(slot)) == 0) status[i] = kWriteFail;
      }
    }
  }
  if (!write_ram_) {
    for (int slot = 1; slot <= 8; ++slot) {
      const auto i = static_cast<std::size_t>(slot);
      const std::uint8_t header[10] = {flags[i], sizes[i]};
      put_record(status[i], status[i] == kNoSelect ? nullptr : header);
    }
    put_record(kNoSelect, nullptr);
  }
  return kGood;
}

std::uint8_t SerialController::writ(std::span<const std::uint8_t> data) {
  if (!has_write_selection_) {
    put(0);
    return kNoSelect;
  }
  const std::uint8_t wanted = write_ram_ ? 0x01 : selected_mask();
  const std::uint8_t took = program(data.data(), data.size());
  put(took);
  return took == wanted ? kGood : kWriteFail;
}

std::uint8_t SerialController::pcpy(std::uint32_t count) {
  if (read_slot_ < 0 || !has_write_selection_) {
    put(0);
    return kNoSelect;
  }
  const std::uint8_t wanted = write_ram_ ? 0x01 : selected_mask();
  std::uint8_t took = wanted;
  std::array<std::uint8_t, kBlockMax> block;
  while (count > 0) {
    const std::uint32_t k = std::min(count, kBlockMax);
    open_read(read_slot_);
    read_block(read_slot_, read_pack_, read_address_, block.data(), k);
    took &= program(block.data(), k);
    read_address_ += k;
    count -= k;
  }
  put(took);
  return took == wanted ? kGood : kWriteFail;
}

std::uint8_t SerialController::vpak(std::uint8_t mode, std::uint32_t length) {
  std::uint8_t passed = 0;
  if (read_slot_ >= 0 && has_write_selection_) {
    const std::uint8_t wanted = write_ram_ ? 0x01 : selected_mask();
    passed = wanted;
    std::array<std::uint8_t, kBlockMax> source, target;
    std::array<std::uint16_t, 9> target_sum{};
    std::uint16_t source_sum = 0;
    for (std::uint32_t done = 0; done < length;) {
      const std::uint32_t k = std::min(length - done, kBlockMax);
      open_read(read_slot_);
      read_block(read_slot_, read_pack_, read_address_ + done, source.data(), k);
      for (std::uint32_t i = 0; i < k; ++i)
        source_sum = static_cast<std::uint16_t>(source_sum + source[i]);
      for (int slot = write_ram_ ? kRam : 1; slot <= (write_ram_ ? kRam : 8); ++slot) {
        const std::uint8_t b = write_ram_ ? 0x01 : bit(slot);
        if ((wanted & b) == 0) continue;
        const PackType t = write_ram_ ? fixed_type(0x45) : targets_[static_cast<std::size_t>(slot)];
        open_read(slot);
        read_block(slot, t, write_address_ + done, target.data(), k);
        auto& sum = target_sum[write_ram_ ? 0 : static_cast<std::size_t>(slot)];
        for (std::uint32_t i = 0; i < k; ++i) sum = static_cast<std::uint16_t>(sum + target[i]);
        if (mode == 0 && !std::equal(source.begin(), source.begin() + k, target.begin())) {
          passed &= static_cast<std::uint8_t>(~b);
        }
      }
      done += k;
    }
    if (mode == 1) {
      for (int slot = write_ram_ ? kRam : 1; slot <= (write_ram_ ? kRam : 8); ++slot) {
        const std::uint8_t b = write_ram_ ? 0x01 : bit(slot);
        if ((wanted & b) == 0) continue;
        if (target_sum[write_ram_ ? 0 : static_cast<std::size_t>(slot)] != source_sum) {
          passed &= static_cast<std::uint8_t>(~b);
        }
      }
    }
    if (!write_ram_) open_targets(selected_mask());
  }
  read_address_ += length;
  write_address_ += length;
  put(passed);
  return kGood;
}

std::uint8_t SerialController::vdat(std::uint8_t mode, std::uint32_t length,
                                    std::span<const std::uint8_t> data) {
  std::uint8_t passed = 0;
  if (has_write_selection_) {
    const std::uint8_t wanted = write_ram_ ? 0x01 : selected_mask();
    passed = wanted & static_cast<std::uint8_t>(~compare_failed_);
    const std::uint16_t expected_sum =
        mode == 1 ? static_cast<std::uint16_t>((data[0] << 8) | data[1]) : 0;
    std::array<std::uint8_t, kBlockMax> target;
    for (int slot = write_ram_ ? kRam : 1; slot <= (write_ram_ ? kRam : 8); ++slot) {
      const std::uint8_t b = write_ram_ ? 0x01 : bit(slot);
      if ((wanted & b) == 0) continue;
      const PackType t = write_ram_ ? fixed_type(0x45) : targets_[static_cast<std::size_t>(slot)];
      open_read(slot);
      std::uint16_t sum = 0;
      bool same = true;
      for (std::uint32_t done = 0; done < length;) {
        const std::uint32_t k = std::min(length - done, kBlockMax);
        read_block(slot, t, write_address_ + done, target.data(), k);
        for (std::uint32_t i = 0; i < k; ++i) sum = static_cast<std::uint16_t>(sum + target[i]);
        if (mode == 0) same = same && std::equal(data.begin(), data.begin() + k, target.begin());
        done += k;
      }
      if (mode == 1) same = sum == expected_sum;
      if (!same) {
        passed &= static_cast<std::uint8_t>(~b);
        compare_failed_ |= b;
      }
    }
    if (!write_ram_) open_targets(selected_mask());
  }
  write_address_ += length;
  put(passed);
  return kGood;
}

std::uint8_t SerialController::stat() {
  const BenchConfig& c = bench_.config();
  const std::uint16_t word =
      static_cast<std::uint16_t>(((c.type & 0x0F) << 12) | (c.number & 0x0FFF));
  put(0x10);  // the controller answers
  put(0x00);
  put(static_cast<std::uint8_t>(word >> 8));
  put(static_cast<std::uint8_t>(word));
  return kGood;
}

void SerialController::disp(std::span<const std::uint8_t> text) {
  std::array<std::string, 2> lines = bench_.display();
  std::size_t& at = display_at_;
  // Characters fill the first line, then the second; 0x0C clears first.
  for (std::uint8_t c : text) {
    if (c == 0x0C) {
      lines = {std::string(16, ' '), std::string(16, ' ')};
      at = 0;
      continue;
    }
    if (at >= 32) at = 0;
    lines[at / 16][at % 16] = static_cast<char>(c);
    ++at;
  }
  bench_.set_display(lines);
}

// ---- the bus ------------------------------------------------------------------

void SerialController::control(std::uint8_t value) {
  latch_ = value;
  bus_.load_control(value);
}

void SerialController::set_device(int device) {
  if (!bus_ready_) {
    // Control latch at rest first: PGM enabled, no reset.
    bus_ready_ = true;
    lines_slot_ = -1;
    control(static_cast<std::uint8_t>(device << 5));
    return;
  }
  const std::uint8_t value = static_cast<std::uint8_t>((latch_ & 0x1F) | (device << 5));
  if (value != latch_) {
    lines_slot_ = -1;
    control(value);
  }
}

void SerialController::set_read_field(int index) {
  const std::uint8_t value = static_cast<std::uint8_t>((latch_ & 0xE3) | ((index & 7) << 2));
  if (value != latch_) {
    if ((latch_ >> 5) == kRamData) lines_slot_ = -1;  // the internal RAM's bank
    control(value);
  }
}

void SerialController::reset_pulse() {
  control(latch_ | kReset);
  control(latch_ & static_cast<std::uint8_t>(~kReset));
}

void SerialController::page_pulse() {
  control(latch_ | kPgmIdle);
  control(latch_ & static_cast<std::uint8_t>(~kPgmIdle));
}

void SerialController::load_segment(std::uint32_t segment) {
  // PGM idle while the segment is written, so that it cannot program;
  // enabled again while the reset still holds the counters.
  control(latch_ | kReset | kPgmIdle);
  bus_.write(static_cast<std::uint8_t>(segment));
  control(latch_ & static_cast<std::uint8_t>(~kPgmIdle));
  control(latch_ & static_cast<std::uint8_t>(~kReset));
}

// A write to a latch device; the control latch selects the device it
// selected before again.
void SerialController::device_write(int device, std::uint8_t value) {
  const int before = bus_ready_ ? latch_ >> 5 : device;
  set_device(device);
  bus_.write(value);
  set_device(before);
}

void SerialController::power(int state, bool master) {
  const int value = state | (master ? 0x10 : 0);
  if (value != power_) {
    device_write(kPowerLatch, static_cast<std::uint8_t>(value));
    power_ = value;
    lines_slot_ = -1;
  }
  bus_.wait_settled();
}

void SerialController::select(std::uint8_t mask) {
  const std::uint8_t value = static_cast<std::uint8_t>(~mask);
  if (value != selects_ || !bus_ready_) {
    device_write(kSelectLatch, value);
    selects_ = value;
    lines_slot_ = -1;
  }
}

// ---- packs on the address lines -------------------------------------------------

void SerialController::open_read(int slot) {
  if (slot == kRam) {
    set_device(kRamData);
  } else if (slot == 0) {
    power(1, true);
    select(0);
    set_device(kMasterData);
  } else {
    power(1, false);
    select(bit(slot));
    set_device(kSlotData);
  }
}

void SerialController::open_targets(std::uint8_t mask) {
  power(1, false);
  select(mask);
  set_device(kSlotData);
}

void SerialController::position(int slot, const PackType& t, std::uint32_t a) {
  std::uint32_t pages = 0, clocks = 0;
  if (slot == kRam) {
    set_device(kRamData);
    set_read_field(static_cast<int>(a >> 15));
    if (slot == lines_slot_ && a == lines_address_) return;
    reset_pulse();
    pages = (a >> 8) & 0x7F;
    clocks = a & 0xFF;
  } else {
    set_device(slot == 0 ? kMasterData : kSlotData);
    if (slot > 0) set_read_field(slot - 1);
    if (slot == lines_slot_ && a == lines_address_) return;
    std::uint32_t offset = a;
    if (t.segmented()) {
      load_segment(a >> 14);
      offset = a & 0x3FFF;
    } else {
      reset_pulse();
    }
    if (t.linear) {
      clocks = offset;
    } else {
      pages = offset >> 8;
      clocks = offset & 0xFF;
    }
  }
  for (std::uint32_t i = 0; i < pages; ++i) page_pulse();
  for (std::uint32_t i = 0; i < clocks; ++i) bus_.clock_step();
  lines_slot_ = slot;
  lines_address_ = a;
}

void SerialController::advance(int slot, const PackType& t, std::uint32_t& a) {
  const bool tracked = lines_slot_ == slot;
  ++a;
  bus_.clock_step();
  if (slot == kRam) {
    if ((a & 0xFF) == 0) page_pulse();
    if ((a & 0x7FFF) == 0) set_read_field(static_cast<int>(a >> 15));
  } else {
    if (!t.linear && (a & 0xFF) == 0) page_pulse();
    if (t.segmented() && (a & 0x3FFF) == 0) load_segment(a >> 14);
  }
  if (tracked) {
    lines_slot_ = slot;
    lines_address_ = a;
  }
}

void SerialController::read_block(int slot, const PackType& t, std::uint32_t a, std::uint8_t* out,
                                  std::size_t n) {
  position(slot, t, a);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = bus_.read();
    advance(slot, t, a);
  }
}

// ---- writing ------------------------------------------------------------------

std::uint8_t SerialController::program(const std::uint8_t* data, std::size_t n) {
  std::uint8_t took = 0;
  if (write_ram_) {
    const PackType ram = fixed_type(0x45);
    std::uint32_t a = write_address_;
    position(kRam, ram, a);
    for (std::size_t i = 0; i < n; ++i) {
      bus_.write(data[i]);
      advance(kRam, ram, a);
    }
    took = 0x01;
  } else {
    // Targets of one type share the address lines; each type in turn.
    std::uint8_t left = selected_mask();
    while (left != 0) {
      const int first = std::countr_zero(static_cast<unsigned>(left)) + 1;
      const PackType& t = targets_[static_cast<std::size_t>(first)];
      std::uint8_t group = 0;
      for (int slot = first; slot <= 8; ++slot) {
        const PackType& o = targets_[static_cast<std::size_t>(slot)];
        if ((left & bit(slot)) && o.size_index == t.size_index && o.linear == t.linear &&
            o.ram == t.ram) {
          group |= bit(slot);
        }
      }
      left &= static_cast<std::uint8_t>(~group);
      took |= program_group(group, t, data, n);
    }
    open_targets(selected_mask());
  }
  write_address_ += static_cast<std::uint32_t>(n);
  return took;
}

std::uint8_t SerialController::program_group(std::uint8_t mask, const PackType& t,
                                             const std::uint8_t* data, std::size_t n) {
  const int first = std::countr_zero(static_cast<unsigned>(mask)) + 1;
  open_targets(mask);
  std::uint32_t a = write_address_;
  position(first, t, a);
  lines_slot_ = -1;
  if (!t.ram) power(3, false);
  const Programming& p = kProgramming[std::min<std::size_t>(t.size_index, 4)];
  std::uint8_t active = mask;
  for (std::size_t i = 0; i < n && active != 0; ++i) {
    const std::uint8_t b = data[i];
    if (b != 0xFF) {
      std::uint8_t differ = active;
      std::uint32_t tries = 0;
      if (t.ram) {
        bus_.write(b);
        tries = p.tries;
      }
      while (differ != 0 && tries < p.tries) {
        ++tries;
        bus_.write(b, kTryUs);
        differ = 0;
        for (int slot = 1; slot <= 8; ++slot) {
          if ((active & bit(slot)) == 0) continue;
          set_read_field(slot - 1);
          if (bus_.read() != b) differ |= bit(slot);
        }
      }
      if (t.ram) {
        differ = 0;
        for (int slot = 1; slot <= 8; ++slot) {
          if ((active & bit(slot)) == 0) continue;
          set_read_field(slot - 1);
          if (bus_.read() != b) differ |= bit(slot);
        }
      }
      // A pack still differing after the last try counts one try more.
      const std::uint32_t used = differ != 0 && !t.ram ? tries + 1 : tries;
      if (differ != 0) {
        active &= static_cast<std::uint8_t>(~differ);
        // The failed packs get no more pulses in this block.
        power(t.ram ? 1 : 3, false);
        select(active);
        set_device(kSlotData);
        if (active == 0) break;
      }
      if (!t.ram) bus_.write(b, p.factor == 0 ? 2000 : p.factor * used * kTryUs);
    }
    advance(first, t, a);
  }
  if (!t.ram) power(1, false);
  return active;
}

// ---- sizing -------------------------------------------------------------------

void SerialController::mark_blank_eproms(std::uint8_t mask, std::array<std::uint8_t, 9>& status,
                                         std::array<std::uint8_t, 9>& flags) {
  std::uint8_t blow = 0;
  open_targets(mask);
  control(latch_ | kReset);
  bus_.write(0);  // segment 0 of segmented packs
  // Under master reset a RAM pack answers 0x01.
  for (int slot = 1; slot <= 8; ++slot) {
    const auto i = static_cast<std::size_t>(slot);
    if (status[i] != kGood) continue;
    flags[i] = 0x7A;
    set_read_field(slot - 1);
    if (bus_.read() == 0x01) flags[i] &= static_cast<std::uint8_t>(~kFlagEprom);
  }
  control(latch_ & static_cast<std::uint8_t>(~kReset));
  for (int slot = 1; slot <= 8; ++slot) {
    const auto i = static_cast<std::size_t>(slot);
    if (status[i] != kGood || (flags[i] & kFlagEprom) == 0) continue;
    set_read_field(slot - 1);
    const std::uint8_t v = bus_.read();
    if ((v & kMarker) == kMarker) {
      blow |= bit(slot);
    } else {
      status[i] = v == 0 ? kNoPack : kNotBlank;
    }
  }
  if (blow != 0) {
    select(blow);
    set_device(kSlotData);
    power(3, false);
    bus_.write(kMarker, kMarkerPulseUs);
    power(1, false);
  }
  lines_slot_ = -1;
}

void SerialController::size_pack(int slot, std::uint8_t& status, std::uint8_t& flags,
                                 std::uint8_t& size_byte) {
  open_read(slot);
  set_read_field(slot - 1);
  load_segment(0);
  lines_slot_ = -1;
  for (int k = 0; k < 256; ++k) {
    const std::uint8_t v = bus_.read();
    if (v != 0xFF && (k > 0 || v != kMarker)) {
      status = k > 0 ? kNotBlank : kWriteFail;
      return;
    }
    bus_.clock_step();
  }
  if (bus_.read() == kMarker) {
    // The clock counts only the low 8 bits: a paged pack.
    page_pulse();
    if (bus_.read() != 0xFF) {
      status = kNotBlank;
      return;
    }
    flags |= kFlagPaged;
  }
  for (std::uint32_t j = 1; j <= 256; ++j) {
    for (int k = 0; k < 256; ++k) {
      const std::uint8_t v = bus_.read();
      if (v == 0xFF) {
        bus_.clock_step();
        continue;
      }
      if (k != 0 || v != kMarker) {
        status = kNotBlank;
        return;
      }
      // The counter wrapped after j pages.
      if (j == 64) {
        load_segment(1);
        if (bus_.read() == 0xFF) {
          const std::uint8_t s = count_segments();
          if (s == 0) {
            status = kNotBlank;
          } else {
            size_byte = s;
          }
          return;
        }
      }
      const std::uint32_t s = j / 32;
      if (s == 1 || s == 2 || s == 4 || s == 8) {
        size_byte = static_cast<std::uint8_t>(s);
      } else {
        status = kNotBlank;
      }
      return;
    }
    page_pulse();
  }
  status = kNotBlank;
}

std::uint8_t SerialController::count_segments() {
  for (std::uint32_t s = 1; s <= 64; ++s) {
    const std::uint8_t v = bus_.read();
    if (v != 0xFF) {
      if (v != 0x00 && v != kMarker) return 0;
      const std::uint32_t n = 2 * s;
      return std::has_single_bit(n) && n <= 128 ? static_cast<std::uint8_t>(n) : 0;
    }
    for (int page = 0; page < 64; ++page) {
      for (int k = 0; k < 256; ++k) {
        if (bus_.read() != 0xFF) return 0;
        bus_.clock_step();
      }
      page_pulse();
    }
    load_segment(s + 1);
  }
  return 0;
}

void SerialController::blank_ram(int slot) {
  open_read(slot);
  set_read_field(slot - 1);
  load_segment(0);
  bus_.write(kMarker);
  load_segment(1);
  bus_.write(0xFF);
  load_segment(0);
  const bool segmented = bus_.read() == kMarker;
  const auto fill = [&](int pages) {
    for (int page = 0; page < pages; ++page) {
      for (int k = 0; k < 256; ++k) {
        bus_.write(0xFF);
        bus_.clock_step();
      }
      page_pulse();
    }
  };
  if (segmented) {
    for (std::uint32_t s = 0; s < 8; ++s) {
      load_segment(s);
      fill(64);
    }
  } else {
    fill(128);
  }
  load_segment(0);
  bus_.write(kMarker);
  lines_slot_ = -1;
}

}  // namespace mc::sim
