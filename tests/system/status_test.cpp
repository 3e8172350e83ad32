// The status report after a command's first reply byte.
#include <cstdio>
#include <string>
#include <vector>

#include "conio.h"
#include "pc.h"
#include "serial.h"
#include "system_test.h"

namespace systest {
namespace {

std::string log_text;

std::string trimmed(std::string t) {
  t.erase(t.find_last_not_of(' ') + 1);
  return t;
}

struct StatusCase {
  std::string name;
  std::uint8_t answ;
  std::vector<std::uint8_t> following;  // what the printer sent after the first byte
  std::string typed_ahead;              // keys already waiting when the report starts
  // Expected: the small status box's two rows, the message window's 11 rows
  // (trimmed; empty for the other windows), and the key returned.
  std::vector<std::string> box;
  std::vector<std::string> messages;
  int cursor_row;  // in the message window, from 1
  char key;
  std::size_t left_in_ring;
};

class StatusReport : public ::testing::TestWithParam<StatusCase> {};

std::vector<std::string> rows(std::vector<std::string> first) {
  first.resize(11);
  return first;
}

TEST_P(StatusReport, ShowsTheReplyAndTakesEveryKey) {
  const StatusCase c = GetParam();
  auto lines = std::make_shared<Lines>();
  Scenario s;
  s.setup = [lines, c](pc::Machine& m) {
    lines->attach(m, 0, std::make_unique<ScriptedPeer>()).send_at(10 * kMs, c.following);
  };
  s.keys.key('k', 300 * kMs);
  s.program = [c] {
    init_com();
    delay(50);
    Answ = c.answ;
    for (char k : c.typed_ahead) pc::machine().keys().push(static_cast<std::uint8_t>(k));
    const std::int8_t key = Status(300);
    log_text = std::string(1, static_cast<char>(key)) + " " + std::to_string(pc::machine().keys().size()) + " " +
               std::to_string(tem_dado ? (ptr_ins + 40000 - ptr_ret) % 40000 : 0) + " " + std::to_string(wherey()) +
               " " + std::to_string(Answ);
    return 0;
  };
  s.report = [](pc::Machine&) { return log_text; };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  // Answ is left as it was: the reading decides from it whether to capture.
  EXPECT_EQ(r.report, std::string(1, c.key) + " 0 " + std::to_string(c.left_in_ring) + " " +
                          std::to_string(c.cursor_row) + " " + std::to_string(c.answ));
  if (c.typed_ahead.empty()) {
    EXPECT_GE(r.time, 300 * kMs);  // it waited for the key
  } else {
    EXPECT_EQ(r.keys_left, 1u);  // it did not
  }
  if (c.answ == 0x06) {
    EXPECT_EQ(r.text(33, 2, 16), "\xDB" + std::string(14, '\xDF') + "\xDB");
    EXPECT_EQ(trimmed(r.text(34, 3, 14)), c.box[0]);
    EXPECT_EQ(trimmed(r.text(34, 4, 14)), c.box[1]);
    EXPECT_EQ(trimmed(r.text(34, 5, 14)), "");
    std::vector<std::string> shown;
    for (int row = 9; row <= 19; ++row) shown.push_back(trimmed(r.text(21, row, 39)));
    EXPECT_EQ(shown, c.messages);
    EXPECT_TRUE(all_attr(r, 20, 8, 60, 21, 0x1F));
  } else if (c.answ == 0x15) {
    EXPECT_EQ(r.text(30, 11, 21), "\xDB" + std::string(19, '\xDF') + "\xDB");
    EXPECT_EQ(r.text(31, 12, 19), "      STATUS       ");
    EXPECT_EQ(r.text(31, 13, 19), std::string(19, ' '));
    EXPECT_EQ(r.text(31, 14, 19), "        NAK        ");
    EXPECT_EQ(r.text(31, 15, 19), std::string(19, ' '));
  } else {
    EXPECT_EQ(r.text(32, 14, 19), "Erro de Comunicacao");
    EXPECT_EQ(r.text(39, 18, 6), "  Ok  ");
  }
}

// One row per bit that has a message: each bit alone (the first byte's error
// bits with the second byte's 0x01, which has no message of its own, so that
// the command reads as not executed), its message in its place.
std::vector<StatusCase> one_bit_each() {
  struct Bit {
    int byte;
    std::uint8_t mask;
    const char* message;
  };
  const Bit bits[] = {
      {1, 0x80, "Fim de Papel"},
      {1, 0x40, "        Pouco Papel"},
      {1, 0x20, "Erro no RTC"},
      {1, 0x10, "Impressora em Erro"},
      {1, 0x08, "Comando Invalido"},
      {1, 0x04, "Comando Inexistente"},
      {1, 0x02, "Cupom Fiscal Aberto"},
      {1, 0x01, "Numero de Parametros Invalido"},
      {2, 0x80, "Tipo do Parametro Invalido"},
      {2, 0x40, "Memoria Fiscal Lotada"},
      {2, 0x20, "Erro na RAM"},
      {2, 0x10, "Aliquota Nao Programada"},
      {2, 0x08, "Capacidade de Aliuqotas Esgotada"},
      {2, 0x04, "Cancelamento Nao Permitido"},
      {2, 0x02, "CGC/IE Nao Programados"},
  };
  std::vector<StatusCase> cases;
  for (const Bit& b : bits) {
    char name[32], box[16];
    std::snprintf(name, sizeof name, "Bit%d_%02X", b.byte, b.mask);
    const bool paper = b.byte == 1 && b.mask >= 0x40;
    const std::uint8_t st1 = b.byte == 1 ? b.mask : 0x00;
    const std::uint8_t st2 = b.byte == 2 ? b.mask : (paper ? 0x00 : 0x01);
    std::snprintf(box, sizeof box, "  ACK %02X %02X", st1, st2);
    const std::vector<std::string> messages =
        paper ? rows({b.message, "        Comando Executado"})
              : rows({"        Comando N\xC6o Executado", "", b.message});
    cases.push_back(StatusCase{name, 0x06, {st1, st2}, "", {"    STATUS", box}, messages,
                               paper ? 3 : 4, 'k', 0});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Bits, StatusReport, ::testing::ValuesIn(one_bit_each()),
                         [](const auto& tc) { return tc.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Replies, StatusReport,
    ::testing::Values(
        StatusCase{"Executed", 0x06, {0x00, 0x00}, "", {"    STATUS", "  ACK 00 00"},
                   rows({"        Comando Executado"}), 2, 'k', 0},
        // The paper bits show for an executed command too.
        StatusCase{"PaperOutAndLow", 0x06, {0xC0, 0x00}, "", {"    STATUS", "  ACK C0 00"},
                   rows({"Fim de Papel", "        Pouco Papel", "        Comando Executado"}), 4, 'k', 0},
        // The first byte's other bits only with a non-zero second byte.
        StatusCase{"ErrorBitWithExecuted", 0x06, {0x04, 0x00}, "", {"    STATUS", "  ACK 04 00"},
                   rows({"        Comando Executado"}), 2, 'k', 0},
        StatusCase{"NotExecutedNoMessage", 0x06, {0x00, 0x01}, "", {"    STATUS", "  ACK 00 01"},
                   rows({"        Comando N\xC6o Executado", ""}), 3, 'k', 0},
        StatusCase{"OneBitEach", 0x06, {0x08, 0x40}, "", {"    STATUS", "  ACK 08 40"},
                   rows({"        Comando N\xC6o Executado", "", "Comando Invalido", "Memoria Fiscal Lotada"}), 5,
                   'k', 0},
        // Seventeen lines in eleven rows: the first seven scroll away.
        StatusCase{"AllBitsScroll", 0x06, {0xFF, 0xFF}, "", {"    STATUS", "  ACK FF FF"},
                   {"Comando Inexistente", "Cupom Fiscal Aberto", "Numero de Parametros Invalido",
                    "Tipo do Parametro Invalido", "Memoria Fiscal Lotada", "Erro na RAM", "Aliquota Nao Programada",
                    "Capacidade de Aliuqotas Esgotada", "Cancelamento Nao Permitido", "CGC/IE Nao Programados", ""},
                   11, 'k', 0},
        // Keys typed while the report was built are all taken; the last is
        // the result.
        StatusCase{"TypedAheadKeysTaken", 0x06, {0x00, 0x00}, "abc", {"    STATUS", "  ACK 00 00"},
                   rows({"        Comando Executado"}), 2, 'c', 0},
        // No status bytes are read after NAK or an unexpected byte: what
        // follows stays for the caller.
        StatusCase{"Nak", 0x15, {0x41, 0x42}, "", {}, {}, 3, 'k', 2},
        StatusCase{"NothingYet", 0x00, {0x41}, "", {}, {}, 7, 'k', 1},
        // The key that closes the box is taken with the rest.
        StatusCase{"OtherFirstByte", 0x41, {}, "xy", {}, {}, 7, 'y', 0}),
    [](const auto& tc) { return tc.param.name; });

}  // namespace
}  // namespace systest
