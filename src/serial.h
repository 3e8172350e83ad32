// SERIAL: the four serial ports and the current one, the receive interrupt
// handler with its ring and flow control, the transmit queue, the command
// frame and the status report.
#pragma once

#include <cstdint>

#include "pc.h"

struct comm_obj {
    uint16_t ADDR_PORT;   // UART base address from the BIOS data area, 0: absent
    uint16_t IRQ;
    uint16_t MASK_IRQ;    // the IRQ's bit in the 8259 mask register
    isr_t oldportlisr;    // what the port's vector held at start-up
};

extern struct comm_obj com_info[4];
extern uint8_t which_com;
extern const uint16_t IRQS[4];

extern uint8_t bufin[40001];
extern uint16_t ptr_ins;
extern uint16_t ptr_ret;
extern uint8_t tem_dado;
extern uint32_t perdidos;
extern uint32_t tomados;
extern uint32_t primeira_perda;
#define SEM_PERDA 0xFFFFFFFFu

extern uint8_t bufout[1025];
extern uint16_t ptr_tx;

extern uint8_t Answ;

void init_com();
void getcomdefaults();
void getcomaddress();
void open_com();
void close_com();
void set_com(uint16_t com);

void RTS(uint16_t c);
void DTR(uint16_t c);
void OUT2(uint16_t c);
uint8_t MSR();

void serialcomm_int();
uint8_t getd();
void vigia_perdas();
uint16_t getdado(uint16_t tout);
void interrompe_rx();
// Called, where set, when a wait for a received byte finds the line quiet
// (before its waiting window opens) and before the receive prompt: what was
// taken so far is written out while the printer pauses.
extern void (*ao_silencio)(void);
void trash_data_rx();
// How a drain of the line ended: the line quiet for 100 ms, a key waiting,
// or about 3 s gone by with the line still sending.
enum { RX_TECLA = 0, RX_QUIETA = 1, RX_SEM_PAUSA = 2 };
uint8_t espera_silencio_rx();

void poebufout(uint8_t dado);
void send();

void Transmite(const char *Protocolo, int8_t op, int16_t len);
int8_t Status(uint16_t tout);
