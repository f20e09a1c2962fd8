// SPDX-License-Identifier: GPL-2.0-or-later
// The run's events for a program that wraps a tool: with MCEVENTS=FILE (a
// file made or emptied) or MCEVENTS=fd:N (a descriptor the wrapper keeps
// open), every run writes one JSON object a line as it goes. Each object
// has "event" and "v" (the version of the events, kEventsVersion); the
// events say what the screen and the log say, nothing more:
//
//   start     program, version, arguments, link, copier
//   prompt    rows: the screen's rows the run waits at (from row 2 to the
//             prompt), as a terminal would be told them
//   progress  slot: a slot the work starts on; or address and of: the
//             address field and the end it counts to (at most four a
//             second of the copier's clock; the last value the field
//             shows always goes out, before the next event of another
//             kind)
//   slot      slot, code, label, technical, and records where the log
//             counts them: each slot's result as the log gives it
//   end       result, message (the screen's text after "ERROR: "; empty
//             for success), exit_status
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mc {

inline constexpr int kEventsVersion = 1;

class Events {
 public:
  // The stream MCEVENTS names; null when it is unset or empty. A stream
  // that cannot be opened gives null with error set (the variable, the
  // file and the system's reason).
  static std::unique_ptr<Events> from_environment(std::string& error);
  ~Events();
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;

  void start(const std::string& program, const std::string& version,
             const std::vector<std::string>& arguments, const std::string& link,
             const std::string& copier);
  void prompt(const std::vector<std::string>& rows);
  void slot_started(int slot);
  // now_us: the copier's clock, which spaces the address events.
  void address(std::uint32_t address, std::uint32_t of, std::uint64_t now_us);
  void slot(int slot, int code, const std::string& label, const std::string& technical,
            const std::uint16_t* records);
  void end(int result, const std::string& message, int exit_status);

  // Whether a write has failed (the wrapper went away); no more is tried.
  bool broken() const { return broken_; }

 private:
  Events(int fd, bool own) : fd_(fd), own_(own) {}
  void write(const std::string& line);
  void flush_address();
  // The address field as the progress event gives it.
  void send_address(std::uint32_t address, std::uint32_t of);

  int fd_;
  bool own_;
  bool broken_ = false;
  bool address_shown_ = false;
  std::uint64_t last_address_us_ = 0;
  bool pending_ = false;  // an address held back by the spacing
  std::uint32_t pending_address_ = 0, pending_of_ = 0;
  std::uint32_t sent_address_ = 0, sent_of_ = 0;  // the last address said
};

}  // namespace mc
