// MAIN: start-up, main menu and main loop, port selection, printer detection.
#include "main.h"

#include <cctype>
#include <cstdint>

#include "conio.h"
#include "leitmem.h"
#include "pc.h"
#include "saida.h"
#include "screen.h"
#include "serial.h"

// Never returns: every way out goes through sai().
int main()
{
    uint8_t tecla;

    // Ended from outside (Ctrl-Break, a signal), the program says what it
    // leaves as every end does.
    setvect(0x23, interrompido);
    clrscr();
    collor_default();
    show_mainmenu();
    init_com();
    check_printer();

    for (;;) {
        // Whatever the printer still sends (the end of a reading, a partial
        // reply) is thrown away before the menu; the drain gives up after a
        // few seconds or at a key, so a line that never pauses cannot keep
        // the menu deaf.
        trash_data_rx();
        show_mainmenu();
        tecla = (uint8_t)toupper(getch());
        if (tecla == '0') {
            menu_com();
            check_printer();
            tecla = 0;
        }
        if (tecla == '1') {
            LeitMem('R');
            tecla = 0;
        }
        if (tecla == 27)
            break;
    }
    sai();
}

void show_mainmenu()
{
    CreateWindow(1, 1, 80, 24);
    cprintf("                              KORVANIX S/A\r\n\r\n");
    cprintf("                LEITURA");
    cprintf(" Revis\xC6o %s de %s\r\n\r\n", "1.0", "setembro de 97");
    cprintf("        [ 0 ] - Configura Porta\r\n\r\n\r\n"
            "        [ 1 ] - Leitura da Memoria Fiscal em arquivo.\r\n");
}

void menu_com()
{
    uint8_t tecla;

    CreateWindow(10, 5, 70, 15);
    cprintf("  Selecione a porta de comunicacao\r\n");
    cprintf("  Porta Atual COM%x\r\n\r\n", which_com + 1);
    cprintf("  COM[1]\r\n");
    cprintf("  COM[2]\r\n");
    cprintf("  COM[3]\r\n");
    cprintf("  COM[4]\r\n");

    // Keys typed before the menu was up choose nothing.
    while (kbhit())
        getch();

    for (;;) {
        tecla = (uint8_t)toupper(getch());
        if (tecla >= '1' && tecla <= '4') {
            set_com((uint16_t)(tecla - '1'));
            return;
        }
    }
}

// The status request, framed: STX, length 4, ESC 0x13, checksum 0x002E.
static const uint8_t pedido_status[7] = {0x02, 0x04, 0x00, 0x1B, 0x13, 0x2E, 0x00};

// How an attempt ended.
enum { NAO_ACHOU = 0, ACHOU = 1, LINHA_OCUPADA = 2 };

// One attempt: ACHOU when the printer acknowledged and sent its two status
// bytes in time. A printer slower than 100 ms a byte is not taken for one.
static uint8_t detecta_impressora()
{
    uint16_t f;
    uint8_t rx;

    DTR(1);
    RTS(1);
    // A printer still sending (the rest of a reading whose program was ended
    // in its middle) is not asked in the middle of its stream, which would
    // give no reply of its own. The line must go quiet within the drain's
    // bound, as before the main menu: a device that never pauses (a scale, a
    // modem, a flood) fails the attempt by itself, LINHA_OCUPADA, and the
    // failure window says so; "Retenta" drains again, so a printer finishing
    // a reading is found once it is done. A key ends the wait, and the
    // attempt fails without sending.
    rx = espera_silencio_rx();
    if (rx == RX_SEM_PAUSA)
        return LINHA_OCUPADA;
    if (rx != RX_QUIETA)
        return NAO_ACHOU;

    // Carrier, data set ready and clear to send must all be on.
    if ((MSR() & 0xB0) != 0xB0)
        return NAO_ACHOU;

    for (f = 0; f < 7; f++)
        bioscom(COM_SEND, (char)pedido_status[f], which_com);
    OUT2(1);

    delay(100);
    if (tem_dado == 0)
        return NAO_ACHOU;
    if (getdado(300) != 0x06)
        return NAO_ACHOU;

    // The two status bytes; their values do not matter here.
    delay(100);
    if (tem_dado == 0)
        return NAO_ACHOU;
    getdado(300);
    delay(100);
    if (tem_dado == 0)
        return NAO_ACHOU;
    getdado(300);
    return ACHOU;
}

void check_printer()
{
    uint8_t achou;
    uint8_t tecla;

    for (;;) {
        achou = detecta_impressora();
        if (achou == ACHOU)
            return;

        CreateWindow(10, 5, 70, 15);
        cprintf("  Nao foi possivel detetar a impressora em COM%d\r\n", which_com + 1);
        if (achou == LINHA_OCUPADA)
            cprintf("  A linha nao parou de enviar dados\r\n");
        cprintf("\r\n");
        cprintf("  [0] - Configura Outra Porta\r\n");
        cprintf("  [1] - Retenta\r\n");
        cprintf("  [2] - Ignora o aviso e continua\r\n");
        cprintf("  [ESC] - Sai do proograma\r\n");

        while (kbhit())
            getch();

        for (;;) {
            tecla = (uint8_t)toupper(getch());
            if (tecla == '0') {
                menu_com();
                break;
            }
            if (tecla == '1')
                break;
            if (tecla == '2') {
                // The operator goes on without the printer.
                achou = ACHOU;
                break;
            }
            if (tecla == 27)
                sai();
        }

        clrscr();
        if (achou == ACHOU)
            return;
    }
}
