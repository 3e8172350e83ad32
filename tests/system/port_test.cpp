// The port table: opening, closing and switching ports, the modem control
// bits, and a port the BIOS does not list.
#include <cstdio>
#include <string>

#include "main.h"
#include "pc.h"
#include "saida.h"
#include "serial.h"
#include "system_test.h"

namespace systest {
namespace {

std::string hex2(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02X", v);
  return b;
}

std::string vec(int n) {
  isr_t v = pc::machine().vector(n);
  if (v == &serialcomm_int) return "ours";
  if (v == pc::Machine::startup_handler(n)) return "startup";
  return "other";
}

// One port as the program left it: its registers, and the line settings.
std::string port(int com) {
  pc::Uart& u = pc::machine().uart(com);
  pc::LineSettings ls = u.settings();
  return "MCR " + hex2(u.mcr()) + " IER " + hex2(u.ier()) + " FCR " +
         (u.last_fcr() ? hex2(*u.last_fcr()) : std::string("--")) + " " + std::to_string(ls.baud) + " " +
         std::to_string(ls.data_bits) + ls.parity + std::to_string(ls.stop_bits);
}

std::string machine_state() {
  return "mask " + hex2(pc::machine().pic().mask()) + " 0B " + vec(0x0B) + " 0C " + vec(0x0C) + " com " +
         std::to_string(which_com);
}

std::string steps;

TEST(Ports, InitComOpensComOne) {
  Scenario s;
  // Bits of the mask other than IRQ 4 keep what they were.
  s.setup = [](pc::Machine& m) { m.pic().write(0x21, 0x5A); };
  s.program = [] {
    init_com();
    return 0;
  };
  s.report = [](pc::Machine&) {
    return port(0) + " | " + machine_state() + " | " + std::to_string(com_info[2].ADDR_PORT) + " " +
           std::to_string(com_info[1].IRQ) + " " + std::to_string(com_info[1].MASK_IRQ);
  };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.report, "MCR 0B IER 01 FCR C7 9600 8N1 | mask 4A 0B startup 0C ours com 0 | 1000 3 8");
}

TEST(Ports, SetComOneMovesToComTwo) {
  Scenario s;
  s.program = [] {
    init_com();
    set_com(1);
    return 0;
  };
  s.report = [](pc::Machine&) { return port(0) + " | " + port(1) + " | " + machine_state(); };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  // COM1 is closed (DTR and RTS as they were, OUT2 off), COM2 open on IRQ 3.
  EXPECT_EQ(r.report, "MCR 03 IER 00 FCR C7 9600 8N1 | MCR 0B IER 01 FCR C7 9600 8N1 | mask B0 0B ours 0C startup com 1");
}

// COM1 and COM3 share vector 0x0C: leaving from COM3 still puts back the
// handler found at start-up.
TEST(Ports, ComOneThenComThreeThenExit) {
  Scenario s;
  s.program = []() -> int {
    init_com();
    set_com(2);
    steps = port(2) + " | " + machine_state();
    sai();
  };
  s.report = [](pc::Machine&) { return steps + " || " + port(2) + " | " + machine_state(); };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.report,
            "MCR 0B IER 01 FCR C7 9600 8N1 | mask A8 0B startup 0C ours com 2 || "
            "MCR 03 IER 00 FCR C7 9600 8N1 | mask B8 0B startup 0C startup com 2");
}

TEST(Ports, SetComFourLeavesThroughTheExit) {
  Scenario s;
  s.program = [] {
    init_com();
    set_com(4);
    steps = "returned";
    return 1;
  };
  s.report = [](pc::Machine&) { return steps + port(0) + " | " + port(1) + " | " + machine_state(); };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.report, "MCR 03 IER 00 FCR C7 9600 8N1 | MCR 00 IER 00 FCR -- 9600 8N1 | mask B8 0B startup 0C startup com 0");
}

// COM1 and COM3 share IRQ 4: a UART left with OUT2 on drives the line low
// while idle, so the port opened after it would never interrupt. Closing
// COM1 takes it off the line, and COM3 receives.
TEST(Ports, ComThreeReceivesAfterComOneWasClosed) {
  auto lines = std::make_shared<Lines>();
  Scenario s;
  s.setup = [lines](pc::Machine& m) {
    lines->attach(m, 0, std::make_unique<ScriptedPeer>());
    lines->attach(m, 2, std::make_unique<ScriptedPeer>()).send_at(100 * kMs, {0x41, 0x42, 0x43});
  };
  s.program = [] {
    init_com();
    set_com(2);
    steps.clear();
    while (steps.size() < 3 && pc::machine().now() < 2 * kSec) {
      if (tem_dado)
        steps.push_back(static_cast<char>(getd()));
      else
        delay(1);
    }
    return 0;
  };
  s.report = [](pc::Machine&) { return steps + " | " + port(0); };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.report, "ABC | MCR 03 IER 00 FCR C7 9600 8N1");
}

