// SPDX-License-Identifier: GPL-2.0-or-later
// KIND texts of mcrig and of the pack descriptions in a bench directory:
//   eprom:SIZE[:linear|:paged]   SIZE 8k 16k 32k 64k, or 128k (segmented)
//   ram:SIZE[:linear|:paged]     the same sizes
//   flash:CHIP[x2]               CHIP an identifier pair, e.g. 89b4
//   gen1:SIZE[:linear|:paged]    first-generation pack, 8k to 512k
// The sizes of each kind are the rows of sim/pack_sizes.h.
// Addressing is paged where it is not given. Words are compared without
// regard to case; text() gives the canonical lower-case form.
#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "sim/bench.h"
#include "sim/pack_sizes.h"
#include "sim/sim_pack.h"

namespace mc::sim {

namespace {

// Converts pack kind texts to PackKind values and back. parse lower-cases the text, splits it at
// the colons and lets the first word choose the path: a flash pack takes its size from the chip
// table, the others from their SIZE word, with an optional third word for the addressing. Whatever
// does not fit ends in a BenchError that quotes the text as it was given. text() writes a form
// that parse accepts again.
constexpr std::uint32_t kKiB = 1024;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    const auto end = text.find(sep, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

[[noreturn]] void bad(const std::string& text, const std::string& why) {
  throw BenchError("bad pack kind \"" + text + "\": " + why);
}

// "32k" -> 32768; 0 when the text is not a number of KiB.
std::uint32_t parse_size(const std::string& word) {
  // At most three digits get through, so the largest product, 999 * 1024, is far from overflowing.
  if (word.size() < 2 || word.size() > 4 || word.back() != 'k') return 0;
  std::uint32_t n = 0;
  for (std::size_t i = 0; i + 1 < word.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(word[i]))) return 0;
    n = n * 10 + static_cast<std::uint32_t>(word[i] - '0');
  }
  // Refuses "0k" and spellings such as "08k", so each size has one form.
  if (word[0] == '0') return 0;
  return n * kKiB;
}

}  // namespace

PackKind PackKind::parse(const std::string& text) {
  const std::vector<std::string> parts = split(lower(text), ':');
  PackKind kind;
  const std::string& tech = parts[0];
  if (tech == "flash") {
    kind.tech = Tech::flash;
    if (parts.size() != 2) bad(text, "expected flash:CHIP or flash:CHIPx2");
    std::string chip = parts[1];
    if (chip.size() > 2 && chip.compare(chip.size() - 2, 2, "x2") == 0) {
      kind.chips = 2;
      chip.resize(chip.size() - 2);
    }
    const FlashChip* known = find_flash_chip(chip);
    if (known == nullptr) {
      bad(text,
          "flash chip \"" + chip + "\" is not one of the identifier pairs " + flash_chip_names());
    }
    kind.chip = chip;
    kind.size = known->size * static_cast<std::uint32_t>(kind.chips);
    kind.paged = true;
    kind.segmented = true;
    return kind;
  }
  if (tech == "eprom") {
    kind.tech = Tech::eprom;
  } else if (tech == "ram") {
    kind.tech = Tech::ram;
  } else if (tech == "gen1") {
    kind.tech = Tech::gen1;
  } else {
    bad(text, "the pack is one of eprom, ram, flash, gen1");
  }
  if (parts.size() < 2 || parts.size() > 3) {
    bad(text, "expected " + tech + ":SIZE[:linear|:paged]");
  }
  kind.size = parse_size(parts[1]);
  const bool gen1 = kind.tech == Tech::gen1;
  const PackSize* size = find_pack_size(kind.size, gen1);
  if (size == nullptr) {
    bad(text, "size \"" + parts[1] + "\" is not one of " + pack_size_names(gen1));
  }
  kind.segmented = size->segmented;
  if (parts.size() == 3) {
    if (parts[2] == "linear") {
      kind.paged = false;
    } else if (parts[2] != "paged") {
      bad(text, "addressing \"" + parts[2] + "\" is neither linear nor paged");
    }
  }
  return kind;
}

// gen1 names its addressing only when it is linear, while eprom and ram always spell it out:
// "gen1:32k" but "eprom:32k:paged".
std::string PackKind::text() const {
  const std::string size_text = std::to_string(size / kKiB) + "k";
  switch (tech) {
    case Tech::flash:
      return "flash:" + lower(chip) + (chips == 2 ? "x2" : "");
    case Tech::gen1:
      return "gen1:" + size_text + (paged ? "" : ":linear");
    case Tech::eprom:
      return "eprom:" + size_text + (paged ? ":paged" : ":linear");
    case Tech::ram:
      return "ram:" + size_text + (paged ? ":paged" : ":linear");
  }
  return {};
}

}  // namespace mc::sim
