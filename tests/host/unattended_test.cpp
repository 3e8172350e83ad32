// The unattended reading: its command line, the operator of our own
// driving the whole program on the emulated PC from the screens alone, and
// the lines and progress it gives standard error.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/emulated/harness.h"
#include "platform/linux/files/capture_file.h"
#include "platform/host/cli/options.h"
#include "platform/host/operator.h"
#include "platform/host/unattended.h"
#include "platform/wire/device_line.h"
#include "printer/fiscal_printer.h"

namespace {

using host::Operator;
using host::Reading;
using pc::Micros;
using printer::Faults;
using printer::FiscalMemory;
using printer::FiscalPrinter;

// Times are counted in microseconds, so 120 * kSec is the same two minutes that --wait gives by
// default.
constexpr Micros kSec = 1'000'000;

// --- the command line ---------------------------------------------------------

TEST(UnattendedOptions, ReadingsAndTheirDefaults) {
  const host::ParsedOptions dates = host::parse_options({"--printer", "--read", "dates", "010195", "311295"});
  ASSERT_EQ(dates.error, "");
  ASSERT_TRUE(dates.options.read);
  EXPECT_EQ(dates.options.read->by, Reading::By::kDates);
  EXPECT_EQ(dates.options.read->first, "010195");
  EXPECT_EQ(dates.options.read->last, "311295");
  EXPECT_EQ(dates.options.wait_seconds, 120);
  EXPECT_EQ(dates.options.output, "");
  EXPECT_EQ(dates.options.ports[0].kind, host::PortChoice::Kind::kPrinter);

  const host::ParsedOptions counters =
      host::parse_options({"--read=counters", "0000", "9999", "--output", "x.txt", "--wait=0", "--com1", "/dev/pts/4"});
  ASSERT_EQ(counters.error, "");
  EXPECT_EQ(counters.options.read->by, Reading::By::kCounters);
  EXPECT_EQ(counters.options.read->first + counters.options.read->last, "00009999");
  EXPECT_EQ(counters.options.output, "x.txt");
  EXPECT_EQ(counters.options.wait_seconds, 0);
  EXPECT_EQ(counters.options.ports[0].device, "/dev/pts/4");

  EXPECT_FALSE(host::parse_options({"--printer"}).options.read);

  // The longest wait is a day, itself included.
  const host::ParsedOptions day = host::parse_options({"--read", "counters", "0001", "0002", "--wait", "86400"});
  EXPECT_EQ(day.error, "");
  EXPECT_EQ(day.options.wait_seconds, 86400);
}

TEST(UnattendedOptions, EachWrongValueIsOneLine) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--read", "dates", "310195", "320195"}, "--read dates: 320195: the day must be 01 to 31"},
      {{"--read", "dates", "000195", "010195"}, "--read dates: 000195: the day must be 01 to 31"},
      {{"--read", "dates", "011395", "010195"}, "--read dates: 011395: the month must be 01 to 12"},
      {{"--read", "dates", "010095", "010195"}, "--read dates: 010095: the month must be 01 to 12"},
      {{"--read", "dates", "1195", "010195"}, "--read dates: '1195' is not a date DDMMYY (six digits: 010395)"},
      {{"--read", "dates", "010195"}, "--read dates needs two dates, DDMMYY DDMMYY (010195 311295)"},
      {{"--read", "counters", "1", "0002"}, "--read counters: '1' is not a counter of four digits (0000 to 9999)"},
      // A negative number is a wrong counter, not a missing one; an option
      // after one counter is a missing one.
      {{"--read", "counters", "0001", "-2"}, "--read counters: '-2' is not a counter of four digits (0000 to 9999)"},
      {{"--read", "counters", "-001", "0002"}, "--read counters: '-001' is not a counter of four digits (0000 to 9999)"},
      {{"--read", "counters", "0001", "--wait", "5"}, "--read counters needs two counters, NNNN NNNN (0001 0010)"},
      {{"--read", "tickets", "0001", "0002"}, "--read takes 'dates' or 'counters', not 'tickets'"},
      {{"--read"}, "option --read needs dates DDMMYY DDMMYY or counters NNNN NNNN"},
      {{"--read", "counters", "0001", "0002", "--read", "counters", "0001", "0002"}, "--read is given more than once"},
      {{"--read", "counters", "0001", "0002", "--wait", "-1"}, "--wait: '-1' is not a number of seconds (0 to 86400)"},
      {{"--read", "counters", "0001", "0002", "--wait", "2m"}, "--wait: '2m' is not a number of seconds (0 to 86400)"},
      {{"--read", "counters", "0001", "0002", "--wait", "86401"}, "--wait: '86401' is not a number of seconds (0 to 86400)"},
      {{"--read", "counters", "0001", "0002", "--wait"}, "option --wait needs a number of seconds"},
      {{"--read", "counters", "0001", "0002", "--output="}, "option --output needs a file"},
      {{"--wait", "5"}, "--wait goes with --read"},
      {{"--printer", "--output", "x.txt"}, "--output goes with --read"},
  };
  for (const auto& c : cases) EXPECT_EQ(host::parse_options(c.args).error, c.error) << c.args.back();
}

