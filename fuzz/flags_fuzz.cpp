// SPDX-License-Identifier: GPL-2.0-or-later
// The command line readers over any text: the command tail (k_getcom), the
// flag parser (k_getflg) with each tool's flag list and a list of number
// flags, the shared values (ut_flags, the slot mask) and the number reader
// (k_stog). Each returns one of its documented codes, writes nothing past
// its buffers, and what it reads is what the text says: every value is a
// word of the text, every switch is set exactly when its word is there,
// every number is the word's number, and k_stog's value is the number its
// digits spell.
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "frame/frame.h"
#include "frame/k.h"
#include "fuzz/fuzz_target.h"
#include "pack/pack.h"

namespace {

using mc::fuzz::Bytes;

bool is_space(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// The words of a text (runs of anything but white space).
std::vector<std::string_view> words(std::string_view t) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && is_space(t[i])) ++i;
    const std::size_t s = i;
    while (i < t.size() && !is_space(t[i])) ++i;
    if (i > s) out.push_back(t.substr(s, i - s));
  }
  return out;
}

bool has_word(const std::vector<std::string_view>& ws, std::string_view w) {
  for (auto x : ws)
    if (x == w) return true;
  return false;
}

// The number a '#' or '$' word spells: decimal, 0 octal, 0X hexadecimal,
// an optional minus sign; nothing when it is not one number to its end or
// lies outside the range the flag takes (signed or unsigned spellings).
std::optional<long long> word_number(std::string_view w, int bits) {
  if (w.empty() || w[0] == '+') return std::nullopt;
  const std::string s(w);
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(s.c_str(), &end, 0);
  if (errno != 0 || end != s.c_str() + s.size()) return std::nullopt;
  // strtoll takes "0X" with no digit after it as 0 followed by text.
  const long long lo = -(1LL << (bits - 1)), hi = (1LL << bits) - 1;
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

constexpr const char* kLists[] = {
    "W*,M!,S*,T!,F*,A!,P*,L*,B*,E!",        // mcput
    "W*,C!,A!,S*,T!,F*,E!,V!,L*,P*,X!,D!",  // mcget
    "E*,U!,T!,A!,O!,D!,F*,S*,P*,L*,R*",     // mcdump
    "T!,S*,P*,R*,M*,N*,H!,K*",              // mcframe
    "N#,G$,Q!,V*",                          // numbers
};

struct Entry {
  char letter, kind;
};

void check_flags(const std::string& text, const char* list, std::uint8_t argm) {
  mc::Frame f;
  char buffer[258] = {};
  std::memcpy(buffer, text.data(), std::min<std::size_t>(text.size(), 257));
  const std::string folded = buffer;  // the parser's input, up to its NUL
  // What the parser sees: its work copy holds the first 255 characters.
  const std::string seen_text = folded.substr(0, 255);
  const auto ws = words(seen_text);

  std::vector<Entry> entries;
  for (const char* s = list; *s != '\0'; s += s[2] == ',' ? 3 : 2) {
    entries.push_back({s[0], s[1]});
    if (s[2] == '\0') break;
  }
  std::array<std::int16_t, 16> shorts{};
  std::array<std::int32_t, 16> longs{};
  std::array<mc::FlagRecord, 17> records{};
  std::array<std::array<const char*, 4>, 17> values{};
  std::vector<void*> targets;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    switch (entries[i].kind) {
      case '!':
      case '#':
        targets.push_back(&shorts[i]);
        break;
      case '$':
        targets.push_back(&longs[i]);
        break;
      default: {
        mc::FlagRecord* r = &records[i];
        if (entries[i].letter == 'S') r = &f.arg_s;
        if (entries[i].letter == 'L') r = &f.arg_l;
        if (r == &records[i]) {
          r->argm = argm;
          r->argp = values[i].data();
        }
        targets.push_back(r);
      }
    }
  }
  records[16].argm = argm;
  records[16].argp = values[16].data();
  targets.push_back(&records[16]);

  const int rc = mc::k_getflg(buffer, list, targets.data(), static_cast<int>(targets.size()));
  FUZZ_CHECK(rc == 0 || rc == -1 || rc == -2 || rc == -6);
  FUZZ_CHECK(rc != -1);  // every list here is well formed
  if (rc != 0) return;

  const std::size_t store_end = seen_text.size() + 1;
  auto check_value = [&](const char* v, std::string_view prefix) {
    FUZZ_CHECK(v >= buffer && v < buffer + store_end);
    const std::size_t n = std::strlen(v);
    FUZZ_CHECK(v + n < buffer + store_end);
    FUZZ_CHECK(has_word(ws, std::string(prefix) + std::string(v, n)));
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const char letter = entries[i].letter;
    const std::string dash = std::string("-") + letter;
    switch (entries[i].kind) {
      case '!':
        FUZZ_CHECK(shorts[i] == (has_word(ws, dash) ? 1 : 0));
        break;
      case '#':
      case '$': {
        const int bits = entries[i].kind == '#' ? 16 : 32;
        std::optional<long long> last;
        bool any = false;
        for (auto w : ws) {
          if (w.size() >= 2 && w.substr(0, 2) == dash) {
            any = true;
            last = word_number(w.substr(2), bits);
            FUZZ_CHECK(last.has_value());  // the parser took every one
          }
        }
        const long long got = bits == 16 ? shorts[i] : longs[i];
        if (!any) FUZZ_CHECK(got == 0);
        if (any && bits == 16) FUZZ_CHECK(got == static_cast<std::int16_t>(*last));
        if (any && bits == 32) FUZZ_CHECK(got == static_cast<std::int32_t>(*last));
        break;
      }
      default: {
        const mc::FlagRecord* r = static_cast<mc::FlagRecord*>(targets[i]);
        FUZZ_CHECK(r->argc >= 0 && r->argc <= r->argm);
        for (int k = 0; k < r->argc; ++k) check_value(r->argp[k], dash);
      }
    }
  }
  const mc::FlagRecord& pos = records[16];
  FUZZ_CHECK(pos.argc >= 0 && pos.argc <= pos.argm);
  for (int k = 0; k < pos.argc; ++k) {
    FUZZ_CHECK(pos.argp[k][0] != '-');
    check_value(pos.argp[k], "");
  }
  // Every word is a flag of the list or a positional value.
  std::size_t flags = 0;
  for (auto w : ws) flags += w[0] == '-' ? 1 : 0;
  FUZZ_CHECK(ws.size() - flags == static_cast<std::size_t>(pos.argc));

  // The shared values from what the parser found.
  mc::FlagRecord* pf = nullptr;
  mc::FlagRecord* pp = nullptr;
  mc::FlagRecord* pw = nullptr;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].kind != '*') continue;
    auto* r = static_cast<mc::FlagRecord*>(targets[i]);
    if (entries[i].letter == 'F') pf = r;
    if (entries[i].letter == 'P') pp = r;
    if (entries[i].letter == 'W') pw = r;
  }
  const int shared = f.ut_flags(47, 12, pf, pp);
  FUZZ_CHECK(shared == 0 || shared == 1);
  if (shared == 0) {
    const bool none = f.sflg_col == mc::Frame::kNoPosition && f.sflg_row == mc::Frame::kNoPosition;
    FUZZ_CHECK(none || (f.sflg_col < 80 && f.sflg_row < 25));
    FUZZ_CHECK(f.uti_delim <= 0xFF);
    FUZZ_CHECK(f.uti_bidir <= 1);
  }
  if (pw != nullptr) {
    std::uint8_t wmask = 0;
    const int m = f.parse_slot_mask(*pw, wmask);
    FUZZ_CHECK(m == 0 || m == mc::R_BPARM);
    if (pw->argc == 0) FUZZ_CHECK(m == 0 && wmask == 0xFF);
  }
}

