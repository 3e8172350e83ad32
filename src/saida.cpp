// SAIDA: the orderly exit and the time-out prompts.
#include "saida.h"

#include <cctype>
#include <cstdint>

#include "conio.h"
#include "pc.h"
#include "serial.h"

// Every end of the program comes here, so the port is always closed: the
// UART's interrupts off, its IRQ masked and the vector we found put back.
// DOS writes out and closes the files still open on the way.
void sai()
{
    close_com();
    dos_exit(0);
}

// The receive prompt goes through the standard output, so it shows at the
// cursor in whatever colours the waiting window left there.
void tout_rx()
{
    int8_t key;

    dos_printf("TIMEOUT DE RECEPCAO - Retentar (S/N)?");
    do {
        key = (int8_t)toupper(getch());
        if (key == 'N')
            sai();
    } while (key != 'S');
}

void tout_tx()
{
    int8_t key;

    cprintf("TIMEOUT DE TRANSMISSAO - Retentar (S/N)?");
    do {
        key = (int8_t)toupper(getch());
        if (key == 'N')
            sai();
    } while (key != 'S');
}
