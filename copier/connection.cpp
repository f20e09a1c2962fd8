// SPDX-License-Identifier: GPL-2.0-or-later
// The connection of a run over the back end MCCOPIER names for its link,
// and the whole program around it.
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "copier/backends.h"
#include "copier/bench_hold.h"
#include "copier/connection_pack_access.h"
#include "pack/pack.h"
#include "platform/break.h"
#include "platform/standard_fds.h"

namespace mc {

namespace {

// A connection over the back end MCCOPIER names for its link, opened when
// the run first needs the copier; what the run asks of the copier beside
// the pack access goes to the back end. The tool holds the connection's
// pack access from the start; the back end's, made over its devices once
// they exist, works on the same state and does the work from then on.
// After a failure of the back end nothing more is asked of it: a bench
// that could not be taken again is not saved over what others made of it
// meanwhile.
class BackendConnection final : public Connection {
 public:
  BackendConnection(const LinkBackends& link, std::string program)
      : link_(link), program_(std::move(program)) {}

  PackAccess& pack_access() override { return zz_; }
  int open(const char*& name) override {
    if (backend_) return 0;
    int result = R_NOCOP;
    std::unique_ptr<Backend> backend;
    try {
      backend = open_backend(link_, program_, zz_.st, result);
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "%s: no memory left to open the copier\n", program_.c_str());
      result = R_NOMEM;
    }
    if (!backend) {
      // Only a trace file that cannot be made fails with R_FOPEN.
      const char* trace = result == R_FOPEN ? trace_file() : nullptr;
      name = trace != nullptr ? trace : "";
      return result;
    }
    backend_ = std::move(backend);
    zz_.attach(backend_->pack_access());
    return 0;
  }
  void leave_safe() override {
    if (backend_) Connection::leave_safe();
  }
  bool powered() override { return backend_ && Connection::powered(); }
  void save() override {
    guard(R_FWRIT, "the simulated bench could not be saved", [this] { backend_->save(); });
  }
  void finish() override {
    if (backend_ && !failed_) backend_->finish();
  }
  void key_wait_starting() override {
    guard(R_FWRIT, "the simulated bench could not be saved",
          [this] { backend_->key_wait_starting(); });
  }
  void key_wait_ended() override {
    guard(R_NOCOP, "the simulated bench could not be taken again",
          [this] { backend_->key_wait_ended(); });
  }
  std::string port_failure() override { return backend_ ? backend_->port_failure() : ""; }
  void leave_safe_after_fault() override {
    if (backend_) backend_->leave_safe_after_fault();
  }
  std::string link() const override { return link_.name; }
  std::string copier() const override {
    CopierChoice choice;
    std::string error;
    if (!choose_copier(choice, error)) return "";
    return choice.kind == CopierChoice::Kind::hw ? "hw" : "sim:" + choice.dir;
  }
  std::uint64_t now_us() override { return backend_ && !failed_ ? backend_->now_us() : 0; }
  std::string device() override { return backend_ ? backend_->device() : ""; }

 private:
  // Runs a step of the back end; its failure (a break aside) ends the
  // run with result.
  template <class F>
  void guard(int result, const char* what, F&& f) {
    if (!backend_ || failed_) return;
    try {
      f();
    } catch (const BreakSignal&) {
      throw;
    } catch (const std::exception& e) {
      failed_ = true;
      std::fprintf(stderr, "%s: %s: %s\n", program_.c_str(), what, e.what());
      throw CopierFailure(result, std::string(what) + ": " + e.what());
    }
  }

  const LinkBackends& link_;
  std::string program_;
  ConnectionPackAccess zz_;  // outlives the back end's, which works on its state
  std::unique_ptr<Backend> backend_;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<Connection> connect(const LinkBackends& link, const std::string& program) {
  return std::make_unique<BackendConnection>(link, program);
}

int run_copier_program(const ProgramDescriptor& program, const LinkBackends& link, int argc,
                       char** argv, const ToolMain& tool) {
  open_closed_standard_fds();
  const std::string name = program_name(argc, argv);
  std::unique_ptr<Connection> connection = connect(link, name);
  return run_program(program, *connection, argc, argv, tool);
}

}  // namespace mc
