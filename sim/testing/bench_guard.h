// SPDX-License-Identifier: GPL-2.0-or-later
// The bench as a guard in every test that drives it: the copier records
// what it refuses (writes to empty sockets, pulses without settled
// programming voltage and the like), and a test fails at its end when that
// record holds anything the test did not say it expects.
//
// A fixture over a bench holds a BenchGuard declared after the bench, so
// that the guard judges before the bench goes. A bench in a directory is
// judged by the record its saves keep there.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sim/bench.h"
#include "sim/store.h"

namespace mc::test {

// Whether the refusals are what a test expects: every refusal mentions one
// of the expected texts, and every expected text is mentioned by one. With
// nothing expected, only an empty record passes. The failure lists the
// record.
inline ::testing::AssertionResult refusal_verdict(const std::vector<std::string>& refused,
                                                  const std::vector<std::string>& expected) {
  auto mentions = [](const std::string& line, const std::string& text) {
    return line.find(text) != std::string::npos;
  };
  std::string unexpected, missing;
  for (const std::string& line : refused) {
    bool known = false;
    for (const std::string& text : expected) known = known || mentions(line, text);
    if (!known) unexpected += "\n  " + line;
  }
  for (const std::string& text : expected) {
    bool met = false;
    for (const std::string& line : refused) met = met || mentions(line, text);
    if (!met) missing += "\n  " + text;
  }
  if (unexpected.empty() && missing.empty()) return ::testing::AssertionSuccess();
  ::testing::AssertionResult r = ::testing::AssertionFailure();
  if (!unexpected.empty()) r << "the bench refused what the test did not expect:" << unexpected;
  if (!missing.empty()) {
    r << (unexpected.empty() ? "" : "\n") << "the bench refused nothing that mentions:" << missing;
  }
  return r;
}

class BenchGuard {
 public:
  using Source = std::function<std::vector<std::string>()>;

  // Judges the record of a bench in memory (or opened from a directory).
  explicit BenchGuard(sim::Bench& bench) : source_([&bench] { return bench.trace().refused; }) {}
  // Judges the record the saves of a bench keep in its directory.
  explicit BenchGuard(std::string directory)
      : source_([dir = std::move(directory)] { return sim::saved_refusals(dir); }) {}
  // Judges the record source gives.
  explicit BenchGuard(Source source) : source_(std::move(source)) {}
  ~BenchGuard() { check(); }
  BenchGuard(const BenchGuard&) = delete;
  BenchGuard& operator=(const BenchGuard&) = delete;

  // The test provokes a refusal that mentions text, and asks that it come.
  void expect_refusal(std::string text) { expected_.push_back(std::move(text)); }

  // The verdict on the record as it is now.
  ::testing::AssertionResult verdict() const {
    try {
      return refusal_verdict(source_(), expected_);
    } catch (const std::exception& e) {
      return ::testing::AssertionFailure() << "the bench's refusals cannot be read: " << e.what();
    }
  }

  // Judges the record once (the destructor does, unless done before).
  void check() {
    if (checked_) return;
    checked_ = true;
    EXPECT_TRUE(verdict());
  }

 private:
  Source source_;
  std::vector<std::string> expected_;
  bool checked_ = false;
};

}  // namespace mc::test
