// The start-up, the main menu and its loop.
#include <string>
#include <vector>

#include "main.h"
#include "system_test.h"

namespace systest {
namespace {

// The main menu, row by row, as the operator sees it after start-up.
TEST(MainMenu, StartUpDrawsTheMenuAndEscLeavesAtOnce) {
  auto lines = std::make_shared<Lines>();
  Scenario s;
  s.setup = [lines](pc::Machine& m) { answering_peer(m, *lines); };
  s.keys.key(27);
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.keys_left, 0u);
  // Detection (0.3 s of waits) and one trash of the line (0.1 s), no more.
  EXPECT_LT(r.time, 600 * kMs);

  std::vector<std::string> rows(26);
  rows[1] = "\xDB" + std::string(78, '\xDF') + "\xDB";
  rows[2] = framed(std::string(30, ' ') + "KORVANIX S/A", 80);
  rows[4] = framed(std::string(16, ' ') + "LEITURA Revis\xC6o 1.0 de setembro de 97", 80);
  rows[6] = framed(std::string(8, ' ') + "[ 0 ] - Configura Porta", 80);
  rows[9] = framed(std::string(8, ' ') + "[ 1 ] - Leitura da Memoria Fiscal em arquivo.", 80);
  for (int row : {3, 5, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}) rows[row] = framed("", 80);
  rows[24] = std::string(80, '\xDF');
  rows[25] = std::string(80, ' ');
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(r.row_text(row), rows[row]) << "row " << row;
  EXPECT_TRUE(all_attr(r, 1, 1, 80, 25, 0x1F));
  EXPECT_EQ(r.text(32, 2, 12), "KORVANIX S/A");
  EXPECT_EQ(r.text(18, 4, 7), "LEITURA");
  EXPECT_EQ(r.text(10, 6, 5), "[ 0 ]");
  EXPECT_EQ(r.text(10, 9, 5), "[ 1 ]");
  EXPECT_EQ(r.cursor_column, 2);
  EXPECT_EQ(r.cursor_row, 10);
}

// Keys in the main menu. Each pass discards what the line holds and redraws
// the menu; only "0", "1" and ESC act. An extended key is two keys: its 0 is
// ignored and its scan code is taken like the key of that value.
struct MenuCase {
  const char* name;
  std::vector<std::uint8_t> keys;  // typed one by one as the program waits
  bool extended_zero;              // type an extended key 0x30 ('0') first
  std::size_t status_requests;     // detections run in all
};

class MainMenuKeys : public ::testing::TestWithParam<MenuCase> {};

TEST_P(MainMenuKeys, OnlyZeroOneAndEscAct) {
  const MenuCase& c = GetParam();
  auto lines = std::make_shared<Lines>();
  Scenario s;
  s.setup = [lines](pc::Machine& m) { answering_peer(m, *lines); };
  if (c.extended_zero) s.keys.extended(0x30);
  for (std::uint8_t k : c.keys) s.keys.key(k);
  s.report = [lines](pc::Machine&) {
    return hex(values(lines->line[0]->sent()));
  };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.keys_left, 0u);
  std::string want;
  for (std::size_t i = 0; i < c.status_requests; ++i) want += (i ? " " : "") + hex(kStatusRequest);
  EXPECT_EQ(r.report, want);
  // The last screen is always the menu, redrawn on its inside.
  EXPECT_EQ(r.text(32, 2, 12), "KORVANIX S/A");
  EXPECT_EQ(r.row_text(12), framed("", 80));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MainMenuKeys,
    ::testing::Values(
        // Letters, Enter, Tab, blanks and other digits do nothing.
        MenuCase{"others", {'x', 'A', 13, 9, ' ', '2', '9', 27}, false, 1},
        // "0": the port menu, "1" in it reopens COM1 and detection runs again.
        MenuCase{"zero", {'0', '1', 27}, false, 2},
        MenuCase{"extended", {'1', 27}, true, 2}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
}  // namespace systest
