// The fiscal memory reading: the dialogue, the reading command, the capture
// into leitmemf.txt and the editor.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "leitmem.h"
#include "conio.h"
#include "pc.h"
#include "serial.h"
#include "system_test.h"

namespace systest {
namespace {

using printer::FiscalMemory;
using printer::FiscalPrinter;

const std::string kFile = "leitmemf.txt";

std::string trimmed(std::string t) {
  t.erase(t.find_last_not_of(' ') + 1);
  return t;
}

// What the printer received, as the command bytes of its frames.
std::string frames(const FiscalPrinter& p) {
  std::string t;
  for (const auto& f : p.frames()) t += hex(f) + ";";
  return t;
}

// The reading command as it must reach the printer.
std::string command(const std::string& digits_and_letter) { return "1B 08 " + hex(digits_and_letter) + ";"; }

// The dialogue window's inside position (x, y) on the screen.
int col(int x) { return 14 + x; }
int row(int y) { return 6 + y; }

// LeitMem('R') on its own, with the printer on COM1. The report gives the
// frames the printer received and how much waits in the ring. `shell` gives
// the command interpreter's result (0 when not given).
Result reading(const emulated::KeyScript& keys, printer::Faults faults = {},
               std::optional<std::uint64_t> size = std::nullopt, std::function<void(const std::string&)> prepare = {},
               char tipo = 'R', std::optional<std::uint64_t> file_size_limit = std::nullopt,
               std::function<int(const char*)> shell = {}, std::optional<std::uint32_t> capture_limit = {}) {
  auto lines = std::make_shared<Lines>();
  Scenario s;
  s.setup = [lines, faults, size, capture_limit](pc::Machine& m) {
    if (capture_limit) m.set_capture_limit(*capture_limit);
    auto& p = lines->attach(m, 0, std::make_unique<FiscalPrinter>(FiscalMemory::sample(), faults));
    p.set_reading_size(size);
    if (size && *size > 100'000) lines->line[0]->record(false);
  };
  s.keys = keys;
  s.prepare = std::move(prepare);
  s.file_size_limit = file_size_limit;
  s.shell = std::move(shell);
  s.program = [tipo] {
    init_com();
    LeitMem(static_cast<std::int8_t>(tipo));
    return 0;
  };
  s.report = [lines](pc::Machine&) {
    return frames(lines->device<FiscalPrinter>(0)) + " unread " + std::to_string(tem_dado) + " lost " +
           std::to_string(perdidos);
  };
  return emulated::run(s);
}

emulated::KeyScript typed(const std::string& keys) {
  emulated::KeyScript k;
  k.keys(keys);
  return k;
}

std::string text_of(const std::string& digits) {
  return printer::reading_text(FiscalMemory::sample(), digits);
}

// --- the dialogue -----------------------------------------------------------------------

struct DialogueCase {
  const char* name;
  std::string keys;     // the question and the fields, then the status report's key
  std::string digits;   // what must be sent after ESC 0x08
};

class Dialogue : public ::testing::TestWithParam<DialogueCase> {};

// The reading goes through: command, status report, capture, editor.
TEST_P(Dialogue, SendsTheRangeAsTyped) {
  const DialogueCase c = GetParam();
  Result r = reading(typed(c.keys + " "));
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.keys_left, 0u);
  EXPECT_EQ(r.report, command(c.digits) + " unread 0 lost 0");
  const std::string text = text_of(c.digits);
  EXPECT_EQ(r.files[kFile], text + "\x1A");
  EXPECT_EQ(r.shell_commands, std::vector<std::string>{"edit leitmemf.txt"});
  char count[16];
  std::snprintf(count, sizeof count, "%04zX", text.size() + 1);
  EXPECT_EQ(trimmed(r.text(col(25), row(7), 20)), count);
  EXPECT_EQ(trimmed(r.text(col(10), row(5), 40)), "Recebendo Leitura da Memoria Fiscal");
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, Dialogue,
    ::testing::Values(
        DialogueCase{"Dates", "D010395310395", "010395310395R"},
        DialogueCase{"Counters", "C00120345", "000012000345R"},
        DialogueCase{"LowerCaseD", "d010395310395", "010395310395R"},
        DialogueCase{"LowerCaseC", "c00120345", "000012000345R"},
        // Enter, digits and other letters at the question do nothing.
        DialogueCase{"OtherKeysAtTheQuestion", "\r1xR D010395310395", "010395310395R"},
        DialogueCase{"AllZeroDate", "D000000000000", "000000000000R"},
        // Day 32 and month 13 are erased in their field and typed again.
        DialogueCase{"DayAndMonthRefused", "D3201" "1303" "95" "31" "12" "95", "010395311295R"},
        DialogueCase{"FinalDayAndMonthRefused", "D010395" "3231" "1312" "95", "010395311295R"},
        DialogueCase{"ThirtyFirstOfFebruary", "D310295010395", "310295010395R"},
        DialogueCase{"InitialAfterFinal", "D311295010195", "311295010195R"},
        DialogueCase{"CountersFullRange", "C00009999", "000000009999R"},
        // Backspace stays inside its field: the second half of a counter
        // looks joined to the first but is a field of its own.
        DialogueCase{"BackspaceAtASecondHalf", "C12\b\b34" "5\b6" "78" "\b90", "001234006790R"}),
    [](const auto& tc) { return std::string(tc.param.name); });

// ESC at the question or in any field: nothing is sent, no file, no editor.
struct CancelCase {
  const char* name;
  std::string keys;
};

class Cancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(Cancel, NothingIsSent) {
  Result r = reading(typed(GetParam().keys));
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.keys_left, 0u);
  EXPECT_EQ(r.report, " unread 0 lost 0");
  EXPECT_EQ(r.files.count(kFile), 0u);
  EXPECT_TRUE(r.shell_commands.empty());
}

INSTANTIATE_TEST_SUITE_P(Esc, Cancel,
                         ::testing::Values(CancelCase{"AtTheQuestion", "x\x1B"}, CancelCase{"ThirdDateField", "D0103\x1B"},
                                           CancelCase{"LastDateField", "D0103953103\x1B"},
                                           CancelCase{"FirstCounterField", "C\x1B"},
                                           CancelCase{"FourthCounterField", "C0012035\x1B"}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST(Dialogue, TheDateFieldsOnTheScreen) {
  Result r = reading(typed("D0103\x1B"));
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.text(14, 6, 53), "\xDB" + std::string(51, '\xDF') + "\xDB");
  EXPECT_EQ(trimmed(r.text(col(1), row(4), 51)), std::string(15, ' ') + "Data Inicial: 01/03/");
  EXPECT_EQ(trimmed(r.text(col(1), row(7), 51)), std::string(16, ' ') + "Data Final:   /  /");
  EXPECT_EQ(r.text(col(4), row(6), 47), std::string(47, ' '));  // the question is gone
  EXPECT_TRUE(all_attr(r, col(30), row(4), col(37), row(4), 0x70));
  EXPECT_TRUE(all_attr(r, col(29), row(7), col(36), row(7), 0x70));
  EXPECT_TRUE(all_attr(r, col(1), row(4), col(29), row(4), 0x1F));
  EXPECT_EQ(r.attr_at(col(38), row(4)), 0x1F);
  EXPECT_TRUE(all_attr(r, col(1), row(6), col(51), row(6), 0x1F));
  // ESC in the third field: the cursor stays on its first cell.
  EXPECT_EQ(r.cursor_column, col(36));
  EXPECT_EQ(r.cursor_row, row(4));
}

TEST(Dialogue, TheQuestionAndTheCounterFields) {
  Result question = reading(typed("\x1B"));
  ASSERT_TRUE(ran(question));
  EXPECT_EQ(trimmed(question.text(col(1), row(6), 51)), "   Emissao por Data ou Contador de Reducoes? (D/C)");
  Result r = reading(typed("C12\x1B"));
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(trimmed(r.text(col(1), row(4), 51)), std::string(15, ' ') + "Contador Inicial: 12");
  EXPECT_EQ(trimmed(r.text(col(1), row(7), 51)), std::string(16, ' ') + "Contador Final:");
  EXPECT_TRUE(all_attr(r, col(34), row(4), col(37), row(4), 0x70));
  EXPECT_TRUE(all_attr(r, col(33), row(7), col(36), row(7), 0x70));
  EXPECT_EQ(r.attr_at(col(38), row(4)), 0x1F);
  EXPECT_EQ(r.attr_at(col(37), row(7)), 0x1F);
}

// --- the capture -----------------------------------------------------------------------

std::vector<std::uint8_t> frame_of(const std::string& cmd) {
  std::vector<std::uint8_t> frame = {0x02, static_cast<std::uint8_t>(cmd.size() + 2), 0x00};
  unsigned sum = 0;
  for (char ch : cmd) {
    frame.push_back(static_cast<std::uint8_t>(ch));
    sum += static_cast<std::uint8_t>(ch);
  }
  frame.push_back(static_cast<std::uint8_t>(sum & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(sum >> 8));
  return frame;
}

std::vector<std::uint8_t> bytes(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

// A peer in place of the printer, for streams the printer never sends.
Result scripted_reading(const std::vector<std::uint8_t>& reply, const std::string& keys = " ",
                        std::function<void(const std::string&)> prepare = {}) {
  auto lines = std::make_shared<Lines>();
  Scenario s;
  s.setup = [lines, reply](pc::Machine& m) {
    lines->attach(m, 0, std::make_unique<ScriptedPeer>()).on(frame_of("\x1B\x08" "010395310395R"), reply, 5 * kMs);
  };
  s.keys.keys("D010395310395");
  s.keys.keys(keys);
  s.prepare = std::move(prepare);
  s.program = [] {
    init_com();
    LeitMem('R');
    return 0;
  };
  s.report = [lines](pc::Machine&) {
    return std::to_string(tem_dado ? (ptr_ins + 40000 - ptr_ret) % 40000 : 0) + " unread";
  };
  return emulated::run(s);
}

struct CaptureCase {
  const char* name;
  std::string after_status;  // what follows ACK 00 00
  std::string file;
  const char* count;
  std::size_t left;  // bytes after the 0x03, left in the ring
};

class Capture : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(Capture, UpToTheFirstEndByteThenTheEndOfFileMark) {
  const CaptureCase c = GetParam();
  Result r = scripted_reading(bytes(std::string("\x06\x00\x00", 3) + c.after_status));
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.files[kFile], c.file);
  EXPECT_EQ(trimmed(r.text(col(25), row(7), 20)), c.count);
  EXPECT_EQ(r.shell_commands, std::vector<std::string>{"edit leitmemf.txt"});
  EXPECT_EQ(r.report, std::to_string(c.left) + " unread");
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Capture,
    ::testing::Values(CaptureCase{"Plain", "abc\r\n\x03", "abc\r\n\x1A", "0006", 0},
                      // 0x00 and 0x1A inside are data like any other byte.
                      CaptureCase{"ZeroAndEofInside", std::string("a\0b\x1A" "c\x03", 6), std::string("a\0b\x1A" "c\x1A", 6),
                                  "0006", 0},
                      CaptureCase{"EndByteFirst", "\x03", "\x1A", "0001", 0},
                      // What follows the end byte is not the reading's.
                      CaptureCase{"AfterTheEndByte", "ab\x03" "cd\x03" "e", "ab\x1A", "0003", 4}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The count is all 32 bits in at least four hex digits.
TEST(Capture, TheCountGrowsToFiveDigits) {
  for (auto [size, shown] : {std::pair<std::uint64_t, const char*>{65534, "FFFF"}, {65535, "10000"}}) {
    Result r = reading(typed("C00010009 "), {}, size);
    ASSERT_TRUE(ran(r));
    EXPECT_EQ(trimmed(r.text(col(25), row(7), 20)), shown);
    ASSERT_EQ(r.files[kFile].size(), size + 1);
    EXPECT_EQ(r.files[kFile], printer::reading_text(FiscalMemory::sample(), "000001000009R", size) + "\x1A");
  }
}

const std::string kEarlier = "a leitura anterior\x1A";

void earlier_reading(const std::string& dir) {
  std::FILE* f = std::fopen((dir + "/" + kFile).c_str(), "wb");
  std::fputs(kEarlier.c_str(), f);
  std::fclose(f);
}

std::string whole_screen(const Result& r) {
  std::string screen;
  for (int y = 1; y <= 25; ++y) screen += r.row_text(y) + "\n";
  return screen;
}

// After a NAK or a first byte that is neither ACK nor NAK, the status report
// says so and, after its key, the reading is over: no capture window, and
// the earlier reading in leitmemf.txt stays as it was.
TEST(Capture, ARefusedCommandCapturesNothing) {
  struct Refusal {
    const char* name;
    printer::Faults faults;
    const char* shown;  // on the status report
  };
  printer::Faults nak, other;
  nak.nak = true;
  other.first_byte = 0x41;
  for (const Refusal& c : {Refusal{"nak", nak, "NAK"}, Refusal{"other", other, "Erro de Comunicacao"}}) {
    SCOPED_TRACE(c.name);
    Result r = reading(typed("D010395310395 "), c.faults, std::nullopt, earlier_reading);
    ASSERT_TRUE(ran(r));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.keys_left, 0u);
    EXPECT_EQ(r.report, command("010395310395R") + " unread 0 lost 0");
    const std::string screen = whole_screen(r);
    EXPECT_NE(screen.find(c.shown), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Recebendo"), std::string::npos) << screen;
    EXPECT_EQ(r.files[kFile], kEarlier);
    EXPECT_TRUE(r.shell_commands.empty());
    // Back at the status report's key, with no wait for data.
    EXPECT_LT(r.time, 2 * kSec);
  }
}

// After ACK the reading follows, whatever the status bytes say: a full
// fiscal memory (second byte 0x40) and the other bits that are states of
// the printer are reported as ever (the status report's own tests show the
// messages), and the data after them is captured.
TEST(Capture, AnAcknowledgedReadingIsCapturedWhateverItsStatus) {
  struct State {
    std::uint8_t status1, status2;
    const char* box;  // the status box stays, beside the capture's window
  };
  for (const State& c : {State{0x00, 0x40, "  ACK 00 40"}, State{0x00, 0x10, "  ACK 00 10"},
                         State{0x00, 0x02, "  ACK 00 02"}, State{0x02, 0x01, "  ACK 02 01"}}) {
    SCOPED_TRACE(c.box);
    printer::Faults f;
    f.status1 = c.status1;
    f.status2 = c.status2;
    Result r = reading(typed("D010395310395 "), f, std::nullopt, earlier_reading);
    ASSERT_TRUE(ran(r));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.keys_left, 0u);
    EXPECT_EQ(r.report, command("010395310395R") + " unread 0 lost 0");
    EXPECT_EQ(r.text(34, 4, 11), c.box);
    EXPECT_EQ(trimmed(r.text(col(10), row(5), 40)), "Recebendo Leitura da Memoria Fiscal");
    EXPECT_EQ(r.files[kFile], text_of("010395310395R") + "\x1A");
    EXPECT_EQ(r.shell_commands, std::vector<std::string>{"edit leitmemf.txt"});
  }
}

// ACK and its status bytes, then nothing: "N" at the receive prompt ends the
// program before any byte of the reading came. The earlier reading is still
// there, untouched, and the program says so with the status of a reading
// cut short.
TEST(Capture, NoBeforeTheFirstByteLeavesTheEarlierFile) {
  Result r = scripted_reading(bytes(std::string("\x06\x00\x00", 3)), " n", earlier_reading);
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.said_at_exit, "leitmemf: no reading was received: leitmemf.txt is unchanged");
  EXPECT_EQ(r.files[kFile], kEarlier);
  EXPECT_TRUE(r.shell_commands.empty());
  EXPECT_NE(whole_screen(r).find("TIMEOUT DE RECEPCAO - Retentar (S/N)?"), std::string::npos);
  // Without an earlier reading no file is made at all.
  Result none = scripted_reading(bytes(std::string("\x06\x00\x00", 3)), " n");
  ASSERT_TRUE(ran(none));
  EXPECT_EQ(none.exit_code, 3);
  EXPECT_EQ(none.files.count(kFile), 0u);
}

// A key while the reading comes (any key, an extended one too) brings the
// receive prompt at once. "S" goes on: what came while the prompt was up, a
// minute here, waited in the ring, the printer held off by flow control once
// it was full, and nothing is lost. "N" ends the program as at a time-out:
// the file holds what came, and the line says so.
TEST(Capture, AKeyBringsThePromptAndNothingIsLost) {
  constexpr std::uint64_t kSize = 200'000;
  emulated::KeyScript k;
  k.keys("C00010400 ").at(20 * kSec, 'x').key('s', 60 * kSec).at(120 * kSec, std::string("\0\x2D", 2)).key('n');
  Result r = reading(k, {}, kSize, earlier_reading);
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.keys_left, 0u);
  EXPECT_EQ(r.exit_code, 3);
  const std::string& file = r.files[kFile];
  EXPECT_EQ(r.said_at_exit, "leitmemf: leitmemf.txt is incomplete: it holds " + std::to_string(file.size()) + " bytes");
  EXPECT_TRUE(file == printer::reading_text(FiscalMemory::sample(), "000001000400R", kSize).substr(0, file.size()));
  // More than the line brings in 20 s and the ring holds: the capture went
  // on after "S", and far less than the whole reading.
  EXPECT_GT(file.size(), 20'000u + 40'000u);
  EXPECT_LT(file.size(), 120'000u);
  EXPECT_EQ(r.report, command("000001000400R") + " unread 1 lost 0");
  EXPECT_TRUE(r.shell_commands.empty());
  // "N" came right after the second key: the prompt did not wait for the
  // reading's end.
  EXPECT_LT(r.time, 121 * kSec);
  EXPECT_EQ(r.text(16, 15, 37), "TIMEOUT DE RECEPCAO - Retentar (S/N)?");
}

// A key while the reading flows is the prompt's first answer, as a key in
// the waiting window is: "n" alone ends at once, "s" alone goes on with
// nothing lost, any other key leaves the prompt up for the next.
TEST(Capture, TheKeyThatBringsThePromptIsItsFirstAnswer) {
  constexpr std::uint64_t kSize = 100'000;
  const struct {
    const char* keys;  // typed at 20 s, one after the other
    const char* then;  // typed a second later, at the prompt still up
    bool ends;         // the program ended there, with status 3
  } cases[] = {{"n", "", true}, {"N", "", true}, {"s", "", false}, {"x", "s", false}, {"xn", "", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    emulated::KeyScript k;
    k.keys("C00010400 ").at(20 * kSec, c.keys);
    if (*c.then != '\0') k.keys(c.then, kSec);
    Result r = reading(k, {}, kSize, earlier_reading);
    ASSERT_TRUE(ran(r));
    EXPECT_EQ(r.keys_left, 0u);
    const std::string& file = r.files[kFile];
    if (c.ends) {
      EXPECT_EQ(r.exit_code, 3);
      EXPECT_LT(r.time, 21 * kSec);
      EXPECT_LT(file.size(), kSize / 2);
      EXPECT_TRUE(r.shell_commands.empty());
    } else {
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(file, printer::reading_text(FiscalMemory::sample(), "000001000400R", kSize) + "\x1A");
      EXPECT_EQ(r.shell_commands.size(), 1u);
    }
  }
}

// A stream that goes past the most a capture takes without its end byte
// (the limit set small here, as the host's LEITMEMF_CAPTURE_LIMIT does) is
// taken for one without end: the file keeps what came up to the limit, the
// program ends with 3 and says so, no editor. A reading whose end byte is
// the limit's last byte is whole.
TEST(Capture, AStreamWithoutEndIsCutAtTheCaptureLimit) {
  constexpr std::uint32_t kLimit = 50'000;
  for (const std::uint64_t size : {std::uint64_t{kLimit - 1}, std::uint64_t{kLimit}, std::uint64_t{200'000}}) {
    SCOPED_TRACE(size);
    Result r = reading(typed("C00010400 "), {}, size, earlier_reading, 'R', std::nullopt, {}, kLimit);
    ASSERT_TRUE(ran(r));
    const std::string text = printer::reading_text(FiscalMemory::sample(), "000001000400R", size);
    if (size < kLimit) {
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.files[kFile], text + "\x1A");
      EXPECT_EQ(r.shell_commands.size(), 1u);
      continue;
    }
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.files[kFile], text.substr(0, kLimit));
    EXPECT_EQ(r.said_at_exit,
              "leitmemf: leitmemf.txt is incomplete: the reading had no end in 50000 bytes, more than any fiscal "
              "memory holds: it holds 50000 bytes");
    EXPECT_TRUE(r.shell_commands.empty());
    EXPECT_EQ(r.text(39, 13, 4), "C350") << "the count stops at the limit";
  }
}

// Another mode letter: the command carries it upper-cased, the status is
// shown, and there is no capture.
TEST(Capture, AnotherModeLetterSendsAndShowsTheStatusOnly) {
  Result r = reading(typed("D010395310395 "), {}, std::nullopt, {}, 'x');
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.keys_left, 0u);
  EXPECT_EQ(r.report, command("010395310395X") + " unread 0 lost 0");
  EXPECT_EQ(r.files.count(kFile), 0u);
  EXPECT_TRUE(r.shell_commands.empty());
  EXPECT_EQ(r.text(34, 4, 11), "  ACK 00 00");
  EXPECT_EQ(trimmed(r.text(21, 9, 39)), "        Comando Executado");
}

// A reading of 4 MiB while the operator leaves the status report open for a
// minute: the ring fills, the printer is held off and goes on afterwards;
// nothing is lost.
TEST(Capture, FourMebibytesWithTheStatusLeftOpen) {
  constexpr std::uint64_t kSize = 4u << 20;
  emulated::KeyScript k;
  k.keys("C00010400").key(' ', 60 * kSec);
  Result r = reading(k, {}, kSize);
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.report, command("000001000400R") + " unread 0 lost 0");
  ASSERT_EQ(r.files[kFile].size(), kSize + 1);
  EXPECT_TRUE(r.files[kFile] == printer::reading_text(FiscalMemory::sample(), "000001000400R", kSize) + "\x1A");
  EXPECT_EQ(r.shell_commands, std::vector<std::string>{"edit leitmemf.txt"});
  EXPECT_EQ(trimmed(r.text(col(25), row(7), 20)), "400001");
  // The ring took the first 40000 bytes during the minute; the printer
  // waited for the rest, which came at the line's pace after it.
  EXPECT_GT(r.time, 60 * kSec + (kSize - 40'000) * 1042);
}

// --- what the file cannot hold --------------------------------------------------------

std::vector<std::string> dialogue_rows(const Result& r) {
  std::vector<std::string> v;
  for (int y = 1; y <= 9; ++y) v.push_back(trimmed(r.text(col(1), row(y), 51)));
  return v;
}

// leitmemf.txt cannot be created (a directory stands there): the operator is
// told why, nothing is taken from the line, and the editor does not run.
TEST(CaptureFile, CannotBeCreated) {
  Result r = reading(typed("D010395310395 k"), {}, std::nullopt,
                     [](const std::string& dir) { std::filesystem::create_directory(dir + "/" + kFile); });
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.keys_left, 0u);
  EXPECT_EQ(dialogue_rows(r), (std::vector<std::string>{"", "   Erro: nao foi possivel criar o arquivo",
                                                         "   leitmemf.txt: e uma pasta", "", "   A leitura nao foi gravada.", "",
                                                         "   Pressione uma tecla.", "", ""}));
  EXPECT_TRUE(r.shell_commands.empty());
  // The stream is still in the ring, for the main loop to throw away.
  EXPECT_EQ(r.report, command("010395310395R") + " unread 1 lost 0");
}

// A full disk: no write succeeds. The capture still runs to the end byte,
// then the operator is told and the editor does not run. A short reading
// fails only when the file is closed, a long one at a write.
TEST(CaptureFile, DiskFull) {
  for (std::uint64_t size : {100u, 20'000u}) {
    Result r = reading(typed("D010395310395 k"), {}, size, {}, 'R', 0);
    ASSERT_TRUE(ran(r));
    EXPECT_EQ(r.keys_left, 0u);
    EXPECT_EQ(dialogue_rows(r), (std::vector<std::string>{"", "   Erro de gravacao: o arquivo leitmemf.txt",
                                                           "   esta incompleto.", "",
                                                           "   Verifique o espaco livre no disco.", "",
                                                           "   Pressione uma tecla.", "", ""}));
    EXPECT_TRUE(r.shell_commands.empty());
    // Every byte was taken, up to the end byte.
    EXPECT_EQ(r.report, command("010395310395R") + " unread 0 lost 0");
  }
}

// No editor could be started (dos_system gives -1): the operator is told
// that the file is there all the same, and a key returns. An editor that ran
// and failed is the editor's business: nothing is shown, no key is taken.
TEST(CaptureFile, AnEditorThatCouldNotStartIsTold) {
  Result r = reading(typed("D010395310395 k"), {}, std::nullopt, {}, 'R', std::nullopt, [](const char*) { return -1; });
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.keys_left, 0u);
  EXPECT_EQ(dialogue_rows(r), (std::vector<std::string>{"", "   Erro: nao foi possivel abrir o editor",
                                                         "   O arquivo leitmemf.txt foi gravado.", "", "", "",
                                                         "   Pressione uma tecla.", "", ""}));
  EXPECT_EQ(r.files[kFile], text_of("010395310395R") + "\x1A");

  Result failed = reading(typed("D010395310395 k"), {}, std::nullopt, {}, 'R', std::nullopt, [](const char*) { return 1; });
  ASSERT_TRUE(ran(failed));
  EXPECT_EQ(failed.keys_left, 1u);
  EXPECT_EQ(dialogue_rows(failed)[4], "         Recebendo Leitura da Memoria Fiscal");
}

// A printer that ignores flow control while the status report stays open:
// the ring fills and what comes after is lost. The operator is told how many
// bytes, then the editor opens what there is.
TEST(CaptureFile, LostBytesAreTold) {
  constexpr std::uint64_t kSize = 100'000;
  printer::Faults f;
  f.ignore_flow_control = true;
  emulated::KeyScript k;
  k.keys("C00010400").key(' ', 60 * kSec).key('k');
  Result r = reading(k, f, kSize);
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.keys_left, 0u);
  const std::string text = printer::reading_text(FiscalMemory::sample(), "000001000400R", kSize);
  const std::string& file = r.files[kFile];
  ASSERT_GT(file.size(), 40'000u);
  ASSERT_LT(file.size(), kSize + 1);
  const std::uint64_t lost = kSize + 1 - file.size();
  EXPECT_EQ(r.report, command("000001000400R") + " unread 0 lost " + std::to_string(lost));
  // What was kept is the stream's start and its end, in order.
  std::size_t kept = 0;
  while (kept < file.size() && file[kept] == text[kept]) ++kept;
  EXPECT_GE(kept, 40'000u - 3);
  EXPECT_EQ(file.substr(kept), text.substr(kept + lost) + "\x1A");
  EXPECT_EQ(dialogue_rows(r),
            (std::vector<std::string>{"", "   Atencao: " + std::to_string(lost) + " bytes perdidos na recepcao",
                                      "   O arquivo leitmemf.txt esta incompleto.", "", "", "",
                                      "   Pressione uma tecla.", "", ""}));
  EXPECT_EQ(r.shell_commands, std::vector<std::string>{"edit leitmemf.txt"});
}

// A printer that goes on sending after its end byte while the status report
// is open: the ring fills and the bytes after the end are dropped, but the
// file is whole, so nothing is told and the editor opens it.
TEST(CaptureFile, BytesLostOnlyAfterTheEndAreNotTold) {
  auto lines = std::make_shared<Lines>();
  Scenario s;
  s.setup = [lines](pc::Machine& m) {
    auto& p = answering_peer(m, *lines);
    std::string flood(45'000, 'x');
    p.on(frame_of("\x1B\x08" "010395310395R"), bytes(std::string("\x06\x00\x00" "abc\x03", 7) + flood), 5 * kMs);
  };
  s.keys.keys("D010395310395").key(' ', 60 * kSec);
  s.program = [] {
    init_com();
    LeitMem('R');
    return 0;
  };
  s.report = [](pc::Machine&) { return std::to_string(perdidos); };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.keys_left, 0u);
  EXPECT_GT(std::stoul(r.report), 0u);  // bytes were dropped, after the end
  EXPECT_EQ(r.files[kFile], "abc\x1A");
  EXPECT_EQ(r.shell_commands, std::vector<std::string>{"edit leitmemf.txt"});
}

// The ring full while the status report stays open, and the one byte
// dropped the reading's last before its end byte, which comes once the
// report is closed: the file lacks it, and the operator is told.
TEST(CaptureFile, AByteLostJustBeforeTheEndIsTold) {
  auto lines = std::make_shared<Lines>();
  Scenario s;
  s.setup = [lines](pc::Machine& m) {
    auto& p = answering_peer(m, *lines);
    std::string data(40'000, 'd');
    p.on(frame_of("\x1B\x08" "010395310395R"), bytes(std::string("\x06\x00\x00", 3) + data + "L"), 5 * kMs);
    p.send_at(70 * kSec, {0x03});
    lines->line[0]->record(false);
  };
  s.keys.keys("D010395310395").key(' ', 60 * kSec).key('k');
  s.program = [] {
    init_com();
    LeitMem('R');
    return 0;
  };
  s.report = [](pc::Machine&) { return std::to_string(perdidos); };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.keys_left, 0u);
  EXPECT_EQ(r.report, "1");
  EXPECT_TRUE(r.files[kFile] == std::string(40'000, 'd') + "\x1A");
  EXPECT_EQ(dialogue_rows(r)[1], "   Atencao: 1 bytes perdidos na recepcao");
  EXPECT_EQ(r.shell_commands, std::vector<std::string>{"edit leitmemf.txt"});
}

// --- in the whole program -------------------------------------------------------------------

// The main loop throws away what follows a reading's end byte: the next
// reading's reply is not mistaken for it.
TEST(ReadingInTheProgram, BytesAfterTheEndByteAreDiscarded) {
  auto lines = std::make_shared<Lines>();
  Scenario s;
  s.setup = [lines](pc::Machine& m) {
    auto& p = answering_peer(m, *lines);
    p.on(frame_of("\x1B\x08" "010395310395R"), bytes(std::string("\x06\x00\x00" "abc\x03" "ZZZZ", 11)), 5 * kMs);
    p.on(frame_of("\x1B\x08" "010495300495R"), bytes(std::string("\x06\x00\x00" "def\x03", 7)), 5 * kMs);
  };
  s.keys.keys("1D010395310395 ");
  s.keys.keys("1D010495300495 ");
  s.keys.key(27);
  s.report = [](pc::Machine&) { return std::to_string(tem_dado); };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.keys_left, 0u);
  EXPECT_EQ(r.files[kFile], "def\x1A");
  EXPECT_EQ(r.shell_commands, (std::vector<std::string>{"edit leitmemf.txt", "edit leitmemf.txt"}));
  EXPECT_EQ(r.report, "0");
  EXPECT_EQ(r.text(32, 2, 12), "KORVANIX S/A");
}

// When the file could not be created, the main loop throws away what comes
// of the reading for a few seconds, then gives the menu back while the
// printer still sends: a long reading does not keep the menu deaf.
TEST(ReadingInTheProgram, AReadingWithNoFileDoesNotKeepTheMenuDeaf) {
  auto lines = std::make_shared<Lines>();
  Scenario s;
  s.setup = [lines](pc::Machine& m) {
    auto& p = lines->attach(m, 0, std::make_unique<FiscalPrinter>());
    p.set_reading_size(100'000);
  };
  s.prepare = [](const std::string& dir) { std::filesystem::create_directory(dir + "/" + kFile); };
  s.keys.keys("1C00010400 k").key(27);
  s.report = [lines](pc::Machine&) { return std::to_string(lines->device<FiscalPrinter>(0).bytes_sent()); };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  // The program's end says that the reading was not saved.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.said_at_exit, "leitmemf: the reading was not saved: leitmemf.txt could not be created");
  EXPECT_EQ(r.keys_left, 0u);
  // The detection's reply, the reading's ACK and status bytes, and about
  // 3 s of the reading at the line's pace: far from its 100000 bytes.
  EXPECT_GT(std::stoul(r.report), 2'500u);
  EXPECT_LT(std::stoul(r.report), 5'000u);
  EXPECT_LT(r.time, 5 * kSec);
  EXPECT_TRUE(r.shell_commands.empty());
  EXPECT_EQ(r.text(32, 2, 12), "KORVANIX S/A");
}

}  // namespace
}  // namespace systest
