// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/serial_copier.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "platform/clock.h"
#include "platform/protected_link.h"
#include "sim/line_rate.h"
#include "sim/vcd.h"

namespace mc::sim {

namespace {

constexpr std::uint64_t kNever = UINT64_MAX;
constexpr std::size_t kQueueRoom = 1 << 16;
constexpr std::uint32_t kBitsPerByte = 10;  // start, 8 data, stop
// Bytes towards the PC due within this time of the first, and before the
// PC's wait ends, are handed over together when the last of them is due:
// a whole reply at once, as a rule. Never more than the terminal's input
// holds.
constexpr std::uint64_t kBurstUs = 2000000;
constexpr std::size_t kBurstBytes = 2048;
// How long the kernel may take to pass bytes between the two sides.
constexpr int kHandOverMs = 5000;
// Rounds a side spins for its turn before it sleeps: the line waits out a
// command this way (tens of microseconds); the controller, whose next turn
// comes after the PC has taken the reply in, sleeps at once.
constexpr unsigned kLineSpins = 20000;
constexpr unsigned kControllerSpins = 0;

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

std::string errno_text() { return std::strerror(errno); }

std::uint64_t host_us() {
  static HostClock host;
  return host.now_us();
}

}  // namespace

std::unique_ptr<SerialCopier> SerialCopier::open(Bench& bench, const std::string& trace_path) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0) throw BenchError("cannot make a pseudo-terminal: " + errno_text());
  char name[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, name, sizeof name) != 0) {
    const std::string why = errno_text();
    ::close(master);
    throw BenchError("cannot make a pseudo-terminal: " + why);
  }
  const int keep = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (keep < 0) {
    const std::string why = errno_text();
    ::close(master);
    throw BenchError(std::string(name) + ": cannot open: " + why);
  }
  // As a serial port comes up: raw, 9600 bit/s, 8 data bits, no parity.
  termios t{};
  ::tcgetattr(keep, &t);
  ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  ::cfsetispeed(&t, B9600);
  ::cfsetospeed(&t, B9600);
  ::tcsetattr(keep, TCSANOW, &t);
  std::FILE* trace = nullptr;
  if (!trace_path.empty()) {
    // A trace is never written through a symbolic link at its end, nor
    // through one on the way that someone else planted.
    std::string refused;
    const int fd = open_unplanted(trace_path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                                  0644, refused);
    const int open_error = errno;
    if (fd >= 0) trace = ::fdopen(fd, "w");
    if (trace == nullptr) {
      const std::string why = fd >= 0               ? errno_text()
                              : !refused.empty()    ? refused
                              : open_error == ELOOP ? "it is a symbolic link"
                                                    : std::strerror(open_error);
      if (fd >= 0) ::close(fd);
      ::close(keep);
      ::close(master);
      throw BenchError(trace_path + ": cannot write the trace: " + why);
    }
  }
  std::unique_ptr<SerialCopier> copier(new SerialCopier(bench, master, keep, name, trace));
  copier->trace_path_ = trace_path;
  return copier;
}