// --- the modem control bits ----------------------------------------------------------

struct BitCase {
  const char* op;
  void (*fn)(std::uint16_t);
  std::uint16_t arg;
  std::uint8_t before, after;
};

class ModemControl : public ::testing::TestWithParam<BitCase> {};

// One bit changes, the others keep what the read gave, and the interrupt
// flag is left as it was found, on or off.
TEST_P(ModemControl, ChangesOneBitAndLeavesTheFlag) {
  const BitCase c = GetParam();
  Scenario s;
  s.program = [c] {
    init_com();
    for (bool off : {false, true}) {
      outportb(0x3FC, c.before);
      if (off) disable();
      c.fn(c.arg);
      steps += hex2(pc::machine().uart(0).mcr()) + (pc::machine().interrupts_enabled() ? " on " : " off ");
      enable();
    }
    return 0;
  };
  s.report = [](pc::Machine&) { return steps; };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.report, hex2(c.after) + " on " + hex2(c.after) + " off ");
}

INSTANTIATE_TEST_SUITE_P(Bits, ModemControl,
                         ::testing::Values(BitCase{"RTS1", RTS, 1, 0x0A, 0x0B}, BitCase{"RTS0", RTS, 0, 0x0B, 0x0A},
                                           BitCase{"RTS2", RTS, 2, 0x0A, 0x0B}, BitCase{"DTR0", DTR, 0, 0x0B, 0x09},
                                           BitCase{"DTR1", DTR, 1, 0x09, 0x0B}, BitCase{"OUT20", OUT2, 0, 0x0B, 0x03},
                                           BitCase{"OUT21", OUT2, 1, 0x03, 0x0B}),
                         [](const auto& tc) { return std::string(tc.param.op); });

// The handler drops the flow-control bit when one byte takes the ring above
// 39950. Whatever moment that byte's interrupt comes while the main program
// sets another bit of the same register, the drop is never undone.
TEST(ModemControl, TheHandlersDropIsNeverLost) {
  for (Micros offset = 0; offset < 12; ++offset) {
    auto lines = std::make_shared<Lines>();
    const Micros when = 50 * kMs + offset;
    Scenario s;
    s.setup = [lines, when](pc::Machine& m) {
      lines->attach(m, 0, std::make_unique<ScriptedPeer>()).send_at(when, {0x41});
    };
    s.program = [] {
      init_com();
      ptr_ins = 39950;
      ptr_ret = 0;
      tem_dado = 1;
      while (pc::machine().now() < 70 * kMs) DTR(1);
      return 0;
    };
    s.report = [](pc::Machine&) {
      return hex2(pc::machine().uart(0).mcr()) + " ins " + std::to_string(ptr_ins);
    };
    Result r = emulated::run(s);
    ASSERT_TRUE(ran(r));
    EXPECT_EQ(r.report, "0A ins 39951") << "byte at " << when << " us";
  }
}

// --- a port the BIOS does not list ---------------------------------------------------

// COM3 absent: its base address is 0 and nothing goes to address 0, so it
// shows no modem lines and the detection fails at once, naming COM3, without
// trying to send (seven BIOS time-outs would take seven seconds).
TEST(Ports, AnAbsentPortFailsTheDetectionAtOnce) {
  auto lines = std::make_shared<Lines>();
  Scenario s;
  s.setup = [lines](pc::Machine& m) {
    answering_peer(m, *lines);
    m.attach(2, std::make_unique<wire::NullLine>(), 0);
  };
  s.keys.keys("03").key(27);
  s.report = [lines](pc::Machine&) {
    return hex(values(lines->line[0]->sent())) + " | " + std::to_string(com_info[2].ADDR_PORT) + " " +
           std::to_string(MSR()) + " " + port(2);
  };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.text(11, 6, 48), "  Nao foi possivel detetar a impressora em COM3 ");
  EXPECT_LT(r.time, 1 * kSec);
  EXPECT_EQ(r.report, hex(kStatusRequest) + " | 0 0 MCR 00 IER 00 FCR -- 9600 8N1");
}

}  // namespace
}  // namespace systest
