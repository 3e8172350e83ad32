// SERIAL: port table and line control, receive ring and interrupt handler,
// transmit queue, command frame and status report.
#include "serial.h"

#include <cstdint>
#include <cstring>

#include "conio.h"
#include "pc.h"
#include "saida.h"
#include "screen.h"

struct comm_obj com_info[4];
uint8_t which_com;
// COM1 and COM3 share IRQ 4, COM2 and COM4 IRQ 3.
const uint16_t IRQS[4] = {4, 3, 4, 3};

uint8_t bufin[40001];
uint16_t ptr_ins;
uint16_t ptr_ret;
uint8_t tem_dado;
// Bytes the handler had to drop because the ring held 40000 unread ones.
uint32_t perdidos;
// Bytes taken from the ring since the port was opened; every stored byte is
// taken in order, so this is also a byte's place in what was stored.
uint32_t tomados;
// The place the first byte dropped since it was last reset would have had
// among the stored bytes (SEM_PERDA: none dropped). A reading tells from it
// whether its bytes were lost or only what came after its end.
uint32_t primeira_perda;

uint8_t bufout[1025];
uint16_t ptr_tx;

uint8_t Answ;

// UART registers, as offsets from the port's base address.
enum { RBR = 0, IER = 1, FCR = 2, MCR = 4, LSR = 5, MSR_REG = 6 };

// Every UART access of the driver goes through these two. A port that the
// BIOS does not list has base address 0, and nothing of ours may reach I/O
// address 0: there no access goes out and a read gives 0. So an absent port
// shows no modem lines and no byte waiting, the printer detection fails at
// once and the operator can pick another port.
static uint8_t uart_in(uint16_t reg)
{
    uint16_t base = com_info[which_com].ADDR_PORT;

    if (base == 0)
        return 0;
    return inportb(base + reg);
}

static void uart_out(uint16_t reg, uint8_t value)
{
    uint16_t base = com_info[which_com].ADDR_PORT;

    if (base == 0)
        return;
    outportb(base + reg, value);
}

// ---------------------------------------------------------------------------
// Port table and line control

void init_com()
{
    getcomdefaults();
    close_com();
    open_com();
}

void getcomdefaults()
{
    getcomaddress();
    which_com = 0;
}

// Read once, before our handler is ever installed: closing a port always puts
// back what DOS had on that vector, even after switching between two ports
// that share it.
void getcomaddress()
{
    uint16_t i;

    for (i = 0; i < 4; i++) {
        com_info[i].ADDR_PORT = (uint16_t)peek(0x40, 2 * i);
        com_info[i].oldportlisr = getvect(IRQS[i] + 8);
        com_info[i].IRQ = IRQS[i];
        com_info[i].MASK_IRQ = (uint16_t)(1 << IRQS[i]);
    }
}

// The UART's interrupt is enabled last, when everything else is in place, so
// no interrupt comes for a half-opened port.
void open_com()
{
    struct comm_obj *com = &com_info[which_com];

    ptr_ins = 0;
    ptr_ret = 0;
    ptr_tx = 0;
    tem_dado = 0;
    perdidos = 0;
    tomados = 0;
    primeira_perda = SEM_PERDA;

    uart_out(IER, 0x00);
    setvect(com->IRQ + 8, serialcomm_int);
    // 9600 baud, no parity, 1 stop bit, 8 data bits. The BIOS deals with an
    // absent port itself.
    bioscom(COM_INIT, (char)0xE3, which_com);
    // FIFOs on and cleared, receive interrupt at 14 bytes.
    uart_out(FCR, 0xC7);
    uart_out(MCR, 0x0B);
    outportb(0x21, (uint8_t)(inportb(0x21) & ~com->MASK_IRQ));
    uart_out(IER, 0x01);
}

// The UART's interrupt goes off first, before the IRQ is masked and the
// vector given back. OUT2 goes off with it: a UART with OUT2 on drives its
// IRQ line even when idle, and holds it down for the port that shares it
// (COM1 and COM3, COM2 and COM4), which would then never interrupt.
void close_com()
{
    struct comm_obj *com = &com_info[which_com];

    uart_out(IER, 0x00);
    OUT2(0);
    outportb(0x21, (uint8_t)(inportb(0x21) | com->MASK_IRQ));
    setvect(com->IRQ + 8, com->oldportlisr);
}

void set_com(uint16_t com)
{
    if (com >= 4)
        sai();
    close_com();
    which_com = (uint8_t)com;
    open_com();
}

