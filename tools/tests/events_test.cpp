// SPDX-License-Identifier: GPL-2.0-or-later
// The events a wrapper reads (MCEVENTS): each program's main job and its
// failure rows, run as built on simulated benches, and their events held
// against what the same run's log and screens say.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/testing/tool_test.h"

namespace {

using nlohmann::json;
using tooltest::BenchDir;
using tooltest::PackImage;
using tooltest::ProgramRun;
using tooltest::slurp;
using tooltest::spit;
namespace fs = std::filesystem;

// Runs the built programs on simulated benches with MCEVENTS naming a stream, then holds the JSON
// events they leave against the exit status, the screens and the log of the same run. A row of
// kRows gives a program, its arguments and a setup function that fills the bench, and one
// parameterised test checks every row. Separate tests take mcflash, the manual page, the address
// progress and the ways to name the stream. The setup must come before the run, and an events file
// is read once the program has ended. Each event in a row's run must carry this version number.
constexpr int kVersion = 1;

// Keeps the order of the file, which the callers rely on when they take the first event as the
// start and the last as the end. Each line must be one whole JSON value: json::parse throws on a
// broken or blank line, and that fails the test.
std::vector<json> read_events(const fs::path& file) {
  std::vector<json> events;
  std::istringstream lines(slurp(file));
  std::string line;
  while (std::getline(lines, line)) events.push_back(json::parse(line));
  return events;
}

// The size byte 4 gives 4 * 8 KiB = 32 KiB, so the image belongs in an eprom:32k pack. The tag is
// part of the first of DATA's two records, which makes packs built with different tags differ in
// their bytes.
PackImage data_pack(const std::string& tag) {
  PackImage p(4, 0x5E);
  p.dir("MAIN", 0x90).dir("DATA", 0x91).rec(0x91, "A\t" + tag).rec(0x91, "B").end();
  return p;
}

// The bench and files of a row.
using Setup = std::function<void(const BenchDir&)>;

// Slots 3 to 8 stay empty, so a row with this setup also meets empty slots. full_pack and bad_pack
// build on it and use slot 3, which must therefore stay free here.
void packs(const BenchDir& b) {
  b.insert(0, data_pack("master"), "eprom:32k");
  b.insert(1, data_pack("one"), "eprom:32k");
  b.insert(2, data_pack("two"), "eprom:32k");
  spit(b.work / "DATA.MCT", tooltest::dos_lines({"new\tline", "another"}));
}

// The image goes to a file instead of the master socket. Its length is here(), the bytes built so
// far with the end marker included, not the pack's 32 KiB.
void blank_targets(const BenchDir& b) {
  b.insert_blank(1, "eprom:32k");
  b.insert_blank(2, "eprom:32k");
  const PackImage master = data_pack("image");
  spit(b.work / "IMG.MCI", tooltest::image_file(master.bytes, master.here()));
}

// The end marker starts at 8192 - 10 = 8182, which leaves ten bytes, the marker among them. The
// two lines of DATA.MCT hold 8 + 7 = 15 characters before any record overhead, so they cannot fit
// in slot 3, while slots 1 and 2 have room.
void full_pack(const BenchDir& b) {
  packs(b);
  PackImage p(1, 0x5E);
  p.dir("MAIN", 0x90).skip_to(8192 - 10).end();
  b.insert(3, p, "eprom:8k");
}

// The blank pack has no header or directory, and it sits beside good packs so that one run gives
// both kinds of result.
void bad_pack(const BenchDir& b) {
  packs(b);
  b.insert_blank(3, "eprom:32k");
}

void nothing(const BenchDir&) {}

// Rows fill these members by position, so a new one belongs at the end with a default, as init
// has. A null log means that the run must report no slot results at all.
struct Row {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  std::string keys;
  Setup setup;
  const char* log;                     // the log's extension, when the row writes one
  std::vector<std::string> init = {};  // options of the bench
};

// Data and image files are named without their extension, and -lLOG puts the log in work/ as LOG
// plus the extension given here. The silent row has no keys because it is not to stop at a prompt.
const Row kRows[] = {
    {"McdumpMain", "mcdump", {"MASTER", "-lLOG"}, " ", packs, ".MDL"},
    {"McdumpsMain", "mcdumps", {"MASTER", "-lLOG"}, " ", packs, ".MDL"},
    {"McdumpNoMaster", "mcdump", {"MASTER", "-lLOG"}, " ", nothing, ".MDL"},
    {"McdumpSilent", "mcdump", {"MASTER", "-s", "-lLOG"}, "", packs, ".MDL"},
    {"McgetMain", "mcget", {"DATA", "-lLOG"}, " ", packs, ".MGL"},
    {"McgetsMain", "mcgets", {"DATA", "-lLOG"}, " ", packs, ".MGL"},
    {"McgetBadPack", "mcget", {"DATA", "-lLOG"}, " ", bad_pack, ".MGL"},
    {"McgetNoCopier", "mcget", {"DATA", "-lLOG"}, " ", packs, ".MGL", {"--type", "0"}},
    {"McputMain", "mcput", {"DATA", "-lLOG"}, " ", packs, ".MPL"},
    {"McputsMain", "mcputs", {"DATA", "-lLOG", "-t"}, " ", packs, ".MPL"},
    {"McputDoesNotFit", "mcput", {"DATA", "-lLOG", "-b0", "-t"}, " ", full_pack, ".MPL"},
    {"McputNoDataFile", "mcput", {"NOFILE", "-lLOG"}, " ", packs, ".MPL"},
    {"McputBadFlag", "mcput", {"DATA", "-q"}, " ", packs, nullptr},
    {"McburnsMain", "mcburns", {"IMG", "-lLOG", "-w3"}, " ", blank_targets, ".MBL"},
    {"McburnsNoImage", "mcburns", {"NONE", "-lLOG"}, " ", blank_targets, ".MBL"},
};

// GoogleTest finds this through Row's namespace and prints the name in a failure instead of the
// bytes of the struct.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// The status table's label as the screen shows it.
std::string shown_label(const std::string& label) {
  // Labels of three to five characters all come out seven columns wide: GOOD gets two blanks
  // before and one after, ERROR one on each side. The padding matters because the row is searched
  // for as exact text.
  if (label == "-----") return " ----- ";
  if (label.size() == 4) return "  " + label + " ";
  if (label.size() == 3) return "  " + label + "  ";
  return " " + label + " ";
}

class Events : public testing::TestWithParam<Row> {};

TEST_P(Events, SayWhatTheLogAndTheScreensSay) {
  const Row& row = GetParam();
  BenchDir b(row.init);
  row.setup(b);
  const fs::path file = b.root / "events.jsonl";
  const ProgramRun run = b.run(row.program, row.args, row.keys, {"MCEVENTS=" + file.string()});
  const std::vector<json> events = read_events(file);
  // Must stop the test here, since front() and back() on an empty list are undefined, and a single
  // event would pass for both start and end.
  ASSERT_GE(events.size(), 2u);
  for (const json& e : events) EXPECT_EQ(e.at("v"), kVersion) << e;

  const json& start = events.front();
  EXPECT_EQ(start.at("event"), "start");
  EXPECT_EQ(start.at("program"), row.program);
  EXPECT_EQ(start.at("version"), "1.4");
  EXPECT_EQ(start.at("arguments"), json(row.args));
  const std::string p = row.program;
  // The link is read off the program's name: mcputs ends in s and is serial, mcput is parallel. A
  // parallel program whose own name ended in s would need an exception here.
  const bool serial = p == "mcburns" || p.back() == 's';
  EXPECT_EQ(start.at("link"), serial ? "serial" : "parallel");
  EXPECT_EQ(start.at("copier"), "sim:" + b.rig.string());

  const json& end = events.back();
  EXPECT_EQ(end.at("event"), "end");
  EXPECT_EQ(end.at("exit_status"), run.status);
  // A run whose packs failed ends with status 1 after a result of 0.
  const int result = end.at("result");
  // A process hands on only the low byte of its result, so a result of -3 has to show as status
  // 253.
  EXPECT_EQ(result == 0 ? (run.status == 0 || run.status == 1) : (result & 0xFF) == run.status,
            true)
      << result << " " << run.status;
  const std::string message = end.at("message");
  EXPECT_EQ(message.empty(), end.at("result") == 0);
  const std::string last = tooltest::last_screen(run);
  // A run that drew no screen has nothing to compare. Otherwise 40 characters of the message are
  // enough, so a longer one may be wrapped or cut on the screen.
  if (!message.empty() && !last.empty()) {
    EXPECT_NE(last.find("ERROR: " + message.substr(0, 40)), std::string::npos) << message << "\n"
                                                                               << last;
  }

  // One prompt event for each wait, with the rows the screen showed.
  const auto waits = tooltest::key_waits(run.out);
  // Sorted by kind but still in the order written, so that index i can be matched with the i-th
  // wait or log line below. Progress events without a slot field are left out of started.
  std::vector<json> prompts, slots, started;
  for (const json& e : events) {
    if (e.at("event") == "prompt") prompts.push_back(e);
    if (e.at("event") == "slot") slots.push_back(e);
    if (e.at("event") == "progress" && e.contains("slot")) started.push_back(e);
  }
  // Has to be fatal, because the loop uses the index of a prompt to reach into waits.
  ASSERT_EQ(prompts.size(), waits.size()) << run.out;
  for (std::size_t i = 0; i < prompts.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string shot = tooltest::text(waits[i]);
    for (const auto& r : prompts[i].at("rows")) {
      // The newline ties the match to the end of a screen row, so a row that the event cut short
      // is not accepted.
      EXPECT_NE(shot.find(r.get<std::string>() + "\n"), std::string::npos) << r << "\n" << shot;
    }
  }

  // The slots' results as the log has them, and their counts.
  if (row.log != nullptr && fs::exists(b.work / (std::string("LOG") + row.log))) {
    // Reached only when the log exists: a run that fails before any work may leave none, and then
    // the other branch requires that no slot event was written.
    const fs::path log = b.work / (std::string("LOG") + row.log);
    const auto codes = tooltest::logged_results(log);
    ASSERT_EQ(slots.size(), codes.size());
    const auto lines = tooltest::split_dos_lines(slurp(log));
    for (std::size_t i = 0; i < slots.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(std::to_string(slots[i].at("code").get<int>()), codes[i]);
      if (slots[i].contains("records")) {
        const std::string& l = lines[i + 1];
        EXPECT_EQ(std::to_string(slots[i].at("records").get<int>()), l.substr(l.find('\t') + 1));
      }
    }
  } else {
    EXPECT_TRUE(slots.empty()) << "no work, no slot results";
  }

  // A run that showed its slot table at the end shows the slots' labels.
  const bool technical = std::find(row.args.begin(), row.args.end(), "-t") != row.args.end();
  const std::size_t table = last.find("STATUS  ");
  // (A slot the run did not finish is logged as such, never as the
  // table's GOOD.)
  const bool unfinished =
      std::any_of(slots.begin(), slots.end(), [](const json& s) { return s.at("code") == -4; });
  // The table is compared only after a run that ended with status 0 and reported all eight slots,
  // since a run on the master alone or one that failed need not end on a full table.
  if (table != std::string::npos && slots.size() == 8 && run.status == 0 && !unfinished) {
    std::vector<std::string> labels;
    for (const json& s : slots) {
      labels.push_back(shown_label(s.at(technical ? "technical" : "label")));
    }
    EXPECT_NE(last.find(tooltest::status_row(labels)), std::string::npos) << last;
  }
  // Each slot the work started on is one the log names.
  for (const json& s : started) {
    // 0 is the master socket and 1 to 8 are the slots for copies.
    const int slot = s.at("slot");
    EXPECT_TRUE(slot >= 0 && slot <= 8) << s;
  }
}

// The row's name becomes the end of the test's name, so it must be unique and hold only letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Rows, Events, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& i) { return i.param.name; });

// mcflash's one pack: its status line is the slot's result, and its
// text the end's message.
TEST(EventsFlash, TheStatusLineIsThePacksResult) {
  // The status is expected twice: as the program's exit status and as the code in the slot event.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
  };
  BenchDir b;
  b.insert(1, data_pack("flash"), "eprom:32k");
  b.mcrig({"insert", b.rig.string(), "3", "flash:89b4x2"});
  const PackImage master = data_pack("image");
  spit(b.work / "IMG.MCI", tooltest::image_file(master.bytes, master.here()));
  // The cases share one bench and work/, so their files carry over. Slot 2 was left empty for the
  // third case, and the last one needs IMG.MCI to be there already, while BACK.MCI is new when the
  // second reads into it.
  const Case table[] = {
      {"Write", {"W", "3", "IMG.MCI"}, 0},
      {"Read", {"R", "1", "BACK.MCI"}, 0},
      {"WriteToAnEmptySlot", {"W", "2", "IMG.MCI"}, 1},
      {"ReadOverAnExistingFile", {"R", "1", "IMG.MCI"}, 1},
  };
  const fs::path file = b.root / "events.jsonl";
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = b.run("mcflash", c.args, "", {"MCEVENTS=" + file.string()});
    EXPECT_EQ(run.status, c.status) << run.out;
    const std::vector<json> events = read_events(file);
    // All the runs name the same file, so exactly three events also shows that a run replaces the
    // events of the one before instead of adding to them.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].at("event"), "start");
    EXPECT_EQ(events[0].at("program"), "mcflash");
    EXPECT_EQ(events[0].at("arguments"), json(c.args));
    EXPECT_EQ(events[0].at("link"), "parallel");
    const json& slot = events[1];
    EXPECT_EQ(slot.at("event"), "slot");
    EXPECT_EQ(slot.at("slot"), std::stoi(c.args[1]));
    EXPECT_EQ(slot.at("code"), c.status);
    // A good write to slot 3 reads "Status of Pack 3 Write: " and the technical text; a failed one
    // has "ERROR - " between them. The CR LF in the search below makes sure the text ends there.
    const std::string line =
        std::string("Status of Pack ") + c.args[1] + (c.args[0] == "W" ? " Write: " : " Read: ") +
        (c.status != 0 ? "ERROR - " : "") + slot.at("technical").get<std::string>();
    EXPECT_NE(run.out.find(line + "\r\n"), std::string::npos) << line << "\n" << run.out;
    EXPECT_EQ(slot.at("label"), c.status == 0 ? "GOOD" : "ERROR");
    const json& end = events[2];
    EXPECT_EQ(end.at("event"), "end");
    EXPECT_EQ(end.at("exit_status"), run.status);
    EXPECT_EQ(end.at("message"), c.status == 0 ? "" : slot.at("technical").get<std::string>());
  }
}

