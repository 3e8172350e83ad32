// The PC beneath the program: I/O ports (the UARTs and the 8259 interrupt
// controller), interrupt vectors and the processor's interrupt flag, the BIOS
// serial service and data area, and the DOS services the program uses.
//
// Interrupts: there is one flow of control. A serial interrupt is taken only
// inside a call to this header or to conio.h, when the interrupt flag is set,
// the IRQ is unmasked at the controller, none is in service and the UART
// raises it with OUT2 on. The installed handler then runs, with the flag
// clear, before the call returns; it ends with an end of interrupt.
#pragma once

#include <cstdint>
#include <cstdio>

// A hardware interrupt handler, as installed on a vector.
typedef void (*isr_t)();

// One byte from or to an I/O port.
unsigned char inportb(unsigned port);
void outportb(unsigned port, unsigned char value);

isr_t getvect(int vector);
void setvect(int vector, isr_t handler);

// The processor's interrupt flag.
void disable();
void enable();
// For code that is called both with interrupts on and off and must leave the
// flag as it found it (pushf; cli ... popf): disables interrupts and gives
// the previous state, which restore_interrupts puts back.
unsigned save_and_disable();
void restore_interrupts(unsigned saved);

// A 16-bit word of memory; segment 0x40 is the BIOS data area, whose words at
// offsets 0, 2, 4 and 6 are the base I/O addresses of COM1 to COM4 (0: absent),
// and whose word at 6Ch counts the timer's ticks, 18.2 a second.
unsigned peek(unsigned segment, unsigned offset);

// The BIOS serial service (INT 14h): command 0 initialises the port from the
// parameter byte (bits 7-5 rate, 4-3 parity, 2 stop bits, 1-0 word length),
// command 1 sends one byte, command 2 receives one, command 3 gives the
// status. The result is the line status in the high byte and the modem status
// in the low byte; bit 15 set after command 1 means the byte was not sent.
enum { COM_INIT = 0, COM_SEND = 1, COM_RECEIVE = 2, COM_STATUS = 3 };
unsigned bioscom(int cmd, char abyte, int port);

// Waits the given number of milliseconds; interrupts go on being served.
void delay(unsigned milliseconds);

// DOS: run a command line through the command interpreter and wait for it;
// end the process, closing the open files. dos_system gives the command's
// exit status, or -1 when nothing could be started (no command interpreter,
// or a command it could not find or run), as C's system() does; a command
// that ran and exited non-zero is not -1. The C library owns the names
// system and exit, so the PC's have their own.
int dos_system(const char* command);
[[noreturn]] void dos_exit(int code);
// Ends the process like dos_exit, and tells why in one line (without its
// line end) on the standard error, below the program's last screen.
[[noreturn]] void dos_exit_saying(int code, const char* line);

// DOS: creates a file for binary writing, in place of an existing one. Only
// a new file of the program's own is ever written: a name that is a link, a
// device, a pipe or a directory gives NULL, like a file that cannot be made,
// and nothing behind it is touched; errno says why.
FILE* dos_fcreate(const char* name);
// DOS: whether `name`, made by the last dos_fcreate and closed since, still
// names the file made: 1 when it does (or was not made so). 0 when someone
// put something else in its place: what was written is then kept in a new
// file beside it, whose name goes in `kept` (at most `size` bytes with its
// end), or `kept` is empty and errno says why it could not be kept.
int dos_fcheck(const char* name, char* kept, size_t size);

// The most bytes one capture takes. A stream that has sent this many without
// its end is not a reading (none is that large): the capture ends there,
// cut short. The host sets it; it is the same for the whole run.
uint32_t dos_capture_limit();
// DOS: commits a file (INT 21h, function 68h): what was written to it is
// on the disk itself, not only handed over, once this gives 0; -1 when it
// could not be written out.
int dos_commit(FILE* file);

// The PC's startup owns the process entry: it sets up the machine and then
// calls the program's main, which the program's build renames for that (a
// compile definition of its target alone), as some multimedia libraries do
// with their entry point.
int dos_main();
