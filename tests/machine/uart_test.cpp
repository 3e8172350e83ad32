#include "platform/machine/uart.h"

#include <gtest/gtest.h>

#include <random>

#include "fake_line.h"

namespace {

using pc::Uart;

struct UartTest : ::testing::Test {
  void SetUp() override { uart.attach(&line, 0); }
  void feed(int n, std::uint8_t first = 0) {
    for (int i = 0; i < n; ++i) line.incoming.push_back(static_cast<std::uint8_t>(first + i));
  }
  // The UART as the program opens a port: FIFO on with trigger 14, the
  // received-data interrupt on, DTR, RTS and OUT2 set.
  void open() {
    uart.write(Uart::FCR, 0xC7, t);
    uart.write(Uart::MCR, 0x0B, t);
    uart.write(Uart::IER, 0x01, t);
  }
  test::FakeLine line;
  Uart uart;
  pc::Micros t = 0;
};

TEST_F(UartTest, FifoRaisesAtTriggerLevelOnly) {
  open();
  EXPECT_EQ(uart.trigger_level(), 14);
  feed(13);
  uart.service(t);
  EXPECT_EQ(uart.fifo_level(), 13);
  EXPECT_FALSE(uart.irq_line());
  feed(1, 13);
  uart.service(t);
  EXPECT_TRUE(uart.irq_line());
  EXPECT_EQ(uart.read(Uart::IIR, t), 0xC4);
  for (int i = 0; i < 14; ++i) {
    ASSERT_TRUE(uart.read(Uart::LSR, t) & Uart::LSR_DR);
    EXPECT_EQ(uart.read(Uart::RBR, t), i);
  }
  EXPECT_FALSE(uart.read(Uart::LSR, t) & Uart::LSR_DR);
  EXPECT_FALSE(uart.irq_line());
}

TEST_F(UartTest, CharacterTimeoutAfterFourCharacterTimes) {
  open();
  feed(1, 0x06);
  uart.service(t);
  const pc::Micros four = 4 * line.settings.char_time();
  EXPECT_EQ(uart.next_event(t), four);
  uart.service(four - 1);
  EXPECT_FALSE(uart.irq_line());
  uart.service(four);
  EXPECT_TRUE(uart.irq_line());
  EXPECT_EQ(uart.read(Uart::IIR, four), 0xCC);
  EXPECT_EQ(uart.read(Uart::RBR, four), 0x06);
  EXPECT_FALSE(uart.irq_line());
}

TEST_F(UartTest, InterruptReachesTheLineOnlyWithOut2) {
  open();
  uart.write(Uart::MCR, 0x03, t);
  feed(14);
  uart.service(t);
  EXPECT_FALSE(uart.irq_line());
  EXPECT_EQ(uart.read(Uart::IIR, t) & 0x0F, 0x04);  // pending all the same
  uart.write(Uart::MCR, 0x0B, t);
  EXPECT_TRUE(uart.irq_line());
}

TEST_F(UartTest, FullFifoLeavesBytesOnTheLine) {
  open();
  feed(20);
  uart.service(t);
  EXPECT_EQ(uart.fifo_level(), 16);
  EXPECT_EQ(line.incoming.size(), 4u);
  EXPECT_EQ(uart.read(Uart::RBR, t), 0);
  EXPECT_EQ(uart.fifo_level(), 16);  // refilled at once
  for (int i = 1; i < 20; ++i) EXPECT_EQ(uart.read(Uart::RBR, t), i);
}

// On a wire the bytes that find the FIFO full are lost, not held: the
// overrun shows once in LSR (and as a line status interrupt), and what the
// FIFO held comes through intact.
TEST_F(UartTest, OnAWireBytesThatFindTheFifoFullAreLost) {
  line.wire = true;
  uart.attach(&line, t);
  open();
  uart.write(Uart::IER, Uart::IER_RX | Uart::IER_LINE, t);
  feed(20);
  uart.service(t);
  EXPECT_EQ(uart.fifo_level(), 16);
  EXPECT_TRUE(line.incoming.empty());
  EXPECT_EQ(uart.overruns(), 4u);
  EXPECT_TRUE(uart.irq_line());
  EXPECT_EQ(uart.read(Uart::IIR, t), 0xC6);  // line status first
  EXPECT_EQ(uart.read(Uart::LSR, t) & (Uart::LSR_OE | Uart::LSR_DR), Uart::LSR_OE | Uart::LSR_DR);
  EXPECT_FALSE(uart.read(Uart::LSR, t) & Uart::LSR_OE);  // cleared by the read
  EXPECT_EQ(uart.read(Uart::IIR, t), 0xC4);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(uart.read(Uart::RBR, t), i);
  // A byte that comes with room to spare is no overrun.
  feed(1, 0x55);
  uart.service(t);
  EXPECT_FALSE(uart.read(Uart::LSR, t) & Uart::LSR_OE);
  EXPECT_EQ(uart.read(Uart::RBR, t), 0x55);
  EXPECT_EQ(uart.overruns(), 4u);
}

// With the FIFO full, a byte a wire brings is an event (it is lost when it
// comes); a byte a holding line keeps is none until the program reads.
TEST_F(UartTest, AFullFifoWaitsOnlyForAWire) {
  for (bool wire : {false, true}) {
    line.wire = wire;
    uart.attach(&line, t);
    open();
    feed(16);
    uart.service(t);
    feed(1, 16);
    EXPECT_EQ(uart.next_event(t) == t, wire) << (wire ? "wire" : "holding line");
    line.incoming.clear();
  }
}

TEST_F(UartTest, LineSettingsFromDivisorAndLcr) {
  uart.write(Uart::LCR, 0x80, t);
  uart.write(Uart::DLL, 48, t);
  uart.write(Uart::DLM, 0, t);
  uart.write(Uart::LCR, 0x1A, t);  // 7 bits, even parity, 1 stop
  EXPECT_EQ(line.settings.baud, 2400u);
  EXPECT_EQ(line.settings.data_bits, 7u);
  EXPECT_EQ(line.settings.parity, 'E');
  EXPECT_EQ(line.settings.stop_bits, 1u);
  uart.write(Uart::LCR, 0x80, t);
  uart.write(Uart::DLL, 12, t);
  uart.write(Uart::LCR, 0x03, t);
  EXPECT_EQ(line.settings, (pc::LineSettings{9600, 8, 'N', 1}));
  EXPECT_EQ(line.settings.char_time(), 1042u);
}

TEST_F(UartTest, McrBitZeroIsDtrAndBitOneRts) {
  uart.write(Uart::MCR, 0x01, t);
  EXPECT_TRUE(line.dtr);
  EXPECT_FALSE(line.rts);
  uart.write(Uart::MCR, 0x0A, t);
  EXPECT_FALSE(line.dtr);
  EXPECT_TRUE(line.rts);
}

TEST_F(UartTest, ModemStatusWithChangeBits) {
  line.modem = {.cts = true, .dsr = true, .ri = false, .dcd = true};
  uart.service(t);
  EXPECT_EQ(uart.read(Uart::MSR, t), 0xB0 | Uart::MSR_DCTS | Uart::MSR_DDSR | Uart::MSR_DDCD);
  EXPECT_EQ(uart.read(Uart::MSR, t), 0xB0);  // change bits cleared by the read
  line.modem.ri = true;
  uart.service(t);
  EXPECT_EQ(uart.read(Uart::MSR, t), 0xF0);  // the ring rising is no change bit
  line.modem.ri = false;
  uart.service(t);
  EXPECT_EQ(uart.read(Uart::MSR, t), 0xB0 | Uart::MSR_TERI);
}

TEST_F(UartTest, TransmitterWaitsForTheWire) {
  uart.write(Uart::THR, 'A', t);
  EXPECT_TRUE(uart.read(Uart::LSR, t) & Uart::LSR_THRE);  // taken by the wire at once
  uart.write(Uart::THR, 'B', t);
  EXPECT_FALSE(uart.read(Uart::LSR, t) & Uart::LSR_THRE);  // 'A' still on the wire
  EXPECT_EQ(uart.next_event(t), line.settings.char_time());
  uart.service(line.settings.char_time());
  EXPECT_TRUE(uart.read(Uart::LSR, t) & Uart::LSR_THRE);
  EXPECT_EQ(line.sent, (std::vector<std::uint8_t>{'A', 'B'}));
}

}  // namespace

