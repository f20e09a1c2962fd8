// SPDX-License-Identifier: GPL-2.0-or-later
// The table of copier back ends: MCCOPIER read in one place, and for each
// link and each kind of copier (the simulated bench, real hardware) the
// back end that opens what a run needs and finishes it.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "frame/program.h"
#include "pack/pack_access.h"
#include "platform/clock.h"
#include "platform/port_io.h"
#include "platform/tty_line.h"

namespace mc {

// What the devices under a pack access run on before the copier is open:
// nothing may be driven, waited for or timed on it (std::logic_error).
class ClosedCopier final : public PortIo, public Clock, public TtyLine {
 public:
  std::uint8_t in(std::uint16_t port) override;
  void out(std::uint16_t port, std::uint8_t value) override;
  std::uint64_t now_us() override { return 0; }
  void wait_ms(std::uint32_t n) override;
  void wait_us(std::uint32_t n) override;
  std::uint32_t tick_passes() override;
  bool wait_input(int fd, std::uint64_t deadline_us) override;
  bool wait_sent(int fd, std::uint64_t deadline_us) override;
};

// Where MCCOPIER points.
struct CopierChoice {
  enum class Kind { sim, hw };
  Kind kind = Kind::sim;
  std::string dir;           // sim: the bench directory
  bool create_demo = false;  // sim: the default bench, made when missing
  bool unnamed = false;      // MCCOPIER unset or empty: the run says where it goes
};
// Reads MCCOPIER (and XDG_DATA_HOME, HOME for the default bench). Returns
// false with a message in error for a value it does not know.
bool choose_copier(CopierChoice& choice, std::string& error);

// A copier opened for one run: one class for each link and kind of
// copier. It makes the link's devices over what it opened and then the
// pack access over those devices, and carries out what the run asks of
// the copier beside the pack access.
class Backend {
 public:
  virtual ~Backend() = default;
  // The pack access over this copier's devices.
  virtual PackAccess& pack_access() = 0;
  // The clock the copier runs on, in microseconds (bench time on a
  // simulated bench, the host's on hardware).
  virtual std::uint64_t now_us() = 0;
  // Saves what the run changed so far (throws std::exception).
  virtual void save() {}
  // The end of the run: saved, the copier given back (throws
  // std::exception with the reason).
  virtual void finish() {}
  // A wait for a key is about to start / has ended: a shared copier is
  // let go meanwhile and taken again as it is then (throws
  // std::exception, or BreakSignal while waiting for it).
  virtual void key_wait_starting() {}
  virtual void key_wait_ended() {}
  // Why the port could not be opened: the device and the system's reason.
  virtual std::string port_failure() { return ""; }
  // The packs switched off from the handler of a fault that ends the
  // program: port writes and waits only. A copier that dies with the
  // program (the simulated bench, kept as last saved) or switches its
  // packs off itself (the serial copier's controller) has nothing to do.
  virtual void leave_safe_after_fault() {}
  // The device the run's port is (a host device, a port's base); "" when
  // none was opened.
  virtual std::string device() { return ""; }
};

// Opens a back end for program (its name in messages), its pack access
// working on state. On failure: null, the reason written to standard
// error, result the result code to end the run with.
using OpenBackend = std::unique_ptr<Backend> (*)(const CopierChoice& choice,
                                                 const std::string& program, PackState& state,
                                                 int& result);

// A link's back ends, its row of the table of back ends: the link's name
// and its back end for each kind of copier. Each link's row lives beside
// its back ends (copier/<link>_backends.cpp); the table lists the rows.
struct LinkBackends {
  const char* name;
  OpenBackend simulated;  // on the simulated bench
  OpenBackend hardware;   // on real hardware
};
extern const LinkBackends kParallelBackends;
extern const LinkBackends kSerialBackends;
std::span<const LinkBackends* const> link_backends();

// The back end that MCCOPIER names for link. On failure: null, the reason
// written to standard error, result the result code to end the run with.
std::unique_ptr<Backend> open_backend(const LinkBackends& link, const std::string& program,
                                      PackState& state, int& result);

// The connection of link for program (its name in messages): it opens the
// back end MCCOPIER names when the run opens the connection, and a
// failure of the back end in the run becomes the run's result
// (CopierFailure).
std::unique_ptr<Connection> connect(const LinkBackends& link, const std::string& program);

// The whole program: the standard descriptors made safe, the connection
// of the program's link, then the run. Returns the exit status.
int run_copier_program(const ProgramDescriptor& program, const LinkBackends& link, int argc,
                       char** argv, const ToolMain& tool);

}  // namespace mc