// The modem control register is shared with the receive handler, which may
// run inside any call, the port read and write included. Interrupts stay off
// from the read to the write, and the state we found is put back, since the
// handler and getd call these with interrupts already off.
static void mcr_bit(uint8_t bit, uint16_t c)
{
    unsigned s = save_and_disable();
    uint8_t mcr = uart_in(MCR);

    if (c)
        mcr = (uint8_t)(mcr | bit);
    else
        mcr = (uint8_t)(mcr & ~bit);
    uart_out(MCR, mcr);
    restore_interrupts(s);
}

// Bit 0 is the printer's flow control line.
void RTS(uint16_t c)
{
    mcr_bit(0x01, c);
}

void DTR(uint16_t c)
{
    mcr_bit(0x02, c);
}

// OUT2 connects the UART's interrupt to its IRQ line.
void OUT2(uint16_t c)
{
    mcr_bit(0x08, c);
}

uint8_t MSR()
{
    return uart_in(MSR_REG);
}

// ---------------------------------------------------------------------------
// Receive ring and interrupt handler

// Unread bytes. With ptr_ins equal to ptr_ret this gives 0 whether the ring is
// empty or full; tem_dado tells the two apart.
static uint16_t fill_bufin()
{
    if (ptr_ins >= ptr_ret)
        return (uint16_t)(ptr_ins - ptr_ret);
    return (uint16_t)(40000 - ptr_ret + ptr_ins);
}

// Bytes the UART lost, placed right after every byte stored so far, the
// earliest they can have been. With interrupts off: the handler counts too.
static void conta_perda(uint8_t perda)
{
    if (primeira_perda == SEM_PERDA)
        primeira_perda = tomados + ((tem_dado == 1 && ptr_ins == ptr_ret) ? 40000u : fill_bufin());
    perdidos += perda;
}

// Runs with interrupts off. Only the handler moves ptr_ins, and it only ever
// sets tem_dado.
void serialcomm_int()
{
    uint8_t lsr;
    uint8_t dado;
    uint8_t perda;

    // One run empties the UART, its FIFO included. Every look at LSR counts
    // an overrun (bit 1) it shows: the UART lost a byte that found its FIFO
    // full. It tells neither how many nor which, so it counts as one byte
    // (at least one was lost), placed right after every byte stored so far,
    // the earliest it can have been.
    for (;;) {
        lsr = uart_in(LSR);
        perda = (uint8_t)((lsr & 0x02) ? 1 : 0);
        if (lsr & 0x01) {
            dado = uart_in(RBR);
            // A byte that finds the ring full of unread ones is dropped and
            // counted: a stored byte is never overwritten before it is read.
            if (tem_dado == 1 && ptr_ins == ptr_ret) {
                perda++;
            } else {
                tem_dado = 1;
                bufin[ptr_ins] = dado;
                ptr_ins++;
                if (ptr_ins == 40000)
                    ptr_ins = 0;
            }
        }
        if (perda)
            conta_perda(perda);
        if (!(lsr & 0x01))
            break;
    }

    // Fewer than 50 slots left: hold the printer off.
    if (fill_bufin() > 39950)
        RTS(0);
    OUT2(1);
    outportb(0x20, 0x20);
}

// From here on, primeira_perda tells the first byte dropped. The handler
// writes it too, so interrupts stay off while it is reset.
void vigia_perdas()
{
    disable();
    primeira_perda = SEM_PERDA;
    enable();
}

// Interrupts stay off throughout, so the handler cannot store a byte between
// the emptiness test and the clearing of tem_dado.
uint8_t getd()
{
    uint8_t dado;

    disable();
    dado = bufin[ptr_ret];
    tomados++;
    ptr_ret++;
    if (ptr_ret == 40000)
        ptr_ret = 0;
    if (ptr_ret == ptr_ins)
        tem_dado = 0;
    // Ten bytes of slack against the handler's threshold, so the line does
    // not flip with every byte.
    if (fill_bufin() < 39940)
        RTS(1);
    enable();
    return dado;
}

void (*ao_silencio)(void) = NULL;

