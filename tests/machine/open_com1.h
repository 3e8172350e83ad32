// COM1 opened on a machine the way the program opens it: `handler` on
// vector 0x0C, 9600 8N1 through the BIOS, FIFO on at 14, DTR, RTS and OUT2
// up, IRQ 4 unmasked, the receive interrupt on.
#pragma once

#include "platform/machine/machine.h"

namespace pc_test {

inline void open_com1(pc::Machine& m, isr_t handler) {
  m.set_vector(0x0C, handler);
  m.bioscom(0, 0xE3, 0);
  m.out(0x3FA, 0xC7);
  m.out(0x3FC, 0x0B);
  m.out(0x21, m.in(0x21) & ~0x10);
  m.out(0x3F9, 0x01);
}

}  // namespace pc_test