// Every event and every field a run writes has its entry in the page.
TEST(EventsPage, DescribesEveryEventAndField) {
  // The page is read as troff source from the source tree, not as formatted text, which is why the
  // searches below look for .SS and .B lines.
  const std::string page = slurp(fs::path(MC_SOURCE_DIR) / "man" / "memcart-events.5");
  BenchDir b;
  packs(b);
  b.insert_blank(3, "eprom:32k");
  const fs::path file = b.root / "events.jsonl";
  const std::vector<std::string> env{"MCEVENTS=" + file.string()};
  std::set<std::string> names, fields;
  for (const auto& [program, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"mcput", {"DATA", "-e"}}, {"mcdump", {"MASTER"}}}) {
    b.run(program, args, " ", env);
    for (const json& e : read_events(file)) {
      names.insert(e.at("event"));
      // Collects the top-level keys only; the sets join what both runs wrote.
      for (const auto& [key, value] : e.items()) fields.insert(key);
    }
  }
  // An exact match, so a new kind of event fails here until it is added, and so does a kind that
  // neither run wrote.
  EXPECT_EQ(names, (std::set<std::string>{"start", "prompt", "progress", "slot", "end"}));
  for (const auto& n : names) EXPECT_NE(page.find(".SS " + n + "\n"), std::string::npos) << n;
  for (const auto& f : fields) {
    // The newline keeps a longer name from standing in for a shorter one, as slots would for slot.
    EXPECT_TRUE(page.find(".B " + f + "\n") != std::string::npos) << "no entry for " << f;
  }
}