TEST(UnattendedOptions, TheCaptureLimitFromTheEnvironment) {
  std::string error;
  EXPECT_EQ(host::capture_limit(nullptr, error), std::nullopt);
  EXPECT_EQ(error, "");
  EXPECT_EQ(host::capture_limit("1", error), 1u);
  EXPECT_EQ(host::capture_limit("4294967295", error), 4294967295u);
  EXPECT_EQ(error, "");
  for (const char* wrong : {"", "0", "4294967296", "10k", "-5", "99999999999"}) {
    EXPECT_EQ(host::capture_limit(wrong, error), std::nullopt) << wrong;
    EXPECT_EQ(error, std::string("LEITMEMF_CAPTURE_LIMIT: '") + wrong + "' is not a number of bytes (1 to 4294967295)");
  }
}

TEST(UnattendedOptions, HelpTellsTheExitStatuses) {
  const std::string help = host::usage({});
  for (const char* text : {"--read dates DDMMYY DDMMYY", "--read counters NNNN NNNN", "--output FILE",
                           "--wait SECONDS", "  0  the reading ended with its end byte and was saved",
                           "  1  a port or the file could not be used", "  2  a wrong command line",
                           "  3  the reading was cut short", "  4  the printer refused the reading",
                           "  5  no printer was detected on the port"}) {
    EXPECT_NE(help.find(text), std::string::npos) << text;
  }
}

// --- the operator drives the program ----------------------------------------------

// The whole program on the emulated PC with the printer on COM1, run again
// and again with the keys the operator has typed so far: every run ends
// where the program waits for the next key, and that screen is all the
// operator is given. Until the program ends.
struct Drive {
  // Optional so that a Drive can be made empty and the operator built in place once its reading
  // and wait are known.
  std::optional<Operator> op;
  // Only the latest run is kept; each round replaces the one before.
  emulated::Result last;
  std::vector<std::string> lines;
  // The whole key history from the start of the program, not just the latest answer, because each
  // run begins again from nothing.
  std::string typed;
  int status = -1;  // the process's exit status, as the edge would end with it
};

// A printer of `size` data bytes; the status report left open `report_open`
// before its key is typed, as a slow operator would.
struct Printer {
  Faults faults;
  std::optional<std::uint64_t> size;
  Micros report_open = 0;
};

