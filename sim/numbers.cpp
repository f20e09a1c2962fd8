// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/numbers.h"

#include <cctype>

#include "sim/bench.h"

namespace mc::sim {

// Takes base 16 only when something follows "0x", so a bare "0x" is read as decimal and fails on
// its x; signs and blanks fail as well. The result is narrowed to 32 bits at the end, so max must
// fit in them.
std::uint32_t parse_number(const std::string& text, std::uint64_t max, const std::string& what) {
  std::string digits = text;
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits = digits.substr(2);
    base = 16;
  }
  const char* allowed = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
  if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos) {
    throw BenchError(what + ": \"" + text + "\" is not a decimal or 0x-hexadecimal number");
  }
  std::uint64_t value = 0;
  for (char c : digits) {
    const unsigned d =
        std::isdigit(static_cast<unsigned char>(c))
            ? static_cast<unsigned>(c - '0')
            : static_cast<unsigned>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    value = value * static_cast<unsigned>(base) + d;
    // Stopping at the first excess keeps a long row of digits from wrapping around 64 bits and
    // ending below max.
    if (value > max) break;
  }
  if (value > max) throw BenchError(what + ": " + text + " is larger than " + std::to_string(max));
  return static_cast<std::uint32_t>(value);
}

}  // namespace mc::sim