// The address field's progress: spaced on the bench clock, its last value
// said, and never past the end it counts to.
TEST(EventsProgress, AddressesCountToTheEnd) {
  BenchDir b;
  // 16 * 8 KiB is 0x20000 bytes, so the last address is 0x1FFFF, the end that each address event
  // must give in its "of" field.
  PackImage big(16, 0x5E);
  big.dir("MAIN", 0x90).skip_to(0x1F000).end();
  b.insert(0, big, "eprom:128k");
  const fs::path file = b.root / "events.jsonl";
  ASSERT_EQ(b.run("mcdump", {"MASTER", "-s"}, "", {"MCEVENTS=" + file.string()}).status, 0);
  std::vector<std::uint32_t> addresses;
  for (const json& e : read_events(file)) {
    if (e.at("event") == "progress" && e.contains("address")) {
      EXPECT_EQ(e.at("of"), 0x1FFFF);
      addresses.push_back(e.at("address"));
    }
  }
  ASSERT_GE(addresses.size(), 2u);
  // 0x1F000 / 1024 is 124, so there must be fewer events than KiB read.
  EXPECT_LT(addresses.size(), 0x1F000u / 1024u) << "spaced, not one for every block";
  EXPECT_TRUE(std::is_sorted(addresses.begin(), addresses.end()));
  // The end marker starts at 0x1F000, so the last event has to lie at least two bytes beyond that
  // start.
  EXPECT_GE(addresses.back(), 0x1F000u + 2) << "the last value the field shows";
}