Drive drive(const Reading& reading, Micros wait, Printer printer = {}) {
  Drive d;
  d.op.emplace(reading, wait);
  std::size_t editors = 0;
  std::vector<std::pair<std::string, Micros>> answers;  // each after the wait it answers began
  for (int round = 0; round < 40; ++round) {
    emulated::Scenario s;
    s.setup = [printer](pc::Machine& m) {
      auto device = std::make_unique<FiscalPrinter>(FiscalMemory::sample(), printer.faults);
      device->set_reading_size(printer.size);
      m.attach(0, std::make_unique<wire::DeviceLine>(std::move(device)));
    };
    for (const auto& [keys, after] : answers) {
      s.keys.keys(keys.substr(0, 1), after);
      s.keys.keys(keys.substr(1));
    }
    d.last = emulated::run(s);
    if (d.last.shell_commands.size() > editors) {
      editors = d.last.shell_commands.size();
      d.op->editor_started();
    }
    if (d.last.exited) break;
    EXPECT_TRUE(d.last.stalled) << d.last.stall_report;
    if (!d.last.stalled) break;
    pc::TextConsole screen;
    std::memcpy(screen.memory(), d.last.screen.data(), pc::TextConsole::kMemoryBytes);
    d.op->look(screen, d.last.time);
    const std::string answer = d.op->answer(screen, d.last.time);
    answers.emplace_back(answer, d.last.text(34, 4, 14).find("ACK ") != std::string::npos ? printer.report_open : 0);
    d.typed += answer;
  }
  d.lines = d.op->take_lines();
  d.status = d.op->exit_status(d.last.exit_code);
  return d;
}

// Matches a whole line, not a part of one, so "NAK" is not found inside a longer message.
bool said(const Drive& d, const std::string& line) {
  for (const std::string& l : d.lines)
    if (l == line) return true;
  return false;
}

std::string all(const Drive& d) {
  std::string t;
  for (const std::string& l : d.lines) t += l + "\n";
  return t;
}

TEST(Operator, ReadsByDatesAsAPersonWould) {
  const Drive d = drive({Reading::By::kDates, "010395", "310395"}, 120 * kSec);
  ASSERT_TRUE(d.last.exited);
  EXPECT_EQ(d.status, 0) << all(d);
  // The menu's 1, D for dates, both dates with nothing between them, Enter after the result, and
  // Escape to leave the main menu.
  EXPECT_EQ(d.typed, "1D010395310395\r\x1B");
  // The expected text is built from the same sample memory the printer was given, and the program
  // closes the file with the byte 0x1A.
  EXPECT_EQ(d.last.files.at("leitmemf.txt"), printer::reading_text(FiscalMemory::sample(), "010395310395") + "\x1A");
  EXPECT_EQ(all(d), "printer detected on COM1\nreading dates 010395 to 310395\nACK 00 00\nComando Executado\n");
}

TEST(Operator, ReadsByCounters) {
  const Drive d = drive({Reading::By::kCounters, "0051", "0077"}, 120 * kSec);
  EXPECT_EQ(d.status, 0) << all(d);
  EXPECT_EQ(d.typed, "1C00510077\r\x1B");
  // Four digits are typed for each counter, but the range the printer's text is made for has six:
  // 0051 becomes 000051.
  EXPECT_EQ(d.last.files.at("leitmemf.txt"), printer::reading_text(FiscalMemory::sample(), "000051000077") + "\x1A");
}

