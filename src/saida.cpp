// SAIDA: the orderly exit and the time-out prompts.
#include "saida.h"

#include <cctype>
#include <cstdint>
#include <cstdio>

#include "conio.h"
#include "leitmem.h"
#include "pc.h"
#include "serial.h"

// Every end of the program comes here, so the port is always closed: the
// UART's interrupts off, its IRQ masked and the vector we found put back.
// DOS writes out and closes the files still open on the way.
//
// The operator, or the script that ran us, must not take a file for a
// reading it is not: the line on the standard error says what leitmemf.txt
// holds (the reading whole, the reading cut short and its size, the earlier
// one unchanged), and the status says it too.
void sai()
{
    // Room for the name a replaced file's reading is kept under.
    char linha[400];
    int8_t status;

    close_com();
    status = fecha_leitura(linha, sizeof linha);
    if (linha[0] != 0)
        dos_exit_saying(status, linha);
    dos_exit(status);
}

void interrompido()
{
    sai();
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
