// The fault table, on the emulated PC: every way the printer model can
// misbehave, each through one whole reading of the whole program (start-up
// and detection, "1", a date range, the status report, the capture, then the
// editor or the time-out prompt answered "N"). Each run starts with an
// earlier reading in leitmemf.txt.
//
// What every row must hold:
// - the run ends by itself (the program exits; it never hangs or dies), with
//   every key of the script typed and exit code 0;
// - the printer's whole answer to the reading command reached the PC, and
//   the capture file is exactly what that answer gives: the bytes after the
//   reply byte and the two status bytes up to the first 0x03, then 0x1A
//   when the reading ended; with no 0x03 the editor does not run and the
//   file holds what came;
// - a capture starts after an ACK, whatever its status bytes say: with no
//   answer at all, a command that could not be sent, a NAK or another first
//   byte, the earlier reading stays as it was and the capture's window
//   never shows; after an ACK the earlier reading is replaced only when a
//   byte of the new one came;
// - a byte is dropped only where the row says so, and then the operator is
//   told how many, and the file is the answer with bytes left out, never
//   reordered;
// - what the row says the operator must see did show on the screen.
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fault_run.h"

namespace faults {
namespace {

enum class Ending {
  editor,           // the reading ended with its 0x03 and the editor ran
  prompt_capture,   // the capture waited in vain; "N" at the receive prompt
  prompt_reply,     // no reply to the command at all; "N" at the receive prompt
  prompt_transmit,  // the command could not be sent; "N" at the transmit prompt
  refused,          // the reply was no ACK: back to the menu, ESC
  prompt_nothing,   // ACK, then not one byte of the reading; "N" at the receive prompt
  stopped,          // the operator stopped the capture with a key; "N" at the prompt
};

struct Seen {
  std::string text;
  std::size_t times = 1;  // at least; 0: never
};

struct Row {
  const char* name;
  printer::Faults faults;
  emulated::KeyScript keys;
  Ending ending;
  std::vector<Seen> seen;
  std::optional<std::uint64_t> size;
  bool lost = false;  // the ring overflows and bytes are dropped
  std::uint64_t kept_more_than = 0;  // stopped: the file holds more than this
  std::function<void(WatchedPrinter&)> arrange;

