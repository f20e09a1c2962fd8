// SPDX-License-Identifier: GPL-2.0-or-later
// The runtime library's shared behaviour: command tail, folding, the flag
// parser, the number reader, the formatter and the runtime error texts.
#include "frame/k.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos_file.h"

namespace mc {

namespace {

constexpr int kTailMax = 127;

bool is_space(char c) { return c == ' ' || (c >= 9 && c <= 13); }
bool is_end(char c) { return c == '\0' || is_space(c); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The folding table: ASCII letters to capitals and, in the upper half of
// code page 850, accented letters to their capital without accent (or to
// their own capital form when there is no such letter).
constexpr std::array<std::uint8_t, 256> make_fold_table() {
  std::array<std::uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(i);
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<std::uint8_t>(c - 'a' + 'A');
  struct Range {
    int first, last;
    char to;
  };
  constexpr Range letters[] = {
      {0x80, 0x80, 'C'}, {0x81, 0x81, 'U'}, {0x82, 0x82, 'E'}, {0x83, 0x85, 'A'}, {0x87, 0x87, 'C'},
      {0x88, 0x8A, 'E'}, {0x8B, 0x8D, 'I'}, {0x8E, 0x8E, 'A'}, {0x90, 0x90, 'E'}, {0x93, 0x95, 'O'},
      {0x96, 0x97, 'U'}, {0x98, 0x98, 'Y'}, {0x99, 0x99, 'O'}, {0x9A, 0x9A, 'U'}, {0x9F, 0x9F, 'F'},
      {0xA0, 0xA0, 'A'}, {0xA1, 0xA1, 'I'}, {0xA2, 0xA2, 'O'}, {0xA3, 0xA3, 'U'}, {0xA4, 0xA5, 'N'},
      {0xA6, 0xA6, 'A'}, {0xA7, 0xA7, 'O'}, {0xC6, 0xC7, 'A'}, {0xD2, 0xD4, 'E'}, {0xD6, 0xD8, 'I'},
      {0xE0, 0xE0, 'O'}, {0xE2, 0xE5, 'O'}, {0xE9, 0xEB, 'U'}, {0xEC, 0xED, 'Y'},
  };
  for (const Range& r : letters)
    for (int c = r.first; c <= r.last; ++c) t[c] = static_cast<std::uint8_t>(r.to);
  // Letters whose capital is another code: a-ring, ae, o-slash, eth, thorn.
  constexpr std::uint8_t pairs[][2] = {
      {0x86, 0x8F}, {0x91, 0x92}, {0x9B, 0x9D}, {0xD0, 0xD1}, {0xE7, 0xE8}};
  for (const auto& p : pairs) t[p[0]] = p[1];
  return t;
}

constexpr std::array<std::uint8_t, 256> kFold = make_fold_table();

// Bounded output of the formatter: never more than cap - 1 characters.
struct Out {
  char* p;
  std::size_t cap;
  std::size_t n = 0;
  void put(char c) {
    if (n + 1 < cap) p[n++] = c;
  }
};

// Justifies text into out: exactly w characters (text cut to its first w).
void justify(Out& out, const char* text, int n, int w, char just, char fill) {
  if (w < n) n = w;
  const int pad = w - n;
  int before = 0;
  if (just == '+') before = pad;
  if (just == '=') before = pad - pad / 2;
  for (int i = 0; i < before; ++i) out.put(fill);
  for (int i = 0; i < n; ++i) out.put(text[i]);
  for (int i = before + n; i < w; ++i) out.put(fill);
}

// Unsigned number in base 2 to 16 as text; returns the length.
int utoa(char* buf, std::uint32_t v, unsigned base) {
  char tmp[33];
  int n = 0;
  do {
    tmp[n++] = "0123456789ABCDEF"[v % base];
    v /= base;
  } while (v != 0);
  for (int i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
  return n;
}

// Arguments in order; a missing one reads as 0 or as an empty string.
struct Args {
  const FmtArg* a;
  int n;
  int next = 0;
  std::int64_t number() {
    if (next >= n) return 0;
    const FmtArg& x = a[next++];
    return x.is_str ? 0 : x.n;
  }
  const char* string() {
    if (next >= n) return "";
    const FmtArg& x = a[next++];
    return (x.is_str && x.s != nullptr) ? x.s : "";
  }
};

}  // namespace

std::uint8_t k_tofold(std::uint8_t c) { return kFold[c]; }

void k_sconf(char* s) {
  for (; *s != '\0'; ++s) *s = static_cast<char>(kFold[static_cast<std::uint8_t>(*s)]);
}

int k_getcom(char* buffer, int argc, const char* const* argv) {
  buffer[0] = '\0';
  std::size_t len = 0;
  for (int i = 1; i < argc; ++i) len += std::strlen(argv[i]) + (i > 1 ? 1 : 0);
  if (len > static_cast<std::size_t>(kTailMax)) {
    std::fprintf(stderr, "command line too long (%zu characters, at most %d)\n", len, kTailMax);
    return -1;
  }
  std::size_t at = 0;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) buffer[at++] = ' ';
    const std::size_t n = std::strlen(argv[i]);
    std::memcpy(buffer + at, argv[i], n);
    at += n;
  }
  buffer[at] = '\0';
  return 0;
}

int k_stog(const char*& cursor, std::uint16_t& result, int base) {
  std::uint32_t v = 0;
  const std::uint32_t b = static_cast<std::uint32_t>(base);
  for (;; ++cursor) {
    const char c = *cursor;
    std::uint32_t d;
    if (is_digit(c)) {
      d = static_cast<std::uint32_t>(c - '0');
    } else if (is_alpha(c)) {
      d = 10u + static_cast<std::uint32_t>(kFold[static_cast<std::uint8_t>(c)] - 'A');
    } else {
      break;
    }
    if (d >= b) {
      if (v != 0) break;
      return -1;
    }
    // A digit that would carry the number past 16 bits is an overflow
    // too, not only one that starts from too large a value.
    if (v > 65535u / b || v * b + d > 65535u) return -6;
    v = v * b + d;
  }
  result = static_cast<std::uint16_t>(v);
  return 0;
}

namespace {

// Reads a signed number of a '#' or '$' flag that must fill the word from
// p; advances p to its end. False when it does not fill the word or does
// not fit (bits = 16 or 32).
bool read_flag_number(const char*& p, int bits, std::int64_t& value) {
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  unsigned base = 10;
  if (p[0] == '0' && (p[1] == 'X' || p[1] == 'x')) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  std::uint64_t v = 0;
  bool any = false;
  for (; !is_end(*p); ++p) {
    const char c = *p;
    unsigned d;
    if (is_digit(c)) {
      d = static_cast<unsigned>(c - '0');
    } else if (is_alpha(c)) {
      d = 10u + static_cast<unsigned>(kFold[static_cast<std::uint8_t>(c)] - 'A');
    } else {
      return false;
    }
    if (d >= base) return false;
    v = v * base + d;
    if (v > (std::uint64_t{1} << bits)) return false;
    any = true;
  }
  if (!any) return false;
  const std::int64_t lo = -(std::int64_t{1} << (bits - 1));
  const std::int64_t hi = (std::int64_t{1} << bits) - 1;  // unsigned spellings allowed
  value = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
  return value >= lo && value <= hi;
}

// Scans work for the flags of one entry (letter 0: the positional pass).
int scan_entry(char* work, char letter, char kind, void* target, char*& store, char* store_end,
               std::string* refused) {
  std::size_t pos = 0;
  std::size_t start = 0;
  // The word the scan stands on is refused.
  const auto refuse = [&](int rc) {
    if (refused != nullptr) {
      std::size_t e = start;
      while (!is_end(work[e])) ++e;
      refused->assign(work + start, e - start);
    }
    return rc;
  };
  while (true) {
    while (is_space(work[pos])) ++pos;
    if (work[pos] == '\0') return 0;
    start = pos;
    const char* value;
    if (letter == 0) {
      if (work[pos] == '-') return refuse(-2);
      value = work + pos;
    } else {
      if (work[pos] != '-' || work[pos + 1] != letter) {
        while (!is_end(work[pos])) ++pos;
        continue;
      }
      value = work + pos + 2;
    }
    const char* end = value;
    switch (kind) {
      case '!':
        *static_cast<std::int16_t*>(target) = 1;
        if (!is_end(*end)) return refuse(-2);
        break;
      case '*': {
        auto* rec = static_cast<FlagRecord*>(target);
        if (rec->argc >= rec->argm) return refuse(-6);
        while (!is_end(*end)) ++end;
        const auto n = static_cast<std::size_t>(end - value);
        if (store + n + 1 > store_end) return refuse(-6);
        std::memcpy(store, value, n);
        store[n] = '\0';
        if (rec->argp != nullptr) rec->argp[rec->argc] = store;
        ++rec->argc;
        store += n + 1;
        break;
      }
      default: {
        std::int64_t v = 0;
        if (!read_flag_number(end, kind == '#' ? 16 : 32, v)) return refuse(-2);
        if (kind == '#')
          *static_cast<std::int16_t*>(target) = static_cast<std::int16_t>(v);
        else
          *static_cast<std::int32_t*>(target) = static_cast<std::int32_t>(v);
        break;
      }
    }
    // Take the consumed text out of the work copy and look again here.
    const std::size_t consumed = static_cast<std::size_t>(end - work);
    std::memmove(work + start, work + consumed, std::strlen(work + consumed) + 1);
    pos = start;
  }
}

}  // namespace

int k_getflg(char* buffer, const char* flag_list, void* const* targets, int ntargets,
             std::string* refused) {
  char work[256];
  std::strncpy(work, buffer, sizeof work - 1);
  work[sizeof work - 1] = '\0';
  // Values go back into the command buffer one after another; they never
  // take more room than the text they came from.
  char* store = buffer;
  char* const store_end = buffer + std::strlen(work) + 1;

  int t = 0;
  const char* s = flag_list;
  // Entries of a letter and a kind, each followed by ',' and another
  // entry, or by the end of the flag list.
  while (*s != '\0') {
    const char letter = s[0];
    const char kind = s[1];
    if (!is_alpha(letter)) return -1;
    if (kind != '!' && kind != '*' && kind != '#' && kind != '$') return -1;
    if (s[2] != ',' && s[2] != '\0') return -1;
    if (t >= ntargets - 1 || targets[t] == nullptr) return -1;
    void* target = targets[t++];
    switch (kind) {
      case '!':
      case '#':
        *static_cast<std::int16_t*>(target) = 0;
        break;
      case '$':
        *static_cast<std::int32_t*>(target) = 0;
        break;
      default:
        static_cast<FlagRecord*>(target)->argc = 0;
        break;
    }
    if (const int rc = scan_entry(work, letter, kind, target, store, store_end, refused); rc != 0)
      return rc;
    if (s[2] == '\0') break;
    s += 3;
    if (*s == '\0') return -1;  // a comma with no entry after it
  }
  if (t != ntargets - 1 || targets[t] == nullptr) return -1;
  auto* positional = static_cast<FlagRecord*>(targets[t]);
  positional->argc = 0;
  return scan_entry(work, 0, '*', positional, store, store_end, refused);
}

int k_jtob(char* out, const char* text, int n, int w, char just, char fill) {
  Out o{out, static_cast<std::size_t>(w < 0 ? 0 : w) + 1};
  justify(o, text, n, w, just, fill);
  return static_cast<int>(o.n);
}

int k_atob(char* out, std::size_t cap, const char* fmt, const FmtArg* args, int nargs) {
  Out o{out, cap};
  Args a{args, nargs};
  for (const char* f = fmt; *f != '\0'; ++f) {
    if (*f != '%') {
      o.put(*f);
      continue;
    }
    const char* directive = f;
    ++f;
    char just = '+';
    char fill = ' ';
    if (*f == '-' || *f == '+' || *f == '=') {
      just = *f++;
      if (*f == '\0') break;
      if (*f == '*') {
        fill = static_cast<char>(a.number() & 0xFF);
      } else {
        fill = *f;
      }
      ++f;
    } else if (*f == '0') {
      fill = '0';
    }
    int width = -1;
    if (*f == '*') {
      width = static_cast<std::int16_t>(a.number() & 0xFFFF);
      if (width < 0) width = 0;
      ++f;
    } else if (is_digit(*f)) {
      width = 0;
      // Wider than any buffer is of no use; the output is bounded anyway.
      for (; is_digit(*f); ++f) width = width < 10000 ? width * 10 + (*f - '0') : width;
    }
    bool wide = false;
    if (*f == 'l' || *f == 'L') {
      wide = true;
      ++f;
    }
    char conv = *f;
    if (conv == '\0') {
      for (const char* c = directive; c < f; ++c) o.put(*c);
      break;
    }
    if (wide && conv >= 'a' && conv <= 'z') conv = static_cast<char>(conv - 'a' + 'A');

    char buf[40];
    const char* text = buf;
    int n = 0;
    switch (conv) {
      case 'd': {
        const auto v = static_cast<std::int16_t>(a.number());
        if (v < 0) buf[n++] = '-';
        n += utoa(buf + n, static_cast<std::uint32_t>(v < 0 ? -static_cast<int>(v) : v), 10);
        break;
      }
      case 'D': {
        const auto v = static_cast<std::int32_t>(a.number());
        const std::uint32_t m =
            v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
        if (v < 0) buf[n++] = '-';
        n += utoa(buf + n, m, 10);
        break;
      }
      case 'u':
      case 'x':
      case 'o':
      case 'b':
      case 'U':
      case 'X':
      case 'O':
      case 'B': {
        const std::int64_t raw = a.number();
        const std::uint32_t v =
            (conv >= 'a') ? static_cast<std::uint16_t>(raw) : static_cast<std::uint32_t>(raw);
        const char lower = static_cast<char>(conv | 0x20);
        const unsigned base = lower == 'u' ? 10 : lower == 'x' ? 16 : lower == 'o' ? 8 : 2;
        n = utoa(buf, v, base);
        break;
      }
      case 'c':
      case 'C':
        buf[0] = static_cast<char>(a.number() & 0xFF);
        n = 1;
        break;
      case 's':
      case 'S':
        text = a.string();
        n = static_cast<int>(std::strlen(text));
        break;
      case 'f':
      case 'F':
        n = 0;
        break;
      case '%':
        buf[0] = '%';
        n = 1;
        break;
      default:
        o.put('%');
        o.put(conv);
        continue;
    }
    justify(o, text, n, width < 0 ? n : width, just, fill);
  }
  return static_cast<int>(o.n);
}

namespace {

constexpr const char* kErrsLow[] = {
    "failed",    "invalid arguments", nullptr /* -3 is formatted */, "service not supported",
    "underflow", "overflow",
};
constexpr const char* kErrsHigh[] = {
    "file already exists",
    "file does not exist",
    "write to file failed",
    "read from file failed",
    "read past end of file",
    "disk full",
    "invalid file name",
    "access denied",
    "file locked",
    "device does not exist",
    "directory does not exist",
    "record too large",
    "read only file",
    "invalid i/o operation requested",
    "i/o operation pending",
    "invalid volume",
    "i/o cancelled",
    "no room for i/o control block",
    "link is not connected",
    "link is already connected",
    "too many retries",
    "line failure",
    "inactivity timeout",
};

}  // namespace

void k_errs(char* out, std::size_t cap, int code) {
  if (cap == 0) return;
  if (code == -3) {
    k_atos(out, cap, "operating system error [%lx]",
           static_cast<unsigned long>(dos::last_os_error()));
    return;
  }
  const char* text = nullptr;
  // First group from -1, second from -129; -128 and codes past either
  // group's texts are unknown.
  const int m = -code;
  if (m >= 1 && m <= 127 && m <= static_cast<int>(std::size(kErrsLow))) text = kErrsLow[m - 1];
  if (m >= 129 && m <= 255 && m - 129 < static_cast<int>(std::size(kErrsHigh)))
    text = kErrsHigh[m - 129];
  if (text != nullptr) {
    k_atos(out, cap, "%s", text);
  } else {
    k_atos(out, cap, "unknown error [%d]", code);
  }
}

std::string k_errs(int code) {
  char text[64];
  k_errs(text, sizeof text, code);
  return text;
}

namespace {

void write_all(int fd, const char* text, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace

void k_panic(int code) {
  char text[64];
  const auto c = static_cast<std::uint16_t>(code);
  const int n = k_atos(text, sizeof text, "\r\nKORLIB UNRECOVERABLE ERROR %x %x",
                       static_cast<unsigned>(c >> 10), static_cast<unsigned>(c & 0x3FF));
  write_all(STDOUT_FILENO, text, static_cast<std::size_t>(n));
  // exit() runs the handlers that put the terminal back.
  std::exit(1);
}

void out_of_memory() {
  static constexpr char kText[] = "\r\nINSUFFICIENT MEMORY\r\n";
  write_all(STDOUT_FILENO, kText, sizeof kText - 1);
  std::exit(1);
}

}  // namespace mc
