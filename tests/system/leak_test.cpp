// The entry fields' texts are given back: a cancelled field frees its own,
// and the reading frees each field's text once it is in the command. Checked
// in the run's own process, which ends without the usual leak report.
#include <cstdlib>
#include <string>

#include "leitmem.h"
#include "screen.h"
#include "serial.h"
#include "system_test.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace systest {
namespace {

TEST(NoLeak, EntryFieldsAndTheReadingGiveTheirTextsBack) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "only the sanitizer build can see leaks";
#else
  auto lines = std::make_shared<Lines>();
  Scenario s;
  s.setup = [lines](pc::Machine& m) { lines->attach(m, 0, std::make_unique<printer::FiscalPrinter>()); };
  // A cancel, a field erased and retyped, a complete date reading, a counter
  // reading cancelled in its last field.
  s.keys.keys("1\x1B" "4512").keys("D010395310395 ").keys("C001203\x1B");
  s.program = [] {
    std::free(Input(31, 2));
    std::free(Input(31, 2));
    init_com();
    LeitMem('R');
    LeitMem('R');
    return 0;
  };
  s.report = [](pc::Machine&) { return std::to_string(__lsan_do_recoverable_leak_check()); };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.keys_left, 0u);
  EXPECT_EQ(r.shell_commands.size(), 1u);
  EXPECT_EQ(r.report, "0");
#endif
}

}  // namespace
}  // namespace systest
