// SPDX-License-Identifier: GPL-2.0-or-later
// File name completion: DOS file names completed against the
// current drive and directory, with sequence numbers for numbered files.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "frame/frame.h"
#include "platform/dos_drive.h"
#include "platform/dos_file.h"

namespace mc {

namespace {

constexpr std::size_t kDeviceMax = 2, kPathMax = 50, kNameMax = 8, kExtMax = 4;

bool printable(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == 0xFF) return false;
  }
  return true;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool has_wildcard(std::string_view s) {
  return s.find('*') != std::string_view::npos || s.find('?') != std::string_view::npos;
}

struct Parts {
  std::string device, path, name, ext;
  std::string limit;  // which limit a refused name passes, in words
};

std::string count_text(std::size_t n, std::size_t most, const char* what) {
  return what + std::string(" has ") + std::to_string(n) + " characters, at most " +
         std::to_string(most);
}

// The part of a path the user typed: a completed name given again holds
// the current directory, or a directory above it (a name completed from
// "..\\X" holds the parent's path), which the host supplies and which may be
// as long as the host's paths; only what follows the longest such leading
// part counts against the limit.
std::size_t typed_path_length(const Parts& s) {
  if (s.path.size() <= kPathMax || s.path[0] != '\\') return s.path.size();
  const dos::Location here = dos::current_location();
  if (!s.device.empty() && upper(s.device[0]) != here.drive) return s.path.size();
  std::size_t supplied = 0;
  for (std::size_t i = 0; i < s.path.size() && i < here.dir.size(); ++i) {
    if (upper(s.path[i]) != upper(here.dir[i])) break;
    if (s.path[i] == '\\') supplied = i + 1;
  }
  // The root alone is the user's.
  if (supplied <= 1) return s.path.size();
  return s.path.size() - supplied;
}

// Splits a file name ('/' taken as '\') and checks its components.
int split(const char* text, Parts& s) {
  std::string t = text != nullptr ? text : "";
  for (char& c : t)
    if (c == '/') c = '\\';
  const std::size_t colon = t.find(':');
  if (colon != std::string::npos) {
    s.device = t.substr(0, colon + 1);
    t.erase(0, colon + 1);
  }
  const std::size_t slash = t.rfind('\\');
  if (slash != std::string::npos) {
    s.path = t.substr(0, slash + 1);
    t.erase(0, slash + 1);
  }
  // "." and ".." name directories, not files.
  if (t == "." || t == "..") {
    s.path += t + "\\";
    t.clear();
  }
  const std::size_t dot = t.rfind('.');
  if (dot != std::string::npos) {
    s.ext = t.substr(dot);
    t.erase(dot);
  }
  s.name = t;
  if (s.device.size() > kDeviceMax) {
    s.limit = count_text(s.device.size(), kDeviceMax, "the drive (with its colon)");
    return dos::E_NODEV;
  }
  if (!printable(s.device)) return dos::E_NODEV;
  if (!s.device.empty()) {
    const char l = upper(s.device[0]);
    if (s.device.size() != 2 || l < 'A' || l > 'Z') return dos::E_NODEV;
  }
  if (const std::size_t n = typed_path_length(s); n > kPathMax) {
    s.limit = count_text(n, kPathMax, "the typed path (to its last \\)");
    return dos::E_NODIR;
  }
  if (!printable(s.path)) {
    s.limit = "the path holds a control character";
    return dos::E_NODIR;
  }
  if (s.name.size() > kNameMax) {
    s.limit = count_text(s.name.size(), kNameMax, "the name");
    return dos::E_NAME;
  }
  if (s.ext.size() > kExtMax) {
    s.limit = count_text(s.ext.size(), kExtMax, "the extension (with its dot)");
    return dos::E_NAME;
  }
  if (!printable(s.name) || !printable(s.ext)) {
    s.limit = "the name holds a control character";
    return dos::E_NAME;
  }
  return 0;
}

// A full directory path from the root: "." and ".." resolved (never above
// the root), empty components dropped, with leading and trailing '\'.
std::string normal_path(const std::string& path) {
  std::string out = "\\";
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('\\', i);
    if (j == std::string::npos) j = path.size();
    const std::string part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (out.size() > 1) {
        out.pop_back();
        out.erase(out.rfind('\\') + 1);
      }
      continue;
    }
    out += part;
    out += '\\';
  }
  return out;
}

}  // namespace

std::string name_limit(const char* file) {
  Parts s;
  split(file, s);
  return s.limit;
}

