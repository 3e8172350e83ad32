#include "pic.h"

namespace pc {

std::uint8_t Pic::read(unsigned port) const {
  // Port 0x20 reads the request register, as after the BIOS's OCW3.
  return port == kDataPort ? imr_ : irr_;
}

void Pic::write(unsigned port, std::uint8_t value) {
  if (port == kDataPort) {
    imr_ = value;
    return;
  }
  if ((value & 0xE0) == 0x20) {
    // Non-specific EOI: the highest-priority level in service ends.
    for (int irq = 0; irq < 8; ++irq) {
      if (isr_ & (1u << irq)) {
        isr_ = static_cast<std::uint8_t>(isr_ & ~(1u << irq));
        return;
      }
    }
  } else if ((value & 0xE0) == 0x60) {
    // Specific EOI for the level in the low three bits.
    isr_ = static_cast<std::uint8_t>(isr_ & ~(1u << (value & 7)));
  }
  // Initialisation and the other operation words: the BIOS's setup stands.
}

void Pic::set_line(int irq, bool level) {
  const auto bit = static_cast<std::uint8_t>(1u << irq);
  // Edge-triggered: only a rising edge latches a request.
  if (level && !(levels_ & bit)) irr_ |= bit;
  levels_ = static_cast<std::uint8_t>(level ? (levels_ | bit) : (levels_ & ~bit));
}

std::optional<int> Pic::pending_slow() const {
  for (int irq = 0; irq < 8; ++irq) {
    const auto bit = 1u << irq;
    if (isr_ & bit) return std::nullopt;  // that level or a higher one is in service
    if ((irr_ & bit) && !(imr_ & bit)) return irq;
  }
  return std::nullopt;
}

void Pic::acknowledge(int irq) {
  const auto bit = static_cast<std::uint8_t>(1u << irq);
  irr_ = static_cast<std::uint8_t>(irr_ & ~bit);
  isr_ |= bit;
}

}  // namespace pc