namespace {

using pc::Uart;

// The machine leaves a UART alone until its next event unless an access
// marked its schedule stale; so no access may move that event without
// marking it. The accesses a handler makes on every byte, which change
// nothing, must leave it clear, or every byte costs a full look.
struct UartScheduleTest : UartTest {
  // Whether the access marked the schedule stale, and that an access that
  // did not left the next event where it was.
  bool stale_after(bool is_write, unsigned reg, std::uint8_t value) {
    uart.service(t);
    const pc::Micros before = uart.next_event(t);
    uart.take_schedule_stale();
    if (is_write) uart.write(reg, value, t);
    else uart.read(reg, t);
    const bool stale = uart.take_schedule_stale();
    if (!stale) {
      EXPECT_EQ(uart.next_event(t), before) << (is_write ? "write " : "read ") << reg << " value " << int{value};
    }
    return stale;
  }
};

TEST_F(UartScheduleTest, WhatAHandlerDoesOnEveryByteLeavesTheScheduleAlone) {
  open();
  feed(3);
  uart.service(t);
  struct Access {
    bool is_write;
    unsigned reg;
    std::uint8_t value;
    bool stale;
  };
  const Access accesses[] = {
      {false, Uart::LSR, 0, false},   {false, Uart::IIR, 0, false},    {false, Uart::MSR, 0, false},
      {false, Uart::RBR, 0, true},    {true, Uart::MCR, 0x0B, false},  {true, Uart::MCR, 0x03, true},
      {true, Uart::IER, 0x01, false}, {true, Uart::IER, 0x05, true},   {true, Uart::SCR, 0x55, false},
      {true, Uart::THR, 'A', true},   {true, Uart::FCR, 0xC7, true},   {true, Uart::LCR, 0x03, true},
  };
  for (const Access& a : accesses)
    EXPECT_EQ(stale_after(a.is_write, a.reg, a.value), a.stale) << (a.is_write ? "write " : "read ") << a.reg;
  // With the FIFO empty, reading RBR takes nothing and changes nothing.
  while (uart.read(Uart::LSR, t) & Uart::LSR_DR) uart.read(Uart::RBR, t);
  EXPECT_FALSE(stale_after(false, Uart::RBR, 0));
  // With the divisor latch open, IER is the divisor's high byte.
  uart.write(Uart::LCR, 0x83, t);
  EXPECT_TRUE(stale_after(true, Uart::IER, 0x01));
}

TEST_F(UartScheduleTest, NoAccessMovesTheNextEventUnmarked) {
  std::mt19937 random(11);
  open();
  for (int step = 0; step < 20000; ++step) {
    if (random() % 8 == 0) feed(static_cast<int>(random() % 20));
    if (random() % 4 == 0) t += random() % 3000;
    const auto reg = static_cast<unsigned>(random() % 8);
    const auto value = static_cast<std::uint8_t>(random());
    // Mostly the program's own settings, so that the UART keeps working.
    const std::uint8_t usual[] = {0x0B, 0x01, 0xC7, 0x03, 0x03, 0, 0, 0};
    stale_after(random() % 2 == 0, reg, random() % 4 == 0 ? value : usual[reg]);
    if (HasFailure()) return;
  }
}

}  // namespace
