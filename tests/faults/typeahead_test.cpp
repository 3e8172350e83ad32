// The fault table's row for keys typed far ahead, on the emulated PC: two
// readings' worth of keys pasted at once at the main menu.
//
// What must hold: the keyboard holds 15 keystrokes, as the PC's does, and the
// rest of the paste is dropped; so the first reading's keys (menu choice,
// mode, twelve digits, the key that closes the status report) are taken and
// the second reading never starts; the run ends by itself.
#include <string>
#include <vector>

#include "fault_run.h"

namespace faults {
namespace {

TEST(KeysTypedFarAhead, AreBoundedLikeThePcsKeyboardBuffer) {
  const std::string first = "1D010395310395 ";   // 15 keystrokes: a whole reading
  const std::string second = "1D010495300495 ";  // dropped
  RunSetup setup;
  setup.size = 2'000;
  setup.keys.at(2 * kSec, first + second).key('\x1B', kHuman);
  const Outcome run = faults::run(setup);
  const Result& r = run.result;
  ASSERT_FALSE(r.crashed) << r.stall_report;
  ASSERT_TRUE(r.exited) << r.stall_report;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.keys_left, 0u);
  EXPECT_EQ(r.keys_dropped, second.size());

  // The detection's status request and the first reading, no second one.
  ASSERT_EQ(run.record.frames.size(), 2u);
  EXPECT_EQ(run.record.frames[1], std::string("\x1B\x08", 2) + "010395310395R");
  EXPECT_EQ(r.shell_commands, std::vector<std::string>{"edit leitmemf.txt"});
  EXPECT_NE(screen_text(r).find("KORVANIX S/A"), std::string::npos) << screen_text(r);
}

}  // namespace
}  // namespace faults