SerialCopier::SerialCopier(Bench& bench, int master, int keep, std::string path, std::FILE* trace)
    : bench_(bench),
      controller_(bench, bus_),
      master_(master),
      keep_(keep),
      path_(std::move(path)),
      trace_(trace),
      origin_us_(bench.clock().now_us()),
      to_copier_(kQueueRoom),
      to_pc_(kQueueRoom) {
  out_.reserve(kQueueRoom);
  // The controller's thread takes no signal sent to the program: they all
  // reach the program's own thread, whose waits they are meant to end.
  sigset_t all, before;
  sigfillset(&all);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&all, s);
  ::pthread_sigmask(SIG_BLOCK, &all, &before);
  try {
    thread_ = std::thread(&SerialCopier::controller_thread, this);
  } catch (...) {
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    throw;
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

SerialCopier::~SerialCopier() {
  try {
    if (busy_) work(kNever);  // the command under way runs to its end
  } catch (...) {             // its reply goes nowhere now; what it changed is in the bench
  }
  quit_ = true;
  turn_.give(Turn::kController);
  thread_.join();
  if (trace_ != nullptr && std::fclose(trace_) != 0 && trace_error_ == 0) trace_error_ = errno;
  if (trace_error_ != 0) report_lost_trace(trace_path_, trace_error_);
  ::close(keep_);
  ::close(master_);
}

void SerialCopier::advance_to(std::uint64_t t) {
  const std::uint64_t n = now();
  if (t > n) {
    std::uint64_t left = t - n;
    while (left > 0) {
      const std::uint32_t step = left > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(left);
      bench_.clock().wait_us(step);
      left -= step;
    }
  }
}

std::uint32_t SerialCopier::byte_us() const {
  // The PC sets the rate through host(): it is read once after each
  // setting. A PC on a host of its own may set it at any time.
  const std::uint32_t rate = followed() && rate_ != 0 ? rate_ : line_rate(master_);
  if (followed()) rate_ = rate;
  const std::uint32_t bits_us = kBitsPerByte * 1000000u;
  if (rate == 0) return bits_us / 9600;
  return std::max<std::uint32_t>(1, (bits_us + rate / 2) / rate);
}

void SerialCopier::collect() {
  // Nothing written since the last time: nothing to take.
  if (followed() && from_pc_ == 0) return;
  std::uint8_t buf[4096];
  const std::uint32_t each = byte_us();
  for (;;) {
    const std::size_t room = std::min(to_copier_.room(), sizeof buf);
    if (room == 0) return;  // the rest stays in the kernel until there is room
    const ssize_t n = ::read(master_, buf, room);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // EAGAIN: all taken (the read waits for the kernel's hand-over)
    from_pc_ -= std::min(from_pc_, static_cast<std::size_t>(n));
    for (ssize_t i = 0; i < n; ++i) {
      to_copier_free_ = std::max(to_copier_free_, now()) + each;
      to_copier_.push({buf[i], to_copier_free_});
    }
    if (followed() && from_pc_ == 0) return;  // all the PC wrote is taken
  }
}

std::uint64_t SerialCopier::next_event() {
  if (busy_) return now();  // the controller goes on where it stopped
  const std::uint64_t a = to_copier_.empty() ? kNever : to_copier_.front().at_us;
  const std::uint64_t b = to_pc_.empty() ? kNever : to_pc_.front().at_us;
  return std::min(a, b);
}

std::size_t SerialCopier::run(std::uint64_t limit, bool stop_on_delivery) {
  std::size_t delivered = 0;
  for (;;) {
    const std::uint64_t to_pc = to_pc_.empty() ? kNever : to_pc_.front().at_us;
    if (busy_) {
      // The command goes on until the next byte towards the PC is due.
      const std::uint64_t until = std::min(limit, to_pc);
      if (now() < until) {
        work(until);
        continue;
      }
    }
    // A copier at work takes no bytes from the line (they wait for it).
    const std::uint64_t to_copier = busy_ || to_copier_.empty() ? kNever : to_copier_.front().at_us;
    const std::uint64_t t = std::min(to_copier, to_pc);
    if (t > limit) {
      // Nothing will ever come: a wait without a deadline does not pass
      // the end of time.
      if (limit != kNever) advance_to(limit);
      return delivered;
    }
    advance_to(t);
    if (to_pc <= to_copier) {
      const std::size_t n = deliver(limit);
      delivered += n;
      if (stop_on_delivery && n > 0) return delivered;
      continue;
    }
    controller_.receive(to_copier_.pop().byte);
    if (controller_.has_request()) {
      const auto request = controller_.request();
      trace('>', request.data(), request.size(), now());
      if (before_) before_();
      busy_ = true;
    }
  }
}

// The futex calls take the word's address as a plain 32-bit integer.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

void SerialCopier::Turn::give(Side to) {
  side_.store(to);
  if (sleepers_.load() != 0) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&side_), FUTEX_WAKE_PRIVATE, INT_MAX,
              nullptr, nullptr, 0);
  }
}

void SerialCopier::Turn::await(Side me, unsigned spins) {
  for (unsigned i = 0; i < spins; ++i) {
    if (side_.load(std::memory_order_acquire) == me) return;
    cpu_relax();
  }
  // Counted as asleep before the last look, so that a hand-over either is
  // seen here or wakes the sleep below.
  sleepers_.fetch_add(1);
  for (std::uint32_t now = side_.load(); now != me; now = side_.load()) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&side_), FUTEX_WAIT_PRIVATE, now, nullptr,
              nullptr, 0);
  }
  sleepers_.fetch_sub(1);
}

void SerialCopier::controller_thread() {
  for (;;) {
    turn_.await(Turn::kController, kControllerSpins);
    if (quit_) return;
    try {
      outcome_ = controller_.carry_out();
    } catch (...) {
      failure_ = std::current_exception();
    }
    done_ = true;
    turn_.give(Turn::kLine);
  }
}

