// SPDX-License-Identifier: GPL-2.0-or-later
// The run's events (events.h): JSON lines on the stream MCEVENTS names.
#include "frame/events.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

namespace mc {

namespace {

using nlohmann::json;

// Address events are at least this far apart on the copier's clock.
constexpr std::uint64_t kAddressGapUs = 250000;

json event(const char* name) { return json{{"event", name}, {"v", kEventsVersion}}; }

// Text of the screen and the packs is not always UTF-8: a byte that is
// not printable ASCII goes into the JSON as the character of its code.
std::string text(const std::string& s) {
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

std::unique_ptr<Events> Events::from_environment(std::string& error) {
  const char* value = std::getenv("MCEVENTS");
  if (value == nullptr || value[0] == '\0') return nullptr;
  const std::string v = value;
  if (v.rfind("fd:", 0) == 0) {
    char* end = nullptr;
    errno = 0;
    const long fd = std::strtol(v.c_str() + 3, &end, 10);
    if (v.size() == 3 || *end != '\0' || errno != 0 || fd < 0 || fd > 65535 ||
        ::fcntl(static_cast<int>(fd), F_GETFL) < 0) {
      error = "MCEVENTS=" + v + ": not an open descriptor";
      return nullptr;
    }
    return std::unique_ptr<Events>(new Events(static_cast<int>(fd), false));
  }
  const int fd = ::open(value, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = "MCEVENTS=" + v + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<Events>(new Events(fd, true));
}

Events::~Events() {
  if (own_) ::close(fd_);
}

void Events::write(const std::string& line) {
  if (broken_) return;
  const std::string out = line + "\n";
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(fd_, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken_ = true;  // the run goes on without its wrapper
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

void Events::start(const std::string& program, const std::string& version,
                   const std::vector<std::string>& arguments, const std::string& link,
                   const std::string& copier) {
  json e = event("start");
  e["program"] = program;
  e["version"] = version;
  json args = json::array();
  for (const auto& a : arguments) args.push_back(text(a));
  e["arguments"] = args;
  e["link"] = link;
  e["copier"] = text(copier);
  write(e.dump());
}

void Events::prompt(const std::vector<std::string>& rows) {
  flush_address();
  json e = event("prompt");
  json r = json::array();
  for (const auto& row : rows) r.push_back(text(row));
  e["rows"] = r;
  write(e.dump());
}

void Events::slot_started(int slot) {
  flush_address();
  json e = event("progress");
  e["slot"] = slot;
  write(e.dump());
}

void Events::address(std::uint32_t address, std::uint32_t of, std::uint64_t now_us) {
  if (address_shown_ && address == sent_address_ && of == sent_of_) {
    pending_ = false;  // the field shows what was said already
    return;
  }
  if (address_shown_ && now_us - last_address_us_ < kAddressGapUs) {
    // Held back; the last value the field shows goes out before the next
    // event of another kind.
    pending_ = true;
    pending_address_ = address;
    pending_of_ = of;
    return;
  }
  address_shown_ = true;
  last_address_us_ = now_us;
  send_address(address, of);
}

void Events::flush_address() {
  if (pending_) send_address(pending_address_, pending_of_);
}

void Events::send_address(std::uint32_t address, std::uint32_t of) {
  pending_ = false;
  sent_address_ = address;
  sent_of_ = of;
  json e = event("progress");
  e["address"] = address;
  e["of"] = of;
  write(e.dump());
}

void Events::slot(int slot, int code, const std::string& label, const std::string& technical,
                  const std::uint16_t* records) {
  flush_address();
  json e = event("slot");
  e["slot"] = slot;
  e["code"] = code;
  e["label"] = label;
  e["technical"] = technical;
  if (records != nullptr) e["records"] = *records;
  write(e.dump());
}

void Events::end(int result, const std::string& message, int exit_status) {
  flush_address();
  json e = event("end");
  e["result"] = result;
  e["message"] = text(message);
  e["exit_status"] = exit_status;
  write(e.dump());
}

}  // namespace mc