uint16_t getdado(uint16_t tout)
{
    uint16_t i;
    uint16_t barra;
    int16_t timeout;

    // About 100 ms of quiet polling before anything is shown.
    for (i = 0; i < 100; i++) {
        if (tem_dado)
            return getd();
        delay(1);
    }

    if (ao_silencio != NULL)
        ao_silencio();
    savescr();
    CreateWindow(15, 12, 65, 18);
    while (kbhit())
        getch();

    timeout = 0;
    while (tem_dado == 0) {
        delay(100);
        timeout++;
        gotoxy(1, 1);
        cprintf("Aguardando recepcao!");
        barra = (uint16_t)((uint16_t)timeout * 20u) / tout;
        gotoxy(1, 2);
        for (i = 0; i < barra; i++)
            cprintf(".");
        if ((uint16_t)timeout >= tout || kbhit()) {
            gotoxy(1, 3);
            tout_rx();
            clrscr();
            timeout = 0;
        }
    }
    rstscr();
    return getd();
}

// The operator stops the reception while bytes still come: the receive
// time-out prompt at once, where a wait for a byte shows it. As in the
// waiting window, the key that asked for it is the prompt's first answer:
// "S" goes on at once and puts back the screen beneath, "N" ends the
// program there, any other key leaves the prompt up.
void interrompe_rx()
{
    if (ao_silencio != NULL)
        ao_silencio();
    savescr();
    CreateWindow(15, 12, 65, 18);
    gotoxy(1, 3);
    tout_rx();
    rstscr();
}

// The timer's ticks (18.2 a second) in the BIOS data area: the drain's clock.
static uint16_t ticks()
{
    return (uint16_t)peek(0x40, 0x6C);
}

// 56 ticks: just over 3 s, wherever in a tick it starts.
#define LIMITE_RX 56

static uint8_t passou(uint16_t inicio)
{
    return (uint16_t)(ticks() - inicio) >= LIMITE_RX;
}

// Takes and drops what comes until the ring is empty and 100 ms have passed
// without a new byte: RX_QUIETA then. After about 3 s it gives up,
// RX_SEM_PAUSA, whatever still comes and however fast: the limit is looked
// at after every byte, so a device that sends faster than we drop is
// bounded too. A key ends it at the next byte, with what the ring holds
// thrown away (no more than a ring's worth, so a flood does not hold the key
// up), the key left for the caller: RX_TECLA. A quiet line ends it anyway,
// key or not.
uint8_t espera_silencio_rx()
{
    uint16_t inicio;
    uint16_t n;

    RTS(1);
    inicio = ticks();
    for (;;) {
        while (tem_dado == 1) {
            getdado(300);
            if (kbhit()) {
                for (n = 0; n < 40000 && tem_dado == 1; n++)
                    getdado(300);
                return RX_TECLA;
            }
            if (passou(inicio))
                return RX_SEM_PAUSA;
        }
        if (passou(inicio))
            return RX_SEM_PAUSA;
        delay(100);
        if (tem_dado == 0)
            return RX_QUIETA;
    }
}

// Returns once the ring is empty and 100 ms have passed without a new byte.
// A device that never pauses that long (a scale, a modem, a terminal on the
// wrong port, a flood faster than we take it) must not keep the program from
// its menu: after about 3 s it returns whatever still comes, and at the
// next byte when a key waits. The key is left for the caller.
void trash_data_rx()
{
    espera_silencio_rx();
}

// ---------------------------------------------------------------------------
// Transmit queue

void poebufout(uint8_t dado)
{
    bufout[ptr_tx] = dado;
    ptr_tx++;
    if (ptr_tx == 1024)
        send();
}

// The BIOS sends with OUT2 off, so no receive interrupt reaches the PC
// while it waits for the modem lines and the transmitter: OUT2 goes back on
// after every byte, not only after the batch, or a printer still talking
// would overrun the UART's FIFO during a long command. An overrun the BIOS
// saw (bit 9 of its status, the line status it read) cleared the UART's own
// flag with that read: it is counted here, as the handler would have.
static void depois_do_bios(unsigned status)
{
    unsigned s;

    OUT2(1);
    if (status & 0x0200) {
        s = save_and_disable();
        conta_perda(1);
        restore_interrupts(s);
    }
}

