// The master 8259 interrupt controller as the PC programs it: edge-triggered,
// fixed priority (IRQ 0 highest), mask register at port 0x21, non-specific
// end of interrupt (0x20 written to port 0x20), IRQ n on vector n + 8.
#pragma once

#include <cstdint>
#include <optional>

namespace pc {

class Pic {
 public:
  static constexpr unsigned kCommandPort = 0x20;
  static constexpr unsigned kDataPort = 0x21;
  static constexpr int kVectorBase = 8;

  std::uint8_t read(unsigned port) const;
  void write(unsigned port, std::uint8_t value);

  // The level of an IRQ input; a rising edge requests the interrupt.
  void set_line(int irq, bool level);
  // The IRQ the processor would take now: requested, unmasked, and of higher
  // priority than any in service.
  std::optional<int> pending() const {
    if (!(irr_ & ~imr_)) return std::nullopt;  // the common case: nothing asked
    return pending_slow();
  }
  // The processor takes `irq`: request to in-service.
  void acknowledge(int irq);

  std::uint8_t mask() const { return imr_; }
  std::uint8_t requested() const { return irr_; }
  std::uint8_t in_service() const { return isr_; }

 private:
  std::optional<int> pending_slow() const;
  // The BIOS leaves the timer and the keyboard unmasked and the rest masked.
  std::uint8_t imr_ = 0xB8;
  std::uint8_t irr_ = 0;
  std::uint8_t isr_ = 0;
  std::uint8_t levels_ = 0;
};

}  // namespace pc