  Row(const char* n, printer::Faults f, emulated::KeyScript k, Ending e, std::vector<Seen> s = {})
      : name(n), faults(std::move(f)), keys(std::move(k)), ending(e), seen(std::move(s)) {}
  Row& sized(std::uint64_t n) {
    size = n;
    return *this;
  }
  Row& losing() {
    lost = true;
    return *this;
  }
  Row& keeping_more_than(std::uint64_t n) {
    kept_more_than = n;
    return *this;
  }
  Row& arranged(std::function<void(WatchedPrinter&)> a) {
    arrange = std::move(a);
    return *this;
  }
};

const std::string kCommand = std::string("\x1B\x08", 2) + "010395310395R";
const std::string kNotFound = "Nao foi possivel detetar a impressora em COM1";
const std::string kKeptSending = "A linha nao parou de enviar dados";
const std::string kWaiting = "Aguardando recepcao!";
const std::string kPrompt = "TIMEOUT DE RECEPCAO - Retentar (S/N)?";
const std::string kTransmitPrompt = "TIMEOUT DE TRANSMISSAO - Retentar (S/N)?";
const std::string kReceiving = "Recebendo Leitura da Memoria Fiscal";
const std::string kCommError = "Erro de Comunicacao";
// What leitmemf.txt holds when the run starts.
const std::string kEarlier = "a leitura anterior\r\n\x1A";

// Keys in groups; each key of a group is typed once the program waits for
// one, after the group's delay.
emulated::KeyScript typed(std::initializer_list<std::pair<std::string, Micros>> groups) {
  emulated::KeyScript k;
  for (const auto& [keys, after] : groups) k.keys(keys, after);
  return k;
}

// Menu "1", the date range 01/03/95 to 31/03/95.
const std::pair<std::string, Micros> kReading = {"1D010395310395", kHuman};
// The status report's key.
const std::pair<std::string, Micros> kStatusKey = {" ", kHuman};
// ESC at the main menu after the editor.
const std::pair<std::string, Micros> kLeave = {"\x1B", kHuman};
// "2" in the detection's failure window: go on without the printer.
const std::pair<std::string, Micros> kGoOn = {"2", kHuman};

printer::Faults with(void (*change)(printer::Faults&)) {
  printer::Faults f;
  change(f);
  return f;
}

std::vector<Row> rows() {
  std::vector<Row> r;
  r.push_back(Row("Healthy", {}, typed({kReading, kStatusKey, kLeave}), Ending::editor));

  // No answer: the detection fails, and the reading command waits for its
  // reply through the waiting window; "S" waits another 30 s, "N" ends.
  r.push_back(Row("Silent", with([](auto& f) { f.silent = true; }), typed({kGoOn, kReading, {"SN", kHuman}}),
                  Ending::prompt_reply, {{kNotFound}, {kWaiting, 2}, {kPrompt, 2}}));

  // A NAK or a wrong reply byte is shown, and after its key the menu is back:
  // nothing is captured and the earlier reading stays.
  r.push_back(Row("Nak", with([](auto& f) { f.nak = true; }), typed({kGoOn, kReading, kStatusKey, kLeave}),
                  Ending::refused, {{kNotFound}, {"NAK"}}));
  r.push_back(Row("WrongFirstByte", with([](auto& f) { f.first_byte = 0x41; }),
                  typed({kGoOn, kReading, kStatusKey, kLeave}), Ending::refused, {{kNotFound}, {kCommError}}));
  // An end byte in place of the reply byte is a wrong reply byte, not the
  // end of a reading.
  r.push_back(Row("EndByteAsFirstByte", with([](auto& f) { f.first_byte = 0x03; }),
                  typed({kGoOn, kReading, kStatusKey, kLeave}), Ending::refused, {{kCommError}}));

  // Missing status bytes: the program takes data bytes for them ("LE" of
  // "LEITURA"), which read as a command not executed; it was acknowledged,
  // so the rest of the reading is captured.
  r.push_back(Row("NoStatusBytes", with([](auto& f) { f.status_bytes = 0; }),
                  typed({kGoOn, kReading, kStatusKey, kLeave}), Ending::editor,
                  {{kNotFound}, {"ACK 4C 45"}, {"Comando N\xC6o Executado"}}));
  r.push_back(Row("OneStatusByte", with([](auto& f) { f.status_bytes = 1; }),
                  typed({kGoOn, kReading, kStatusKey, kLeave}), Ending::editor, {{kNotFound}, {"ACK 00 4C"}}));

  // Too slow for the detection; the late reply to it comes while the
  // operator reads the failure window and is thrown away by the main loop.
  // The reading itself waits as long as it takes.
  r.push_back(Row("ReplyDelay150ms", with([](auto& f) { f.reply_delay = 150 * kMs; }),
                  typed({kGoOn, kReading, kStatusKey, kLeave}), Ending::editor, {{kNotFound}}));
  r.push_back(Row("ReplyDelay5s", with([](auto& f) { f.reply_delay = 5 * kSec; }),
                  typed({{"2", 6 * kSec}, kReading, kStatusKey, kLeave}), Ending::editor,
                  {{kNotFound}, {kWaiting}}));
  // Longer than the 30 s time-out: the prompt comes first, "S" waits on.
  r.push_back(Row("ReplyDelay40s", with([](auto& f) { f.reply_delay = 40 * kSec; }),
                  typed({{"2", 41 * kSec}, kReading, {"S", kHuman}, kStatusKey, kLeave}), Ending::editor,
                  {{kNotFound}, {kPrompt}}));

  // Status bytes say what the printer says, and after ACK the reading
  // follows whatever they say: several bits are states of the printer (a
  // full fiscal memory, 0x40 of the second byte), not refusals.
  r.push_back(Row("PaperOutNotExecuted", with([](auto& f) {
                    f.status1 = 0xC0;
                    f.status2 = 0x01;
                  }),
                  typed({kReading, kStatusKey, kLeave}), Ending::editor,
                  {{"ACK C0 01"}, {"Fim de Papel"}, {"Pouco Papel"}, {"Comando N\xC6o Executado"}}));
  r.push_back(Row("FiscalMemoryFull", with([](auto& f) { f.status2 = 0x40; }), typed({kReading, kStatusKey, kLeave}),
                  Ending::editor, {{"ACK 00 40"}, {"Memoria Fiscal Lotada"}}));
  r.push_back(Row("RateNotProgrammed", with([](auto& f) { f.status2 = 0x10; }), typed({kReading, kStatusKey, kLeave}),
                  Ending::editor, {{"ACK 00 10"}, {"Aliquota Nao Programada"}}));
  r.push_back(Row("TaxIdNotProgrammed", with([](auto& f) { f.status2 = 0x02; }),
                  typed({kReading, kStatusKey, kLeave}), Ending::editor,
                  {{"ACK 00 02"}, {"CGC/IE Nao Programados"}}));
  // ACK and its status, then silence: "N" at the prompt leaves the earlier
  // reading as it was, and says that nothing came.
  r.push_back(Row("AckThenSilence", with([](auto& f) { f.truncate = true; }), typed({kReading, kStatusKey, {"N", kHuman}}),
                  Ending::prompt_nothing, {{kWaiting}, {kPrompt}})
                  .sized(0));
  // A first status byte of 0x03 is status, not the end of the reading.
  r.push_back(Row("StatusByteIsAnEndByte", with([](auto& f) { f.status1 = 0x03; }),
                  typed({kReading, kStatusKey, kLeave}), Ending::editor, {{"ACK 03 00"}}));

  // Noise as the line comes up goes with the detection's first emptying of
  // the line; end bytes and ACKs in it change nothing.
  r.push_back(Row("NoiseAtLineUp", with([](auto& f) { f.noise = {0x03, 0x06, 0x15, 0x41, 0x00, 0x1A}; }),
                  typed({kReading, kStatusKey, kLeave}), Ending::editor));
  // Noise that comes while the main menu waits for its key is thrown away
  // before the command goes: the reply is the printer's own, and none of
  // the noise reaches the file.
  r.push_back(Row("NoiseWhileTheMenuWaits", {},
                  typed({{"1", 4 * kSec}, {"D010395310395", kHuman}, kStatusKey, kLeave}), Ending::editor,
                  {{"ACK 00 00"}})
                  .arranged([](WatchedPrinter& p) { p.unasked_at(2 * kSec, "XY\x06"); }));
  // A printer still sending the rest of a reading when the program starts
  // (an earlier run was ended in its middle): the detection gives up on the
  // line after about 3 s and says that it kept sending; "1" (Retenta) lets
  // it finish, finds the printer, and the reading is the printer's own.
  r.push_back(Row("StillSendingAtStart", {}, typed({{"1", kHuman}, kReading, kStatusKey, kLeave}), Ending::editor,
                  {{kNotFound, 1}, {kKeptSending, 1}, {kCommError, 0}})
                  .arranged([](WatchedPrinter& p) { p.unasked_at(0, std::string(6000, 'r')); }));
  // A silent printer and another device on the line that sends a byte every
  // 50 ms without end: every emptying of the line gives up after a few
  // seconds, so the detection fails by itself and says so, the menu answers
  // its keys and the reading is refused as a communication error.
  r.push_back(Row("ChatterEvery50ms", with([](auto& f) { f.silent = true; }),
                  typed({kGoOn, kReading, kStatusKey, kLeave}), Ending::refused,
                  {{kNotFound}, {kKeptSending}, {kCommError}})
                  .arranged([](WatchedPrinter& p) { p.unasked_at(0, "  0.000kg\r\n", 50 * kMs); }));

  // A printer that ignores flow control while the status report stays open
  // for a minute: the ring fills and what comes after is dropped; the
  // operator is told how many before the editor opens what there is.
  r.push_back(Row("IgnoresFlowControlStatusLeftOpen", with([](auto& f) { f.ignore_flow_control = true; }),
                  typed({kReading, {" ", 60 * kSec}, {"k", kHuman}, kLeave}), Ending::editor,
                  {{"bytes perdidos na recepcao"}, {"O arquivo leitmemf.txt esta incompleto."}})
                  .sized(100'000)
                  .losing());
  // The same printer with the report dismissed at once: the capture keeps
  // up, nothing is lost.
  r.push_back(Row("IgnoresFlowControlStatusDismissed", with([](auto& f) { f.ignore_flow_control = true; }),
                  typed({kReading, kStatusKey, kLeave}), Ending::editor)
                  .sized(100'000));
  // A printer slow to react to flow control: 100 bytes after DSR drops, more
  // than the ring keeps free.
  r.push_back(Row("LateOnFlowControl", with([](auto& f) { f.flow_lag = 100; }),
                  typed({kReading, {" ", 60 * kSec}, {"k", kHuman}, kLeave}), Ending::editor,
                  {{"bytes perdidos na recepcao"}})
                  .sized(100'000)
                  .losing());

  // No end byte: the capture waits, the prompt comes, "N" ends; the file
  // keeps what came, without the end-of-file mark.
  r.push_back(Row("Truncated", with([](auto& f) { f.truncate = true; }),
                  typed({kReading, kStatusKey, {"N", kHuman}}), Ending::prompt_capture, {{kWaiting}, {kPrompt}}));
  r.push_back(Row("TruncatedRetriedThenGivenUp", with([](auto& f) { f.truncate = true; }),
                  typed({kReading, kStatusKey, {"SN", kHuman}}), Ending::prompt_capture,
                  {{kWaiting, 2}, {kPrompt, 2}}));

  // A key in the middle of a long reading brings the receive prompt at
  // once. "S" after a minute goes on: the ring took what came meanwhile and
  // flow control held the rest, nothing lost; a second key, an extended
  // one, and "N" end the program with the file holding what came.
  {
    emulated::KeyScript k = typed({kReading, kStatusKey});
    k.at(20 * kSec, 'x').key('S', 60 * kSec).at(120 * kSec, std::string("\0\x2D", 2)).key('N', kHuman);
    r.push_back(Row("StoppedByAKey", {}, k, Ending::stopped, {{kPrompt, 2}}).sized(200'000).keeping_more_than(60'000));
  }

  // A pause in the middle of the stream: the waiting window shows and goes.
  r.push_back(Row("Stall2s", with([](auto& f) {
                    f.stall_after = 500;
                    f.stall_for = 2 * kSec;
                  }),
                  typed({kReading, kStatusKey, kLeave}), Ending::editor, {{kWaiting}}));
  // A pause longer than the time-out: "S" at the prompt, the rest comes.
  r.push_back(Row("Stall45s", with([](auto& f) {
                    f.stall_after = 500;
                    f.stall_for = 45 * kSec;
                  }),
                  typed({kReading, kStatusKey, {"S", kHuman}, kLeave}), Ending::editor, {{kWaiting}, {kPrompt}}));

  // DCD off: the detection refuses the printer, the operator goes on, and
  // the reading works.
  r.push_back(Row("DcdOff", with([](auto& f) { f.dcd_off = true; }), typed({kGoOn, kReading, kStatusKey, kLeave}),
                  Ending::editor, {{kNotFound}}));
  // CTS or DSR off: the BIOS refuses to send, so the command never goes; the
  // transmit prompt comes, "S" tries again, "N" ends.
  r.push_back(Row("CtsOff", with([](auto& f) { f.cts_off = true; }), typed({kGoOn, kReading, {"SN", kHuman}}),
                  Ending::prompt_transmit, {{kNotFound}, {kTransmitPrompt, 2}}));
  r.push_back(Row("DsrOff", with([](auto& f) { f.dsr_off = true; }), typed({kGoOn, kReading, {"SN", kHuman}}),
                  Ending::prompt_transmit, {{kNotFound}, {kTransmitPrompt, 2}}));
  return r;
}

std::vector<std::string> watched(const Row& row) {
  std::vector<std::string> texts;
  for (const Seen& s : row.seen) texts.push_back(s.text);
  return texts;
}

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class PrinterFault : public ::testing::TestWithParam<Row> {};

TEST_P(PrinterFault, ThroughAWholeReading) {
  const Row& row = GetParam();
  RunSetup setup;
  setup.faults = row.faults;
  setup.size = row.size;
  setup.keys = row.keys;
  setup.watch = watched(row);
  setup.watch.push_back(kReceiving);
  setup.arrange = row.arrange;
  setup.prepare = [](const std::string& dir) {
    if (std::FILE* f = std::fopen((dir + "/" + kFile).c_str(), "wb")) {
      std::fputs(kEarlier.c_str(), f);
      std::fclose(f);
    }
  };
  const Outcome run = faults::run(setup);
  const Result& r = run.result;
  const Record& rec = run.record;

  // It ended by itself.
  ASSERT_FALSE(r.crashed) << r.stall_report;
  ASSERT_TRUE(r.exited) << r.stall_report;
  EXPECT_EQ(r.keys_left, 0u) << screen_text(r);
  // Every exit says what the file holds and has the status of the reading's
  // end: saved whole 0, refused 4, cut short (before its first byte or
  // after, or bytes lost) 3.
  const auto file = r.files.find(kFile);
  const std::size_t size = file == r.files.end() ? 0 : file->second.size();
  switch (row.ending) {
    case Ending::prompt_capture:
    case Ending::stopped:
      EXPECT_EQ(r.exit_code, 3);
      EXPECT_EQ(r.said_at_exit, "leitmemf: leitmemf.txt is incomplete: it holds " + std::to_string(size) + " bytes");
      break;
    case Ending::prompt_nothing:
    case Ending::prompt_reply:
    case Ending::prompt_transmit:
      EXPECT_EQ(r.exit_code, 3);
      EXPECT_EQ(r.said_at_exit, "leitmemf: no reading was received: leitmemf.txt is unchanged");
      break;
    case Ending::refused:
      EXPECT_EQ(r.exit_code, 4);
      EXPECT_EQ(r.said_at_exit, "leitmemf: the printer refused the reading: leitmemf.txt is unchanged");
      break;
    case Ending::editor:
      if (row.lost) {
        EXPECT_EQ(r.exit_code, 3);
        EXPECT_TRUE(r.said_at_exit.starts_with("leitmemf: leitmemf.txt is incomplete: ") &&
                    r.said_at_exit.ends_with(" bytes were lost on the line"))
            << r.said_at_exit;
      } else {
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.said_at_exit, "leitmemf: the reading is in leitmemf.txt (" + std::to_string(size) + " bytes)");
      }
      break;
  }

  // The printer heard status requests, then the reading command once, last;
  // or, when the command could not be sent, status requests at most.
  const std::string status_request(kStatusRequest.begin(), kStatusRequest.end());
  const bool sent = row.ending != Ending::prompt_transmit;
  const bool captured = row.ending == Ending::editor || row.ending == Ending::prompt_capture ||
                        row.ending == Ending::prompt_nothing || row.ending == Ending::stopped;
  for (std::size_t i = 0; i < rec.frames.size(); ++i) {
    if (!sent || i + 1 < rec.frames.size()) {
      EXPECT_EQ(rec.frames[i], status_request) << "frame " << i;
    }
  }
  if (sent) {
    ASSERT_FALSE(rec.frames.empty());
    EXPECT_EQ(rec.frames.back(), kCommand);
  }

  // Everything it sent reached the PC, its answer to the reading last.
  // (Stopped in the middle of a stream, the byte on the wire is not.)
  EXPECT_EQ(rec.delivered.size() + (row.ending == Ending::stopped && rec.printer_sent > rec.delivered.size() ? 1 : 0),
            rec.printer_sent);
  const std::string answer =
      sent ? model_reply(row.faults, row.size, std::vector<std::uint8_t>(kCommand.begin(), kCommand.end())) : "";
  std::string reply;
  if (row.ending == Ending::stopped) {
    // Stopped, the printer had more to send: what came of its answer is
    // where the line's bytes begin to be that answer, and is its start.
    const std::size_t from = rec.delivered.rfind(answer.substr(0, 64));
    ASSERT_NE(from, std::string::npos);
    reply = rec.delivered.substr(from);
    ASSERT_LT(reply.size(), answer.size());
    ASSERT_TRUE(reply == answer.substr(0, reply.size()));
  } else {
    ASSERT_GE(rec.delivered.size(), answer.size());
    reply = rec.delivered.substr(rec.delivered.size() - answer.size());
    ASSERT_TRUE(reply == answer)
        << "the printer's answer: " << hex(answer) << "\nthe last bytes on the line: " << hex(reply);
  }

  // What the operator saw, and whether a capture began.
  ASSERT_EQ(rec.seen.size(), row.seen.size() + 1);
  for (std::size_t i = 0; i < row.seen.size(); ++i) {
    if (row.seen[i].times == 0) {
      EXPECT_EQ(rec.seen[i].size(), 0u) << "\"" << row.seen[i].text << "\" was shown";
      continue;
    }
    EXPECT_GE(rec.seen[i].size(), row.seen[i].times) << "\"" << row.seen[i].text << "\" was shown "
                                                      << rec.seen[i].size() << " time(s)\n"
                                                      << screen_text(r);
  }
  EXPECT_EQ(!rec.seen.back().empty(), captured) << "the capture's window";

  // The capture file and what came after it.
  bool ended = false;
  const std::string expected = capture_of(reply, ended);
  switch (row.ending) {
    case Ending::prompt_reply:
    case Ending::prompt_transmit:
    case Ending::refused:
      ASSERT_NE(file, r.files.end());
      EXPECT_TRUE(file->second == kEarlier) << "no capture may start without an executed command: "
                                            << hex(file->second);
      EXPECT_TRUE(r.shell_commands.empty());
      if (row.ending == Ending::refused) {
        EXPECT_NE(screen_text(r).find("KORVANIX S/A"), std::string::npos) << screen_text(r);
      } else {
        EXPECT_NE(screen_text(r).find(row.ending == Ending::prompt_reply ? kPrompt : kTransmitPrompt),
                  std::string::npos)
            << screen_text(r);
      }
      break;
    case Ending::prompt_nothing:
      ASSERT_EQ(reply.size(), 3u) << "the answer has a reading: the row is wrong";
      ASSERT_NE(file, r.files.end());
      EXPECT_TRUE(file->second == kEarlier) << "the earlier reading went, and nothing came: " << hex(file->second);
      EXPECT_TRUE(r.shell_commands.empty());
      EXPECT_NE(screen_text(r).find(kPrompt), std::string::npos) << screen_text(r);
      break;
    case Ending::stopped: {
      // The file is the reading's start, with nothing left out, and more
      // than came before the first stop: the capture went on after "S".
      ASSERT_NE(file, r.files.end());
      const std::string whole = capture_of(answer, ended);
      EXPECT_GT(file->second.size(), row.kept_more_than);
      EXPECT_TRUE(file->second == whole.substr(0, file->second.size())) << "file: " << hex(file->second);
      EXPECT_GE(expected.size(), file->second.size());
      EXPECT_TRUE(r.shell_commands.empty());
      EXPECT_NE(screen_text(r).find(kPrompt), std::string::npos) << screen_text(r);
      break;
    }
    case Ending::prompt_capture:
      ASSERT_FALSE(ended) << "the answer has an end byte: the row is wrong";
      ASSERT_NE(file, r.files.end());
      EXPECT_TRUE(file->second == expected) << "file: " << hex(file->second) << "\nexpected: " << hex(expected);
      EXPECT_TRUE(r.shell_commands.empty());
      EXPECT_NE(screen_text(r).find(kPrompt), std::string::npos) << screen_text(r);
      EXPECT_NE(screen_text(r).find(kReceiving), std::string::npos) << screen_text(r);
      break;
    case Ending::editor: {
      ASSERT_TRUE(ended) << "the answer has no end byte: the row is wrong";
      ASSERT_NE(file, r.files.end());
      EXPECT_EQ(r.shell_commands, std::vector<std::string>{"edit leitmemf.txt"});
      ASSERT_EQ(rec.editor_screen.size(), 4000u);
      if (!row.lost) {
        EXPECT_TRUE(file->second == expected) << "file: " << hex(file->second) << "\nexpected: " << hex(expected);
        // The count shows every byte taken, the end byte included.
        char count[16];
        std::snprintf(count, sizeof count, "%04zX", expected.size());
        EXPECT_EQ(text_at(rec.editor_screen, 39, 13, 8), std::string(count) + std::string(8 - std::strlen(count), ' '))
            << screen_text(rec.editor_screen);
      }
      // Back at the main menu, and the ring emptied.
      EXPECT_NE(screen_text(r).find("KORVANIX S/A"), std::string::npos) << screen_text(r);
      EXPECT_TRUE(rec.ring_empty);
      break;
    }
  }

  // Dropped bytes: only where the row says, and then told.
  if (!row.lost) {
    EXPECT_EQ(rec.lost, 0u);
  } else {
    ASSERT_NE(file, r.files.end());
    EXPECT_GT(rec.lost, 0u);
    EXPECT_EQ(file->second.size() + rec.lost, expected.size());
    EXPECT_TRUE(ordered_subsequence(file->second, expected));
    // The stream's start is kept whole: it filled the ring.
    EXPECT_EQ(file->second.substr(0, 39'900), expected.substr(0, 39'900));
    EXPECT_EQ(file->second.back(), '\x1A');
    const std::string told = "Atencao: " + std::to_string(rec.lost) + " bytes perdidos na recepcao";
    EXPECT_NE(screen_text(rec.editor_screen).find(told), std::string::npos) << screen_text(rec.editor_screen);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, PrinterFault, ::testing::ValuesIn(rows()),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace faults