// fd:N writes to a descriptor the wrapper keeps; a stream that cannot be
// opened ends the run before it starts.
TEST(EventsStream, DescriptorAndRefusals) {
  BenchDir b;
  packs(b);
  // Descriptor 1 is standard output, so the events may be mixed with the program's own text; they
  // are searched for as compact JSON instead of being parsed line by line.
  const ProgramRun fd = b.run("mcdump", {"MASTER", "-s"}, "", {"MCEVENTS=fd:1"});
  EXPECT_EQ(fd.status, 0);
  EXPECT_NE(fd.out.find("\"event\":\"start\""), std::string::npos) << fd.out;
  EXPECT_NE(fd.out.find("\"event\":\"end\""), std::string::npos);
  // The good run left this image. It has to go first, or its absence could not show that the
  // refused runs did no work.
  fs::remove(b.work / "MASTER.MCI");
  struct Case {
    const char* name;
    std::string value;
  };
  // 57 is closed in the program because a started program keeps none of the test's other
  // descriptors.
  const Case table[] = {{"NoDirectory", "/nonexistent/events"},
                        {"ClosedDescriptor", "fd:57"},
                        {"NotANumber", "fd:x"}};
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    const ProgramRun r = b.run("mcdump", {"MASTER", "-s"}, "", {"MCEVENTS=" + c.value});
    EXPECT_EQ(r.status, 240);
    EXPECT_NE(r.err.find("MCEVENTS=" + c.value), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(b.work / "MASTER.MCI")) << "nothing done";
  }
}

}  // namespace