// Each end from its cause, and what standard error was told of it. (A
// printer that pauses and then goes on is for the real clock, end to end: on
// the emulated PC the run ends only once nothing more can happen, which
// is after the pause, not when the prompt comes.)
TEST(Operator, EachEndFromItsCause) {
  auto faults = [](auto change) {
    Faults f;
    change(f);
    return f;
  };
  const struct {
    const char* name;
    Faults faults;
    Micros wait;
    int status;
    std::vector<std::string> lines;  // among those said
  } cases[] = {
      {"silent", faults([](Faults& f) { f.silent = true; }), 120 * kSec, 5,
       {"Nao foi possivel detetar a impressora em COM1: trying again",
        "Nao foi possivel detetar a impressora em COM1"}},
      {"nak to everything", faults([](Faults& f) { f.nak = true; }), 120 * kSec, 5, {}},
      {"nak to the reading", faults([](Faults& f) { f.reading_reply = 0x15; }), 120 * kSec, 4,
       {"printer detected on COM1", "NAK"}},
      {"another first byte", faults([](Faults& f) { f.reading_reply = 0x41; }), 120 * kSec, 4,
       {"Erro de Comunicacao"}},
      {"a full fiscal memory", faults([](Faults& f) { f.status2 = 0x40; }), 120 * kSec, 0,
       {"ACK 00 40", "Comando N\xC3\xA3o Executado", "Memoria Fiscal Lotada"}},
      {"no end byte", faults([](Faults& f) { f.truncate = true; }), 40 * kSec, 3,
       {"TIMEOUT DE RECEPCAO - Retentar (S/N)? S (30 s without an answer)",
        "TIMEOUT DE RECEPCAO - Retentar (S/N)? N (60 s without an answer: given up)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Drive d = drive({Reading::By::kCounters, "0001", "0010"}, c.wait, {.faults = c.faults, .size = {}, .report_open = 0});
    EXPECT_TRUE(d.last.exited);
    EXPECT_EQ(d.status, c.status) << all(d);
    for (const std::string& line : c.lines) EXPECT_TRUE(said(d, line)) << line << " not in:\n" << all(d);
    EXPECT_TRUE(d.last.shell_commands.size() == (c.status == 0 ? 1u : 0u));
  }
}

// A printer that goes on sending with flow control off while the status
// report is left open: the ring overflows, the program says how many bytes
// it lost, and a file that lost bytes is no reading saved, whatever the
// editor does with it.
TEST(Operator, BytesLostAreACutShortReading) {
  Faults f;
  f.ignore_flow_control = true;
  const Drive d = drive({Reading::By::kCounters, "0001", "9999"}, 120 * kSec,
                        {.faults = f, .size = 100'000, .report_open = 60 * kSec});
  ASSERT_TRUE(d.last.exited);
  bool told = false;
  for (const std::string& l : d.lines) told = told || (l.starts_with("Atencao: ") && l.ends_with(" bytes perdidos na recepcao"));
  EXPECT_TRUE(told) << all(d);
  EXPECT_EQ(d.status, 3) << all(d);
}

// The detection's failure window, as the program draws it; `kept_sending`:
// with the line that says the line never went quiet.
pc::TextConsole failure_window(bool kept_sending) {
  pc::TextConsole screen;
  screen.window(11, 6, 69, 14);
  screen.write("  Nao foi possivel detetar a impressora em COM1\r\n");
  if (kept_sending) screen.write("  A linha nao parou de enviar dados\r\n");
  screen.write("\r\n  [0] - Configura Outra Porta\r\n  [1] - Retenta\r\n");
  return screen;
}

// A line that never goes quiet: each detection gives up on it after a
// little over 3 s. The operator tries again while the next one still ends
// within --wait, then leaves with status 5 and says the line kept sending;
// a plain failure is still tried once more, and only once.
TEST(Operator, ALineThatKeepsSendingIsRetriedForTheWaitThenStatusFive) {
  const struct {
    Micros wait;
    int retries;  // "1" typed before ESC
  } cases[] = {{0, 0}, {3 * kSec, 0}, {5 * kSec, 1}, {20 * kSec, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wait);
    Operator op({Reading::By::kCounters, "0001", "0002"}, c.wait);
    std::string typed;
    Micros now = Operator::kDrainBound;
    for (int i = 0; i < 20 && op.outcome() == Operator::Outcome::kNone; ++i, now += Operator::kDrainBound)
      typed += op.answer(failure_window(true), now);
    EXPECT_EQ(typed, std::string(static_cast<std::size_t>(c.retries), '1') + "\x1B");
    EXPECT_EQ(op.exit_status(0), 5);
    EXPECT_EQ(op.outcome(), Operator::Outcome::kLineBusy);
    const std::vector<std::string> lines = op.take_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Nao foi possivel detetar a impressora em COM1: A linha nao parou de enviar dados");
    EXPECT_TRUE(lines[1].starts_with("the line kept sending for ")) << lines[1];
  }
  Operator plain({Reading::By::kCounters, "0001", "0002"}, 120 * kSec);
  std::string typed = plain.answer(failure_window(false), kSec);
  typed += plain.answer(failure_window(false), 2 * kSec);
  EXPECT_EQ(typed, "1\x1B");
  EXPECT_EQ(plain.outcome(), Operator::Outcome::kNotDetected);
}

TEST(Operator, AFileThatCannotBeMadeIsStatusOne) {
  // The capture file's name taken by a folder: the program's window says so.
  Drive d;
  d.op.emplace(Reading{Reading::By::kCounters, "0001", "0002"}, 120 * kSec);
  for (int round = 0; round < 20; ++round) {
    emulated::Scenario s;
    s.setup = [](pc::Machine& m) {
      m.attach(0, std::make_unique<wire::DeviceLine>(std::make_unique<FiscalPrinter>()));
    };
    s.prepare = [](const std::string& dir) { std::filesystem::create_directory(dir + "/leitmemf.txt"); };
    s.keys.keys(d.typed);
    d.last = emulated::run(s);
    if (!d.last.stalled) break;
    pc::TextConsole screen;
    std::memcpy(screen.memory(), d.last.screen.data(), pc::TextConsole::kMemoryBytes);
    d.typed += d.op->answer(screen, d.last.time);
  }
  d.lines = d.op->take_lines();
  ASSERT_TRUE(d.last.exited);
  EXPECT_EQ(d.op->exit_status(d.last.exit_code), 1);
  EXPECT_TRUE(said(d, "Erro: nao foi possivel criar o arquivo")) << all(d);
  EXPECT_TRUE(said(d, "leitmemf.txt: e uma pasta")) << all(d);
  EXPECT_TRUE(said(d, "A leitura nao foi gravada.")) << all(d);
}

// A screen with `text` written at column `x` of row `y`.
pc::TextConsole screen_with(const std::string& text, int x = 10, int y = 12) {
  pc::TextConsole screen;
  screen.gotoxy(x, y);
  screen.write(text);
  return screen;
}

// What the operator reads off the screen is its CP850 in UTF-8, the whole
// code page: accents, the frames' lines and blocks.
TEST(Operator, ReadsTheScreenInUtf8) {
  EXPECT_EQ(host::screen_text(screen_with("S\xC6o Jo\xC6o \x87\x82 \xC4\xB3\xDB\xDF\xFE   "), 10, 12, 30),
            "S\u00E3o Jo\u00E3o \u00E7\u00E9 \u2500\u2502\u2588\u2580\u25A0");
}

// The operator taken to the status report: the menu, the question, the
// fields typed.
Operator typed_reading(Micros wait) {
  Operator op({Reading::By::kCounters, "0001", "0010"}, wait);
  EXPECT_EQ(op.answer(screen_with("Leitura da Memoria Fiscal em arquivo."), 0), "1");
  EXPECT_EQ(op.answer(screen_with("Emissao por Data ou Contador de Reducoes? (D/C)"), 0), "C");
  EXPECT_EQ(op.answer(screen_with("Contador Inicial:"), 0), "00010010");
  op.take_lines();
  return op;
}

// Messages that scrolled out of the status report's window before it was
// looked at are said all the same, in their order, before those it shows.
TEST(Operator, SaysEveryStatusMessageThoughSomeScrolledOut) {
  Operator op = typed_reading(120 * kSec);
  pc::TextConsole screen;
  screen.window(21, 9, 59, 19);  // the inside of the program's window
  std::vector<std::string> messages;
  for (int i = 1; i <= 16; ++i) {
    messages.push_back("Mensagem " + std::to_string(i));
    screen.write(messages.back() + "\r\n");
  }
  // Another window's rows scroll too: not the report's.
  pc::TextConsole other;
  other.window(1, 1, 80, 2);
  other.write("one\r\ntwo\r\nthree\r\n");
  for (std::uint64_t n = 0; n < other.scrolled(); ++n) op.scrolled_out(other.scrolled_row(n));
  for (std::uint64_t n = 0; n < screen.scrolled(); ++n) op.scrolled_out(screen.scrolled_row(n));
  screen.window(34, 3, 47, 5);
  screen.write("    STATUS\r\n  ACK FF FF");
  EXPECT_EQ(op.answer(screen, 1 * kSec), "\r");
  std::vector<std::string> expected = {"ACK FF FF"};
  expected.insert(expected.end(), messages.begin(), messages.end());
  EXPECT_EQ(op.take_lines(), expected);
}

// A waiting window, for a byte or for the line to take one, is waited out
// for as long as a silence: then one key brings its prompt, which is
// answered N. Before that, no key.
TEST(Operator, AWaitingWindowIsWaitedOutAsLongAsASilence) {
  for (const auto& [window, prompt] : {std::pair{"Aguardando Transmissao!", "TIMEOUT DE TRANSMISSAO - Retentar (S/N)?"},
                                      std::pair{"Aguardando recepcao!", "TIMEOUT DE RECEPCAO - Retentar (S/N)?"}}) {
    SCOPED_TRACE(window);
    Operator op = typed_reading(5 * kSec);
    EXPECT_EQ(op.key_due(), pc::kNever);
    op.look(screen_with(window, 1, 13), 1 * kSec);
    EXPECT_EQ(op.key_due(), 5 * kSec) << "the silence counts from the last key typed";
    EXPECT_EQ(op.key(5 * kSec - 1), "");
    EXPECT_EQ(op.key(5 * kSec), " ");
    EXPECT_EQ(op.key_due(), pc::kNever) << "one key";
    EXPECT_EQ(op.answer(screen_with(prompt, 1, 14), 5 * kSec), "N");
    EXPECT_EQ(op.take_lines(), std::vector<std::string>{std::string(prompt) + " N (5 s without an answer: given up)"});
    EXPECT_EQ(op.exit_status(3), 3);
  }
}

// --- standard error -----------------------------------------------------------------

TEST(ErrorReport, EveryTenSecondsOnAPipe) {
  std::string out;
  // The flag says whether the output is a terminal; false gives whole lines.
  host::ErrorReport report([&out](std::string_view t) { out += t; }, false);
  Operator::Progress p{100, 0, 0};
  report.progress(p, 0);
  p.bytes = 9'600;
  // One microsecond short of ten seconds since the first line, so nothing is written; the next
  // call is exactly on it. The rate is the average from the start: 9600 bytes in 10 s is 960. At
  // time 0 there is no rate, hence the dash.
  report.progress(p, 9'999'999);
  report.progress(p, 10'000'000);
  report.line("the end");
  EXPECT_EQ(out,
            "leitmemf: receiving: 100 bytes, - bytes/s, 0.0 s\n"
            "leitmemf: receiving: 9600 bytes, 960 bytes/s, 10.0 s\n"
            "leitmemf: the end\n");
}

TEST(ErrorReport, InPlaceOnATerminal) {
  std::string out;
  host::ErrorReport report([&out](std::string_view t) { out += t; }, true);
  Operator::Progress p{10'000, 0, 0};
  report.progress(p, 10 * kSec);
  p.bytes = 10'100;
  report.progress(p, 10 * kSec + 100'000);  // too soon: not drawn
  report.progress(p, 11 * kSec);
  report.progress(p, 11'500'000);  // too soon: not drawn
  report.progress(p, 12 * kSec);      // nothing new: not drawn again
  p.bytes = 10'200;
  report.progress(p, 12 * kSec, true);  // the last: ends the line
  report.line("the end");
  EXPECT_EQ(out,
            "\rleitmemf: receiving: 10000 bytes, 1000 bytes/s, 10.0 s"
            "\rleitmemf: receiving: 10100 bytes, 918 bytes/s, 11.0 s "
            "\rleitmemf: receiving: 10200 bytes, 850 bytes/s, 12.0 s\n"
            "leitmemf: the end\n");
}

// What the first line says COM1 is.
TEST(Unattended, ThePortAsTheOptionsMakeIt) {
  const struct {
    std::vector<std::string> args;
    std::string default_device;
    std::string text;
  } cases[] = {
      {{}, "/test/com1-default", "/test/com1-default (where present)"},
      {{}, "", "none"},
      {{"--no-default-ports"}, "/test/com1-default", "none"},
      {{"--com1", "/dev/pts/4"}, "/test/com1-default", "/dev/pts/4"},
      {{"--com1", "none"}, "/test/com1-default", "none"},
      {{"--printer"}, "/test/com1-default", "the built-in printer"},
  };
  for (const auto& c : cases) {
    const host::ParsedOptions parsed = host::parse_options(c.args);
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(host::port_text(parsed.options, 0, c.default_device), c.text)
        << (c.args.empty() ? std::string("no options") : c.args.front());
  }
}

// What --output names is looked at before the printer is asked, by the
// Linux half's rule, and told with its reason: a plain file (of one name or
// more: the name takes the new file, the other names keep theirs), or none
// yet, is taken.
TEST(Unattended, AnOutputThatIsNoPlainFileOfItsOwnIsRefusedAtOnce) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("leitmemf-output-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "folder");
  std::ofstream(dir / "plain.txt") << "an earlier reading";
  std::ofstream(dir / "backup.txt") << "kept";
  fs::create_hard_link(dir / "backup.txt", dir / "hard.txt");
  fs::create_symlink(dir / "plain.txt", dir / "link.txt");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const struct {
    const char* name;
    const char* refusal;  // after the path and ": "
  } cases[] = {
      {"none.txt", nullptr},
      {"plain.txt", nullptr},
      {"hard.txt", nullptr},
      {"link.txt", "is a symbolic link: refused"},
      {"folder", "is a folder: refused"},
      {"fifo", "is not a plain file (a FIFO, a device or a socket): refused"},
      {"missing/none.txt", "its folder does not exist: refused"},
  };
  for (const auto& c : cases) {
    const std::string path = (dir / c.name).string();
    const int why = files::refusal(path.c_str());
    EXPECT_EQ(why == 0 ? "" : host::file_refusal(path, why), c.refusal ? path + ": " + c.refusal : "") << c.name;
  }
  fs::remove_all(dir);
}

TEST(Unattended, TheFileByItsNameAndAnEditorNeverRun) {
  std::vector<std::string> made;
  std::string err;
  const host::ParsedOptions parsed =
      host::parse_options({"--printer", "--read", "counters", "0001", "0002", "--output", "out/r.txt"});
  host::Unattended u(parsed.options, host::port_text(parsed.options, 0, "dev0"),
                     {[&made](const char* name) -> std::FILE* {
                        made.emplace_back(name);
                        return nullptr;
                      },
                      [&err](std::string_view t) { err += t; }, false, nullptr,
                      // The file found replaced since it was made.
                      [&made](const char* name, std::string& kept, int&) {
                        made.emplace_back(name);
                        kept = "out/r-AbCd1234.txt";
                        return false;
                      }});
  EXPECT_EQ(u.create_file("leitmemf.txt"), nullptr);
  std::string kept;
  int error = 0;
  EXPECT_FALSE(u.check_file("leitmemf.txt", kept, error));
  EXPECT_EQ(kept, "out/r-AbCd1234.txt");
  EXPECT_EQ(made, (std::vector<std::string>{"out/r.txt", "out/r.txt"}));
  EXPECT_TRUE(u.start_child("edit leitmemf.txt"));
  EXPECT_EQ(u.finish_child(), 0);
  std::string last = "leitmemf: leitmemf.txt is incomplete: it holds 12 bytes";
  EXPECT_EQ(u.leaving(3, last), 3);
  EXPECT_EQ(last, "");
  EXPECT_EQ(err,
            "leitmemf: COM1: the built-in printer\n"
            "leitmemf: out/r.txt was replaced by someone else after the reading was written: the reading is kept in "
            "out/r-AbCd1234.txt\n"
            "leitmemf: out/r.txt is incomplete: it holds 12 bytes\n");
}

}  // namespace