void SerialCopier::checkpoint() {
  if (now() < stop_at_) return;
  turn_.give(Turn::kLine);
  turn_.await(Turn::kController, kControllerSpins);
}

void SerialCopier::work(std::uint64_t until) {
  stop_at_ = until;
  turn_.give(Turn::kController);
  turn_.await(Turn::kLine, kLineSpins);
  if (!done_) return;
  done_ = false;
  busy_ = false;
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  finished(outcome_);
}

void SerialCopier::finished(const SerialController::Outcome& out) {
  if (after_) after_(out.changed);
  if (out.reply.empty()) return;
  const std::uint64_t start =
      std::max(now() + static_cast<std::uint64_t>(out.delay_ms) * 1000u, to_pc_free_);
  trace('<', out.reply.data(), out.reply.size(), start);
  const std::uint32_t each = byte_us();
  std::uint64_t at = start;
  for (std::uint8_t b : out.reply) {
    if (to_pc_.full()) break;  // the copier's transmit buffer overflows
    at += each;
    to_pc_.push({b, at});
  }
  to_pc_free_ = at;
}

std::size_t SerialCopier::deliver(std::uint64_t limit) {
  out_.clear();
  const std::uint64_t first = to_pc_.front().at_us;
  const std::uint64_t until = in_process_ ? std::min(limit, first + kBurstUs) : limit;
  std::uint64_t last = first;
  while (!to_pc_.empty() && to_pc_.front().at_us <= until && out_.size() < kBurstBytes) {
    last = to_pc_.front().at_us;
    out_.push_back(to_pc_.pop().byte);
  }
  advance_to(last);
  const int before = in_process_ ? terminal_held() : 0;
  std::size_t done = 0;
  while (done < out_.size()) {
    const ssize_t n = ::write(master_, out_.data() + done, out_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the terminal's input is full: the rest is lost, as on a line
    done += static_cast<std::size_t>(n);
  }
  if (in_process_ && done > 0) {
    int expected = before + static_cast<int>(done);
    if (doubles_ff_) {
      expected += static_cast<int>(
          std::count(out_.begin(), out_.begin() + static_cast<long>(done), std::uint8_t{0xFF}));
    }
    const int have = wait_terminal(expected);
    // Counted from here on only when the kernel has handed all of it over.
    if (followed()) held_ = have >= expected ? have : -1;
  }
  return done;
}

int SerialCopier::terminal_input() const {
  int n = 0;
  if (::ioctl(keep_, FIONREAD, &n) != 0) return 0;
  return n;
}

int SerialCopier::terminal_held() const {
  return followed() && held_ >= 0 ? held_ : terminal_input();
}

// Until the terminal side holds count bytes to read: the kernel passes
// bytes written on the master on in its own time.
int SerialCopier::wait_terminal(int count) const {
  const std::uint64_t give_up = host_us() + static_cast<std::uint64_t>(kHandOverMs) * 1000u;
  int have = terminal_input();
  for (; have < count && host_us() < give_up; have = terminal_input()) {
    if (have == 0) {
      // Nothing there yet: the first byte wakes the poll, and the kernel
      // hands a burst over at once as a rule.
      pollfd p{keep_, POLLIN, 0};
      ::poll(&p, 1, 1);
      continue;
    }
    pollfd p{keep_, POLLIN, 0};
    ::poll(&p, 1, 0);  // lets the kernel hand pending input over
    have = terminal_input();
    if (have >= count) return have;
    timespec pause{0, 20000};
    ::nanosleep(&pause, nullptr);
  }
  return have;
}

void SerialCopier::trace(char direction, const std::uint8_t* bytes, std::size_t n,
                         std::uint64_t at) {
  if (trace_ == nullptr || trace_error_ != 0) return;
  const std::uint64_t us = at - origin_us_;
  std::fprintf(trace_, "%llu.%03llu %c", static_cast<unsigned long long>(us / 1000),
               static_cast<unsigned long long>(us % 1000), direction);
  for (std::size_t i = 0; i < n; ++i) std::fprintf(trace_, " %02X", bytes[i]);
  std::fputc('\n', trace_);
  // The rest is dropped; the end of the run tells.
  if (std::fflush(trace_) != 0 || std::ferror(trace_) != 0) trace_error_ = errno != 0 ? errno : EIO;
}

int SerialCopier::Host::open(const char* path, std::string& error) {
  const int fd = TtyHost::open(path, error);
  if (fd >= 0 && copier_.path_ == path) {
    // Two ends opened on the terminal share its input: none is followed.
    copier_.pc_fd_ = ++copier_.pc_opens_ == 1 ? fd : -1;
    copier_.from_pc_ = 0;
    copier_.rate_ = 0;
    copier_.held_ = -1;
  }
  return fd;
}

void SerialCopier::Host::close(int fd) {
  if (ours(fd)) {
    copier_.pc_fd_ = -1;
    --copier_.pc_opens_;
    copier_.held_ = -1;
  }
  TtyHost::close(fd);
}

bool SerialCopier::Host::set_mode(int fd, const TtyMode& mode, std::string& error) {
  const bool ok = TtyHost::set_mode(fd, mode, error);
  if (ours(fd)) {
    copier_.rate_ = 0;
    termios t{};
    copier_.doubles_ff_ =
        ::tcgetattr(fd, &t) == 0 && (t.c_iflag & PARMRK) != 0 && (t.c_iflag & ISTRIP) == 0;
  }
  return ok;
}

ModemLines SerialCopier::Host::lines(int fd) {
  // A pseudo-terminal shows no modem lines: every line reads as present.
  return ours(fd) ? ModemLines{} : TtyHost::lines(fd);
}

void SerialCopier::Host::set_dtr(int fd, bool on) {
  if (!ours(fd)) TtyHost::set_dtr(fd, on);  // a pseudo-terminal has none
}

void SerialCopier::Host::set_rts(int fd, bool on) {
  if (!ours(fd)) TtyHost::set_rts(fd, on);
}

long SerialCopier::Host::read(int fd, std::uint8_t* buf, std::size_t cap) {
  // What the terminal holds is counted where the copier's bytes land; the
  // pair never hangs up while the copier lives.
  if (!ours(fd)) return TtyHost::read(fd, buf, cap);
  if (copier_.terminal_held() == 0) return 0;
  const long n = TtyHost::read(fd, buf, cap);
  int& held = copier_.held_;
  if (held >= 0) {
    // A read that takes less than it may empties the terminal: anything
    // else means the count was off, and the terminal is asked again.
    held = n > 0 && n <= held ? held - static_cast<int>(n) : -1;
    if (n >= 0 && static_cast<std::size_t>(n) < cap && held != 0) held = -1;
  }
  return n;
}

long SerialCopier::Host::write(int fd, const std::uint8_t* buf, std::size_t n) {
  const long w = TtyHost::write(fd, buf, n);
  if (ours(fd) && w > 0) copier_.from_pc_ += static_cast<std::size_t>(w);
  return w;
}

bool SerialCopier::wait_input(int fd, std::uint64_t deadline_us) {
  (void)fd;  // the terminal's input is counted on the side held here
  collect();
  if (terminal_held() > 0) return true;
  run(deadline_us, true);
  return terminal_held() > 0;
}

bool SerialCopier::wait_sent(int fd, std::uint64_t deadline_us) {
  (void)fd;
  collect();
  const std::uint64_t sent = to_copier_free_;
  if (sent <= now()) return true;
  run(std::min(sent, deadline_us), false);
  return now() >= sent;
}

void SerialCopier::serve(int stop_fd) {
  in_process_ = false;
  const std::uint64_t host_origin = host_us();
  const std::uint64_t bench_origin = now();
  const auto bench_now = [&] { return bench_origin + (host_us() - host_origin); };
  for (;;) {
    run(bench_now(), false);
    collect();
    const std::uint64_t next = next_event();
    timespec wait{};
    timespec* timeout = nullptr;
    if (next != kNever) {
      const std::uint64_t at = bench_now();
      const std::uint64_t us = next > at ? next - at : 0;
      wait.tv_sec = static_cast<time_t>(us / 1000000u);
      wait.tv_nsec = static_cast<long>(us % 1000000u) * 1000;
      timeout = &wait;
    }
    pollfd p[2] = {{master_, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const int r = ::ppoll(p, 2, timeout, nullptr);
    if (r < 0 && errno != EINTR) throw BenchError("serving " + path_ + ": " + errno_text());
    if (r > 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      // A command under way is finished, so that no pack is left half done.
      if (busy_) work(kNever);
      return;
    }
  }
}

}  // namespace mc::sim
