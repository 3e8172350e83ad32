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
// Ended in the middle of a capture, the file lacks its end mark and part of
// the reading: the operator, or the script that ran us, must not take it for
// a reading, so we say so and end with a status of our own. Ended before the
// reading's first byte, the earlier file is still there, and is not the
// reading asked for: that is said too, with the same status.
void sai()
{
    long tamanho;
    char linha[192];
    int n;
    int8_t captura;

    close_com();
    captura = fecha_captura(&tamanho);
    if (captura == CAPTURA_VAZIA)
        dos_exit_saying(SAI_INCOMPLETA, "leitmemf: no reading was received: leitmemf.txt is unchanged");
    // A stream without end, cut at the most a capture takes.
    if (captura == CAPTURA_SEM_FIM) {
        n = snprintf(linha, sizeof linha,
                     "leitmemf: leitmemf.txt is incomplete: the reading had no end in %lu bytes, more than any "
                     "fiscal memory holds",
                     (unsigned long)dos_capture_limit());
        if (tamanho >= 0 && n > 0 && (size_t)n < sizeof linha)
            snprintf(linha + n, sizeof linha - (size_t)n, ": it holds %ld bytes", tamanho);
        dos_exit_saying(SAI_INCOMPLETA, linha);
    }
    if (captura == CAPTURA_CORTADA) {
        if (tamanho >= 0)
            snprintf(linha, sizeof linha, "leitmemf: leitmemf.txt is incomplete: it holds %ld bytes", tamanho);
        else
            snprintf(linha, sizeof linha, "leitmemf: leitmemf.txt is incomplete");
        dos_exit_saying(SAI_INCOMPLETA, linha);
    }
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