// k_stog from the text's start in base.
void check_number(const std::string& text, int base) {
  const char* const start = text.c_str();
  const char* cursor = start;
  std::uint16_t result = 0xBEEF;
  const int rc = mc::k_stog(cursor, result, base);
  FUZZ_CHECK(rc == 0 || rc == -1 || rc == -6);
  FUZZ_CHECK(cursor >= start && cursor <= start + text.size());

  auto digit = [](char c) -> int {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
    if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
    return d;
  };
  // The run of digits of the base at the start, and what stops it.
  std::size_t n = 0;
  while (n < text.size() && digit(text[n]) >= 0 && digit(text[n]) < base) ++n;
  const bool stopped_by_letter_or_digit = n < text.size() && digit(text[n]) >= 0;
  std::uint32_t value = 0;
  bool fits = true;
  for (std::size_t i = 0; i < n; ++i) {
    value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit(text[i]));
    if (value > 0xFFFF) {
      fits = false;
      break;
    }
  }
  if (!fits) {
    FUZZ_CHECK(rc == -6);
    return;
  }
  if (stopped_by_letter_or_digit && value == 0) {
    FUZZ_CHECK(rc == -1 && result == 0xBEEF);
    return;
  }
  FUZZ_CHECK(rc == 0);
  FUZZ_CHECK(result == value);
  FUZZ_CHECK(cursor == start + n);
  // The same number as the standard library reads it.
  if (n > 0) {
    std::uint16_t std_value = 0;
    const auto r = std::from_chars(start, start + n, std_value, base);
    FUZZ_CHECK(r.ec == std::errc() && r.ptr == start + n && std_value == value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mc::fuzz::Input in(data, size);
  const std::uint8_t pick = in.byte();
  const std::uint8_t base_byte = in.byte();
  const Bytes number = in.part('\n');
  const Bytes tail = in.rest();

  // The number reader, in bases 2 to 36 (the tools read 10 and 16).
  check_number(std::string(number.begin(), number.end()), 2 + base_byte % 35);

  // The command tail from the arguments the rest holds (split at NUL).
  std::vector<std::string> args{"prog"};
  std::string arg;
  for (std::uint8_t c : tail) {
    if (c == 0) {
      args.push_back(arg);
      arg.clear();
    } else {
      arg += static_cast<char>(c);
    }
  }
  args.push_back(arg);
  std::vector<const char*> argv;
  // The tail's length: the arguments after the program's name and a
  // blank between each two.
  std::size_t joined = args.size() - 2;
  for (const auto& a : args) argv.push_back(a.c_str());
  for (std::size_t i = 1; i < args.size(); ++i) joined += args[i].size();
  char combuf[258];
  std::memset(combuf, 'x', sizeof combuf);
  if (joined <= 200) {
    const int rc = mc::k_getcom(combuf, static_cast<int>(argv.size()), argv.data());
    FUZZ_CHECK(rc == 0 || rc == -1);
    FUZZ_CHECK((rc == 0) == (joined <= 127));
    std::string expect;
    for (std::size_t i = 1; rc == 0 && i < args.size(); ++i) expect += (i > 1 ? " " : "") + args[i];
    FUZZ_CHECK(std::string(combuf) == expect);
  }

  // The flag parser over the folded text, as the frame hands it over.
  std::string text(tail.begin(), tail.end());
  for (char& c : text) {
    if (c == 0) c = ' ';
  }
  text.resize(std::min<std::size_t>(text.size(), 257));
  mc::k_sconf(text.data());
  check_flags(text, kLists[pick % std::size(kLists)],
              static_cast<std::uint8_t>(1 + (pick >> 4) % 3));
  return 0;
}