int k_parse(char* result, const char* file, const char* defaults, Crk& crk, bool bare_extension) {
  Parts s, d;
  if (const int rc = split(file, s); rc != 0) return rc;
  if (const int rc = split(defaults, d); rc != 0) return rc;

  std::string device = !s.device.empty() ? s.device : d.device;
  if (device.empty()) device = std::string(1, dos::current_location().drive) + ":";
  device[0] = upper(device[0]);
  if (dos::drive_root(device[0]).empty()) return dos::E_NODEV;

  std::string path = !s.path.empty() ? s.path : d.path;
  if (path.empty() || path[0] != '\\') path = dos::current_dir(device[0]) + path;
  // The limit of the path is on what the user typed (checked above); the
  // current directory in front of it is the host's and may be long.
  path = normal_path(path);

  const std::string& name = !s.name.empty() ? s.name : d.name;
  const bool extension_alone = bare_extension && !s.ext.empty() && s.ext != ".";
  if (name.empty() && !extension_alone) return dos::E_NAME;
  std::string ext = !s.ext.empty() ? s.ext : d.ext;
  if (ext.empty()) ext.assign(1, '.');

  if (device.size() + path.size() + kNameMax + kExtMax > static_cast<std::size_t>(DOS_NAME_MAX))
    return dos::E_NODIR;
  std::string full;
  full.reserve(device.size() + path.size() + name.size() + ext.size());
  full.append(device).append(path).append(name).append(ext);
  for (char& c : full) c = upper(c);
  std::memcpy(result, full.c_str(), full.size() + 1);

  crk.device = static_cast<std::uint8_t>(device.size());
  crk.path = static_cast<std::uint16_t>(path.size());
  crk.name = static_cast<std::uint8_t>(name.size());
  crk.ext = static_cast<std::uint8_t>(ext.size());
  crk.flags = 0;
  if (has_wildcard(name)) crk.flags |= 0x3;
  if (has_wildcard(ext)) crk.flags |= 0x5;
  return 0;
}

int Frame::ut_gfnam(char* result, const char* name, std::uint16_t number, const char* extension) {
  std::size_t n = 0;
  while (name[n] != '\0' && name[n] != ' ' && !(name[n] >= 9 && name[n] <= 13)) ++n;
  // A word too long for any completed name is refused; the messages show
  // it as far as it fits.
  const bool too_long = n > static_cast<std::size_t>(DOS_NAME_MAX);
  if (too_long) n = DOS_NAME_MAX;
  std::memmove(namebuf, name, n);
  namebuf[n] = '\0';
  _fname = namebuf;
  name_limit.clear();
  // "-" is no file here: these programs read and write named files only.
  const bool dash = n == 1 && namebuf[0] == '-';
  name_error = too_long || dash ? dos::E_NAME : k_parse(result, namebuf, extension, crk);
  if (name_error != 0) {
    if (too_long) {
      name_limit = "the name has more than " + std::to_string(DOS_NAME_MAX) + " characters";
    } else if (dash) {
      name_limit = "- is not a file name (standard input and output are not used)";
    } else {
      name_limit = mc::name_limit(namebuf);
    }
    return 1;
  }
  _fname = result;
  if (number == 0) return 0;

  char digits[8];
  const auto nd = static_cast<std::size_t>(k_atos(digits, sizeof digits, "%u", number));
  const std::size_t at = std::size_t{crk.device} + crk.path + crk.name;
  const std::size_t total = std::strlen(result);
  // A name that fits in eight characters always fits the buffer; a longer
  // one is only shown, and shown whole when there is room.
  if (total + nd <= static_cast<std::size_t>(DOS_NAME_MAX)) {
    std::memmove(result + at + nd, result + at, total - at + 1);
    std::memcpy(result + at, digits, nd);
  }
  crk.name = static_cast<std::uint8_t>(crk.name + nd);
  if (crk.name > kNameMax) {
    name_error = dos::E_NAME;
    name_limit = count_text(crk.name, kNameMax, "the name with its number");
  }
  return crk.name > kNameMax ? 1 : 0;
}

std::size_t Frame::name_component(const char* completed, const char*& start) const {
  const std::size_t at = std::size_t{crk.device} + crk.path;
  const std::size_t length = std::strlen(completed);
  start = completed + std::min(at, length);
  return std::min<std::size_t>({crk.name, 8, length - std::min(at, length)});
}

std::string fit_name(const char* name, std::size_t width) {
  const std::string whole = name != nullptr ? name : "";
  // A name no longer than one a user can type is shown whole, as always.
  width = std::max<std::size_t>(width, DOS_TYPED_MAX);
  if (whole.size() <= width) return whole;
  // "C:\" and "..." in front; the rest of the width for the end.
  const std::string head = whole.substr(0, std::min<std::size_t>(3, whole.size())) + "...";
  if (width <= head.size()) return whole.substr(whole.size() - width);
  std::string tail = whole.substr(whole.size() - (width - head.size()));
  // Start the end at a directory boundary unless that loses most of it.
  const std::size_t slash = tail.find('\\');
  if (slash != std::string::npos && slash < tail.size() / 2) tail.erase(0, slash);
  return head + tail;
}

bool Frame::entry_names(const std::uint8_t* entry_name, const char* name, std::size_t n) {
  std::size_t m = 0;
  while (m < 8 && entry_name[m] != ' ') ++m;
  if (m != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (k_tofold(entry_name[i]) != k_tofold(static_cast<std::uint8_t>(name[i]))) return false;
  }
  return true;
}

}  // namespace mc
