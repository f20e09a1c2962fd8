// SPDX-License-Identifier: GPL-2.0-or-later
// The runtime library's visible behaviour that every tool shares: the
// command tail, folding, the flag parser, the number reader, the
// formatter and the runtime error texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mc {

// One argument of the formatter: a number (16- or 32-bit use is decided
// by the directive) or a string.
struct FmtArg {
  bool is_str = false;
  std::int64_t n = 0;
  const char* s = nullptr;
  FmtArg(int v) : n(v) {}
  FmtArg(unsigned v) : n(v) {}
  FmtArg(long v) : n(v) {}
  FmtArg(unsigned long v) : n(static_cast<std::int64_t>(v)) {}
  FmtArg(long long v) : n(v) {}
  FmtArg(unsigned long long v) : n(static_cast<std::int64_t>(v)) {}
  FmtArg(const char* v) : is_str(true), s(v) {}
  FmtArg(char* v) : is_str(true), s(v) {}
};

// Formats into out (at most cap - 1 characters); returns the length.
// k_atob leaves out unterminated, k_atos terminates it.
int k_atob(char* out, std::size_t cap, const char* fmt, const FmtArg* args, int nargs);
template <class... A>
int k_atos(char* out, std::size_t cap, const char* fmt, const A&... a) {
  const FmtArg arr[] = {FmtArg(a)..., FmtArg(0)};
  int n = k_atob(out, cap, fmt, arr, static_cast<int>(sizeof...(A)));
  out[n] = '\0';
  return n;
}
// Justifies text of length n into a field of width w ('-', '+', '=').
int k_jtob(char* out, const char* text, int n, int w, char just, char fill);

// Command tail: the program's arguments joined by single blanks, at most
// 127 characters. Returns 0, or -1 when the command line is too long: then
// the buffer is left empty (never a cut command) and "command line too long
// (N characters, at most 127)" is written on standard error; the tools turn
// the -1 into R_BPARM.
int k_getcom(char* buffer, int argc, const char* const* argv);
std::uint8_t k_tofold(std::uint8_t c);
void k_sconf(char* s);

// Flag record of a value flag and of the positional arguments.
struct FlagRecord {
  std::int16_t argc = 0;
  std::int16_t argm = 1;
  const char** argp = nullptr;
};

// targets: one pointer for each entry of the flag list, in order (std::int16_t*
// for '!' and '#', std::int32_t* for '$', FlagRecord* for '*'), then the
// positional FlagRecord*. Returns 0, -1, -2 or -6; on -2 and -6 refused
// (when given) gets the word that was refused.
int k_getflg(char* buffer, const char* flag_list, void* const* targets, int ntargets,
             std::string* refused = nullptr);

// Unsigned 16-bit number in base; returns 0, -1 or -6; advances cursor.
int k_stog(const char*& cursor, std::uint16_t& result, int base);

// Runtime text of a runtime error code.
void k_errs(char* out, std::size_t cap, int code);
std::string k_errs(int code);

// Fatal runtime failure: writes CR LF, "KORLIB UNRECOVERABLE ERROR ", bits
// 10-15 and bits 0-9 of the code in hexadecimal, and ends with status 1.
[[noreturn]] void k_panic(int code);

// Start-up failure for want of memory: "INSUFFICIENT MEMORY" between two
// CR LF pairs, exit status 1.
[[noreturn]] void out_of_memory();

}  // namespace mc
