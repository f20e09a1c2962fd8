// SPDX-License-Identifier: GPL-2.0-or-later
// The tool frame's shared flags, console and keyboard.
#include "frame/frame.h"

#include <cstring>

#include "frame/events.h"
#include "frame/program.h"
#include "pack/pack.h"
#include "platform/keyboard.h"
#include "platform/screen.h"

namespace mc {

Frame::Frame() {
  arg_s.argp = argv_s;
  arg_l.argp = argv_l;
}

Frame::~Frame() {
  ut_fcls(plogf);
  ut_soff();
  ut_koff();
}

int Frame::start_run(int argc, char** argv, const char* flag_list, void* const* targets,
                     int ntargets, int& result) {
  ut_init();
  if (int rc = ut_sinit(); rc != 0) return rc;
  if (int rc = ut_kinit(); rc != 0) {
    ut_soff();
    return rc;
  }
  typed_args.assign(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  std::memset(combuf, 0, sizeof combuf);
  if (k_getcom(combuf, argc, argv) != 0) {
    concern("the command line is longer than 127 characters");
    result = R_BPARM;
  }
  k_sconf(combuf);
  std::string refused;
  if (k_getflg(combuf, flag_list, targets, ntargets, &refused) != 0) result = refuse(refused);
  return 0;
}

int Frame::refuse(const std::string& folded) {
  if (folded.empty()) return R_BPARM;
  if (folded == "-") {
    concern("- (not a file name: standard input and output are not used)");
    return R_BPARM;
  }
  auto fold = [](const std::string& t) {
    std::string u = t;
    for (char& c : u) c = static_cast<char>(k_tofold(static_cast<std::uint8_t>(c)));
    return u;
  };
  // The argument as it was typed; a word that came from an argument with
  // blanks in it is named with that argument, as the blanks split it.
  for (const std::string& a : typed_args)
    if (fold(a) == folded) {
      concern(a);
      return R_BPARM;
    }
  for (const std::string& a : typed_args) {
    const std::string u = fold(a);
    const std::size_t at = u.find(folded);
    if (at != std::string::npos) {
      concern(a.substr(at, folded.size()) + " (of the argument '" + a +
              "': the words of an argument are read apart)");
      return R_BPARM;
    }
  }
  concern(folded);
  return R_BPARM;
}

int Frame::no_file_name() {
  concern("no file name given");
  return R_BPARM;
}

int Frame::refuse_flag(char letter, const char* value) {
  std::string folded{'-', letter};
  if (value != nullptr) folded += value;
  return refuse(folded);
}

void Frame::close_run() {
  ut_soff();
  ut_koff();
  ut_zzend();
}

void Frame::save_batch() {
  if (connection != nullptr && save_failure == 0) {
    try {
      connection->save();
    } catch (const CopierFailure& e) {
      save_failure = e.result();
    }
  }
  if (save_failure == 0 || zz == nullptr) return;
  for (int slot = 1; slot <= 8; ++slot) {
    auto& res = zz->st.zzs_pk[slot].res;
    if (res == R_GOOD) res = R_FWRIT;
  }
}

void Frame::ut_init() {
  start_date = k_date();
  ut_soff();
  ut_koff();
  arg_s.argm = 1;
  arg_s.argp = argv_s;
  arg_l.argm = 1;
  arg_l.argp = argv_l;
  argv_s[0] = nullptr;
  argv_l[0] = nullptr;
}

namespace {

const char* value_of(const FlagRecord* r) {
  if (r == nullptr || r->argp == nullptr) return nullptr;
  return r->argp[0];
}

// "-s" position: digits accumulate, a comma ends the column, anything else
// is ignored. Too large a number stays too large instead of wrapping.
void read_position(const char* v, std::uint16_t& col, std::uint16_t& row) {
  std::uint32_t acc = 0;
  for (; *v != '\0'; ++v) {
    if (*v >= '0' && *v <= '9') {
      acc = acc * 10 + static_cast<std::uint32_t>(*v - '0');
      if (acc > 0xFFFF) acc = 0xFFFF;
    } else if (*v == ',') {
      col = static_cast<std::uint16_t>(acc);
      acc = 0;
    }
  }
  row = static_cast<std::uint16_t>(acc);
}

}  // namespace

int Frame::ut_flags(std::uint16_t col, std::uint16_t row, FlagRecord* pf, FlagRecord* pp) {
  sflg_col = kNoPosition;
  sflg_row = kNoPosition;
  if (const char* s = argv_s[0]; s != nullptr) {
    if (s[0] != '\0') {
      read_position(s, sflg_col, sflg_row);
      if (sflg_row >= 25 || sflg_col >= 80) {
        refuse_flag('S', s);
        return 1;
      }
    }
  } else {
    sflg_col = col;
    sflg_row = row;
  }

  uti_delim = 9;
  if (const char* f = value_of(pf); f != nullptr) {
    const auto bad = [&] {
      refuse_flag('F', f);
      return 1;
    };
    if (f[0] == '\0') return bad();
    if (f[0] == 'X') {
      const char* cursor = f + 1;
      std::uint16_t v = 0;
      // No digit reads as 0; more than a character holds is no delimiter.
      if (k_stog(cursor, v, 16) != 0 || v > 0xFF) return bad();
      uti_delim = v;
    } else {
      if (f[1] != '\0') return bad();
      uti_delim = static_cast<std::uint8_t>(f[0]);
    }
  }

  uti_bidir = 0;
  if (const char* p = value_of(pp); p != nullptr) {
    if (p[0] == '\0' || std::strchr("012", p[0]) == nullptr || (p[1] != '\0' && p[1] != 'B')) {
      refuse_flag('P', p);
      return 1;
    }
    if (p[1] != '\0') uti_bidir = 1;
  }

  if (argv_l[0] != nullptr && argv_l[0][0] == '\0') {
    refuse_flag('L', "");
    return 1;
  }
  return 0;
}

int Frame::parse_slot_mask(const FlagRecord& arg_w, std::uint8_t& wmask) {
  wmask = 0xFF;
  const char* w = value_of(&arg_w);
  if (w == nullptr) return 0;
  const char* cursor = w;
  int base = 10;
  if (w[0] == 'X') {
    ++cursor;
    base = 16;
  }
  // A value without a digit reads as the mask 0: no slot at all.
  std::uint16_t v = 0;
  if (k_stog(cursor, v, base) != 0 || v > 255) return refuse_flag('W', w);
  wmask = static_cast<std::uint8_t>(v);
  return 0;
}

// Screen.

int Frame::ut_sinit() {
  if (pscb == nullptr)
    pscb = new Screen(screen_fd, plain_screen ? Screen::Output::plain : Screen::Output::automatic);
  return 0;
}

void Frame::ut_soff() {
  if (pscb == nullptr) return;
  pscb->finish();
  delete pscb;
  pscb = nullptr;
}

int Frame::ut_spos(int x, int y) {
  if (pscb == nullptr) return 0;
  pscb->set_cursor(x, y);
  return 0;
}

void Frame::ut_sclr() {
  if (silent() || pscb == nullptr) return;
  pscb->clear_rect(0, 0, 80, 24);
  ut_spos(0, 0);
}

void Frame::ut_sclep(int y) {
  if (silent() || pscb == nullptr) return;
  pscb->clear_rect(0, y, 80, 24);
  ut_spos(0, y);
}

void Frame::ut_sclrl(int y, int n) {
  if (silent() || pscb == nullptr) return;
  // The clearing operations never reach the last row.
  const int end = y + n < 24 ? y + n : 24;
  pscb->clear_rect(0, y, 80, end);
  ut_spos(0, y);
}

void Frame::ut_bell() {
  if (silent() || pscb == nullptr) return;
  pscb->write("\a", 1);
}

void Frame::ut_disp(int just, const char* fmt, const FmtArg* args, int nargs) {
  if (silent() || pscb == nullptr) return;
  if ((fmt[0] == '%') && (fmt[1] == 'p' || fmt[1] == 'P')) {
    const auto x = nargs > 0 && !args[0].is_str ? static_cast<std::uint16_t>(args[0].n) : 0;
    const auto y = nargs > 1 && !args[1].is_str ? static_cast<std::uint16_t>(args[1].n) : 0;
    ut_spos(x, y);
    fmt += 2;
    args += nargs >= 2 ? 2 : nargs;
    nargs = nargs >= 2 ? nargs - 2 : 0;
  }
  // Room for a centred line: the tools' texts stay within 80 characters.
  char line[40 + 256];
  char* text = line + 40;
  const int n = k_atob(text, 256, fmt, args, nargs);
  int pad = 0;
  if (just == 1) {
    pad = 40 - n / 2;
    if (pad < 0) pad = 0;
  }
  std::memset(text - pad, ' ', static_cast<std::size_t>(pad));
  pscb->write(text - pad, static_cast<std::size_t>(pad + n));
}

void Frame::write_raw(const char* text) {
  if (pscb == nullptr) return;
  pscb->write_progress(text, std::strlen(text));
}

void Frame::show_silent_slot(int slot) {
  if (events != nullptr) events->slot_started(slot);
  if (!silent() || sflg_col == kNoPosition || sflg_row == kNoPosition) return;
  ut_spos(sflg_col, sflg_row);
  char text[8];
  k_atos(text, sizeof text, "%d", slot);
  write_raw(text);
}

void Frame::show_address(std::uint32_t address) {
  if (events != nullptr) {
    events->address(address, address_of, connection != nullptr ? connection->now_us() : 0);
  }
  if (silent() && sflg_col == kNoPosition) return;
  char text[16];
  k_atos(text, sizeof text, "%05lX", address);
  ut_spos(sflg_col, sflg_row);
  write_raw(text);
}

void Frame::show_port_usage() {
  for (const char* line : program->link.port_usage) ut_disp(0, line);
}

void Frame::show_usage_line(const char* options) {
  ut_disp(0, "Usage: %s <filename>[ %s]\n\r", program->usage_name, options);
}

void Frame::show_banner() {
  ut_sclr();
  ut_disp(1, program->banner_title);
  ut_disp(0, "\n\r");
  ut_disp(1, "VERSION %s%s%s", program->version, program->banner_gap,
          "MEMCART COPIER SUITE FOR LINUX");
}

// Keyboard.

int Frame::ut_kinit() {
  if (pkcb != nullptr) return 0;
  pkcb = new Keyboard(keyboard_fd);
  pkcb->on_resume([this] {
    if (pscb != nullptr) pscb->redraw();
  });
  if (const int rc = pkcb->open(); rc != 0) {
    delete pkcb;
    pkcb = nullptr;
    return rc;
  }
  return 0;
}

void Frame::ut_koff() {
  if (pkcb == nullptr) return;
  pkcb->close();
  delete pkcb;
  pkcb = nullptr;
}

int Frame::ut_preskey() {
  if (silent()) return 0;
  // The copier is let go before the prompt shows, so that whoever sees the
  // prompt finds it free (packs can be swapped on a shared bench).
  const bool waits = pkcb != nullptr;
  // A batch that could not be saved ends the run, as a save that fails
  // here does.
  if (waits && save_failure != 0)
    throw CopierFailure(save_failure, "the simulated bench could not be saved");
  if (waits && connection != nullptr) connection->key_wait_starting();
  ut_disp(1, "PRESS ANY KEY TO CONTINUE, <ESCAPE> TO ABANDON\n\r");
  if (pscb != nullptr) pscb->before_key();
  if (events != nullptr && pscb != nullptr) {
    // What the run waits at: the screen from row 2 down to the prompt.
    std::vector<std::string> rows;
    for (int y = 2; y <= pscb->cursor_y() && y < Screen::kRows; ++y) {
      const std::string r = pscb->row(y);
      if (!r.empty()) rows.push_back(r);
    }
    events->prompt(rows);
  }
  // A screen that goes to a file or a pipe while the keys come from a
  // terminal: whoever is to press the key sees what is asked there.
  if (waits && pscb != nullptr && !pscb->on_terminal() && pkcb->on_terminal()) {
    std::string asked;
    for (int y = 2; y <= pscb->cursor_y() && y < Screen::kRows; ++y) {
      const std::string r = pscb->row(y);
      if (!r.empty()) asked += r + "\r\n";
    }
    pkcb->tell(asked.data(), asked.size());
  }
  // Without a keyboard nobody can answer: as at the end of the input.
  if (!waits) return 1;
  const KeyRecord key = pkcb->read();
  if (connection != nullptr) connection->key_wait_ended();
  return (key.type == 0 && key.code == 27) ? 1 : 0;
}

void Frame::ut_repc(std::uint8_t* record, int length) {
  if (uti_delim == 9) return;
  for (int i = 0; i < length; ++i)
    if (record[i] == 9) record[i] = static_cast<std::uint8_t>(uti_delim);
}

void Frame::ut_reptab(std::uint8_t* record, int length) {
  if (uti_delim == 9) return;
  for (int i = 0; i < length; ++i)
    if (record[i] == uti_delim) record[i] = 9;
}

}  // namespace mc