// A byte the BIOS refuses is retried at once; the BIOS's own time-out paces
// the retries. The count is kept for the whole batch, not per byte.
void send()
{
    uint16_t i;
    unsigned status;
    int16_t timeout;
    int16_t barra;
    int16_t f;

    timeout = 0;
    for (i = 0; i < ptr_tx; i++) {
        status = bioscom(COM_SEND, (char)bufout[i], which_com);
        depois_do_bios(status);
        if ((status & 0x8000) == 0)
            continue;

        savescr();
        CreateWindow(15, 12, 65, 18);
        while (status & 0x8000) {
            timeout++;
            status = bioscom(COM_SEND, (char)bufout[i], which_com);
            depois_do_bios(status);
            gotoxy(1, 1);
            cprintf("Aguardando Transmissao!");
            barra = (int16_t)((int16_t)(timeout * 20) / 300);
            gotoxy(1, 2);
            for (f = 0; f < barra; f++)
                cprintf(".");
            if (timeout >= 300 || kbhit()) {
                gotoxy(1, 3);
                tout_tx();
                clrscr();
                timeout = 0;
            }
        }
        rstscr();
    }
    // Whatever the BIOS left in the modem control register, the UART's
    // interrupt must reach its IRQ line again for the reply.
    OUT2(1);
    ptr_tx = 0;
}

// ---------------------------------------------------------------------------
// Command frame and acknowledgement

// STX, length (command bytes plus checksum, low byte first), the command
// bytes, their 16-bit sum low byte first. With op 0 the command is a text and
// ends at its first zero byte.
void Transmite(const char *Protocolo, int8_t op, int16_t len)
{
    int16_t n;
    int16_t tamanho;
    int16_t f;
    uint16_t soma;

    n = len;
    if (op == 0)
        n = (int16_t)strlen(Protocolo);

    // A byte that came before the command (a late answer, a noisy line) is
    // not its reply, nor part of what follows it.
    trash_data_rx();

    poebufout(0x02);
    tamanho = (int16_t)(n + 2);
    poebufout((uint8_t)(tamanho % 256));
    poebufout((uint8_t)(tamanho / 256));
    soma = 0;
    for (f = 0; f < n; f++) {
        poebufout((uint8_t)Protocolo[f]);
        soma = (uint16_t)(soma + (uint8_t)Protocolo[f]);
    }
    poebufout((uint8_t)(soma % 256));
    poebufout((uint8_t)(soma / 256));
    send();

    RTS(1);
    Answ = (uint8_t)getdado(300);
}

// ---------------------------------------------------------------------------
// Status report

int8_t Status(uint16_t tout)
{
    uint8_t st1;
    uint8_t st2;
    int key;

    key = 0;
    if (Answ == 0x06) {
        RTS(1);
        st1 = (uint8_t)getdado(tout);
        st2 = (uint8_t)getdado(tout);

        CreateWindow(33, 2, 48, 6);
        clrscr();
        cprintf("    STATUS\r\n");
        cprintf("  ACK %1.2X %1.2X", (unsigned)st1, (unsigned)st2);

        CreateWindow(20, 8, 60, 20);
        // The paper is reported whether or not the command was executed.
        if (st1 & 0x80)
            cprintf("Fim de Papel\r\n");
        if (st1 & 0x40)
            cprintf("        Pouco Papel\r\n");
        if (st2 == 0) {
            cprintf("        Comando Executado\r\n");
        } else {
            cprintf("        Comando N\xC6o Executado\r\n\r\n");
            if (st1 & 0x20)
                cprintf("Erro no RTC\n\r");
            if (st1 & 0x10)
                cprintf("Impressora em Erro\n\r");
            if (st1 & 0x08)
                cprintf("Comando Invalido\n\r");
            if (st1 & 0x04)
                cprintf("Comando Inexistente\n\r");
            if (st1 & 0x02)
                cprintf("Cupom Fiscal Aberto\n\r");
            if (st1 & 0x01)
                cprintf("Numero de Parametros Invalido\n\r");
            if (st2 & 0x80)
                cprintf("Tipo do Parametro Invalido\n\r");
            if (st2 & 0x40)
                cprintf("Memoria Fiscal Lotada\n\r");
            if (st2 & 0x20)
                cprintf("Erro na RAM\n\r");
            if (st2 & 0x10)
                cprintf("Aliquota Nao Programada\n\r");
            if (st2 & 0x08)
                cprintf("Capacidade de Aliuqotas Esgotada\n\r");
            if (st2 & 0x04)
                cprintf("Cancelamento Nao Permitido\n\r");
            if (st2 & 0x02)
                cprintf("CGC/IE Nao Programados\n\r");
        }
    } else if (Answ == 0x15) {
        CreateWindow(30, 11, 50, 16);
        gotoxy(7, 1);
        cprintf("STATUS");
        gotoxy(9, 3);
        cprintf("NAK");
    } else {
        MsgBox("Erro de Comunicacao");
    }

    // At least one key, and every key typed ahead with it.
    while (!kbhit())
        ;
    while (kbhit())
        key = getch();
    return (int8_t)key;
}
