// LEITMEM: the reading dialogue, the reading command, the capture into
// leitmemf.txt and the hand-off to the editor.
#include "leitmem.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "conio.h"
#include "pc.h"
#include "saida.h"
#include "screen.h"
#include "serial.h"

// One two-digit field of the range at (x, y) of the dialogue, its text
// appended to the command. 0 when the operator cancelled it.
static uint8_t campo(char *Protocolo, int16_t x, int16_t y, uint32_t max)
{
    char *texto;

    gotoxy(x, y);
    texto = Input(max, 2);
    if (Erro == 1)
        return 0;
    strcat(Protocolo, texto);
    free(texto);
    return 1;
}

// Something the operator must know about the capture file. The window is the
// dialogue's own; the lines that are NULL stay empty.
static void aviso(const char *l1, const char *l2, const char *l3)
{
    CreateWindow(14, 6, 66, 16);
    gotoxy(4, 2);
    cprintf("%s", l1);
    if (l2 != NULL) {
        gotoxy(4, 3);
        cprintf("%s", l2);
    }
    if (l3 != NULL) {
        gotoxy(4, 5);
        cprintf("%s", l3);
    }
    gotoxy(4, 7);
    cprintf("Pressione uma tecla.");
    while (!kbhit())
        ;
    while (kbhit())
        getch();
}

// Why leitmemf.txt could not be created, as the errno dos_fcreate gave: the
// window's second line.
static const struct {
    int erro;
    const char *texto;
} motivos[] = {
    {EBUSY, "leitmemf.txt: em uso por outro leitmemf"},
    {ETXTBSY, "leitmemf.txt: em uso por outro programa"},
    {ELOOP, "leitmemf.txt: e um link simbolico"},
    {EISDIR, "leitmemf.txt: e uma pasta"},
    {EINVAL, "leitmemf.txt: nao e um arquivo comum"},
    {ENODEV, "leitmemf.txt: e o nome de um dispositivo"},
    {EILSEQ, "leitmemf.txt: nome de arquivo invalido"},
    {EPERM, "leitmemf.txt: de outro usuario, pasta protegida"},
    {EACCES, "leitmemf.txt: sem permissao para gravar na pasta"},
    {EROFS, "leitmemf.txt: disco so de leitura"},
    {ENOENT, "leitmemf.txt: a pasta nao existe"},
    {ENOTDIR, "leitmemf.txt: o caminho nao e uma pasta"},
    {ENOSPC, "leitmemf.txt: disco cheio"},
};

static const char *motivo(int erro)
{
    size_t i;

    for (i = 0; i < sizeof motivos / sizeof motivos[0]; i++)
        if (motivos[i].erro == erro)
            return motivos[i].texto;
    return "leitmemf.txt";
}

// The capture file while a capture writes it, else NULL, and whether a
// reading is under way (from its command on: it may still wait for the
// printer's answer or its first byte): an end of the program in the middle
// of one must say what it leaves behind. After a failed write (a full disk)
// nothing more is written.
static FILE *fp = NULL;
static uint8_t capturando = 0;
// The stream went past the most a capture takes, without its end byte.
static uint8_t sem_fim = 0;
static uint8_t falha = 0;

// How the last reading of the program ended, and what its file holds, for
// the program's end to say (fecha_leitura).
enum {
    FIM_NENHUM,         // no reading was asked for
    FIM_GRAVADA,        // whole, with its end byte
    FIM_RECUSADA,       // NAK or another answer: the file unchanged
    FIM_NAO_CRIADA,     // the file could not be made: nothing written
    FIM_FALHA_GRAVACAO, // a write failed: the file incomplete
    FIM_PERDAS,         // bytes lost on the line: the file incomplete
    FIM_SUBSTITUIDA     // the name replaced after it was written: the
                        // reading kept under another (fim_guardado), or lost
};
static int8_t fim = FIM_NENHUM;
static long fim_tamanho = -1;
static uint32_t fim_perdidos = 0;
static char fim_guardado[256];

// What the disk holds of the open file, not what was handed over: a write
// that failed left less. -1 when the file cannot tell.
static long tamanho_gravado()
{
    fflush(fp);
    return fseek(fp, 0, SEEK_END) == 0 ? ftell(fp) : -1;
}

// The line has gone quiet (the waiting window or the prompt comes next):
// what came so far goes onto the disk, so that nothing received waits in a
// buffer while the printer pauses, whatever ends the program meanwhile.
static void grava_recebido()
{
    if (fp != NULL && !falha && fflush(fp) == EOF)
        falha = 1;
}

// The next byte of the reading. A key while bytes keep coming brings the
// receive time-out prompt at once, as a key does while a byte is awaited:
// the operator can stop a reading that is too long or never ends. What comes
// meanwhile waits in the ring, and flow control holds the printer off when
// it is full, so "S" goes on with nothing lost.
static uint8_t recebe()
{
    if (kbhit())
        interrompe_rx();
    return (uint8_t)getdado(300);
}

static const struct {
    int16_t x, y;
    uint32_t max;
} campos_data[6] = {
    {30, 4, 31}, {33, 4, 12}, {36, 4, 99},  // initial day, month, year
    {29, 7, 31}, {32, 7, 12}, {35, 7, 99},  // final day, month, year
};

void LeitMem(int8_t tipo)
{
    char Protocolo[17];
    char aux[2];
    uint8_t dado;
    uint32_t cont;
    uint32_t limite;
    uint32_t perdidos_antes;
    int16_t f;
    char linha[48];
    char guardado[256];

    Protocolo[0] = 0x1B;
    Protocolo[1] = 0x08;
    Protocolo[2] = 0;
    cont = 0;

    CreateWindow(14, 6, 66, 16);
    gotoxy(4, 6);
    cprintf("Emissao por Data ou Contador de Reducoes? (D/C)");

    for (;;) {
        dado = (uint8_t)toupper(getch());
        if (dado == 27)
            return;
        if (dado == 'D' || dado == 'C')
            break;
    }

    gotoxy(4, 6);
    cprintf("                                               ");
    if (dado == 'D') {
        gotoxy(16, 4);
        cprintf("Data Inicial:");
        gotoxy(17, 7);
        cprintf("Data Final:");
        // The console keeps three bits of the background: 15 is light grey.
        textbackground(15);
        textcolor(0);
        gotoxy(30, 4);
        cprintf("  /  /  ");
        gotoxy(29, 7);
        cprintf("  /  /  ");
        for (f = 0; f < 6; f++)
            if (!campo(Protocolo, campos_data[f].x, campos_data[f].y, campos_data[f].max))
                return;
    } else {
        gotoxy(16, 4);
        cprintf("Contador Inicial:");
        gotoxy(17, 7);
        cprintf("Contador Final:");
        textbackground(15);
        textcolor(0);
        gotoxy(34, 4);
        cprintf("    ");
        gotoxy(33, 7);
        cprintf("    ");
        // A counter goes as six digits; the first two are always 00.
        strcat(Protocolo, "00");
        if (!campo(Protocolo, 34, 4, 99) || !campo(Protocolo, 36, 4, 99))
            return;
        strcat(Protocolo, "00");
        if (!campo(Protocolo, 33, 7, 99) || !campo(Protocolo, 35, 7, 99))
            return;
    }
    textcolor(15);
    textbackground(1);
    aux[0] = (char)toupper(tipo);
    aux[1] = 0;
    strcat(Protocolo, aux);

    // Losses are told for this reading alone, not for earlier streams.
    perdidos_antes = perdidos;
    vigia_perdas();
    // From the command on, an end of the program (N at a time-out prompt, a
    // signal) finds the reading under way, and the earlier file unchanged.
    capturando = 1;
    Transmite(Protocolo, 0, 0);
    Status(300);
    capturando = 0;
    // An acknowledged reading command is followed by the reading, whatever
    // the status bytes say: some of their bits are states of the printer
    // (a full fiscal memory, 0x40 of the second byte), not refusals, and a
    // full memory is when the reading matters most. After a NAK or any other
    // reply nothing of ours comes, and leitmemf.txt keeps the last reading.
    if (aux[0] != 'R' || Answ != 0x06) {
        fim = FIM_RECUSADA;
        return;
    }

    CreateWindow(14, 6, 66, 16);
    gotoxy(10, 5);
    cprintf("Recebendo Leitura da Memoria Fiscal");
    gotoxy(25, 7);
    cprintf("0000");

    // The last reading is replaced only by a new one: the file is created,
    // or emptied, when the first byte of this one has come. An end of the
    // program before it (the operator gave up waiting) leaves it as it was.
    capturando = 1;
    dado = recebe();
    fp = dos_fcreate("leitmemf.txt");
    capturando = fp != NULL;
    falha = 0;
    if (fp == NULL) {
        fim = FIM_NAO_CRIADA;
        // Nothing is taken from the line: the rest of the stream is thrown
        // away before the menu and before the next command, and a command
        // sent while it still flows gets no clean reply and captures nothing.
        aviso("Erro: nao foi possivel criar o arquivo", motivo(errno), "A leitura nao foi gravada.");
        return;
    }

    // After a failed write (a full disk) the capture still runs to the end
    // byte, so the line stays in step, but nothing more is written. A stream
    // that never sends it (a printer gone wrong, another device) is not
    // taken without end: past the most any reading could be, the capture is
    // cut short there, as at the time-out prompt, and the program ends
    // saying so.
    limite = dos_capture_limit();
    ao_silencio = grava_recebido;
    for (;;) {
        if (dado != 0x03 && !falha && fputc(dado, fp) == EOF)
            falha = 1;
        cont++;
        gotoxy(25, 7);
        cprintf("%04lX", (unsigned long)cont);
        if (dado == 0x03)
            break;
        if (cont >= limite) {
            sem_fim = 1;
            sai();
        }
        dado = recebe();
    }

    ao_silencio = NULL;
    // On the disk itself before the reading is called saved.
    if (!falha && (fputc(0x1A, fp) == EOF || dos_commit(fp) != 0))
        falha = 1;
    fim_tamanho = tamanho_gravado();
    if (fclose(fp) != 0)
        falha = 1;
    fp = NULL;
    capturando = 0;
    fim = falha ? FIM_FALHA_GRAVACAO : FIM_GRAVADA;

    if (falha) {
        // An incomplete file is not worth opening in the editor.
        aviso("Erro de gravacao: o arquivo leitmemf.txt", "esta incompleto.",
              "Verifique o espaco livre no disco.");
        return;
    }

    // Bytes dropped only after the end byte was stored (a printer that went
    // on sending while the ring was full) cost this file nothing.
    if (perdidos != perdidos_antes && primeira_perda <= tomados - 1) {
        fim = FIM_PERDAS;
        fim_perdidos = perdidos - perdidos_antes;
        snprintf(linha, sizeof linha, "Atencao: %lu bytes perdidos na recepcao",
                 (unsigned long)(perdidos - perdidos_antes));
        aviso(linha, "O arquivo leitmemf.txt esta incompleto.", NULL);
    }

    // The editor opens the reading, never what someone put at its name
    // since (a link to another file): the reading is kept beside it.
    if (!dos_fcheck("leitmemf.txt", guardado, sizeof guardado)) {
        fim = FIM_SUBSTITUIDA;
        snprintf(fim_guardado, sizeof fim_guardado, "%s", guardado);
        if (guardado[0] != 0)
            snprintf(linha, sizeof linha, "A leitura esta em %.29s", guardado);
        aviso("Erro: alguem substituiu o arquivo leitmemf.txt",
              guardado[0] != 0 ? linha : "A leitura nao pode ser guardada.", "O editor nao foi aberto.");
        return;
    }

    // The file is there all the same: the operator must know that it was
    // not shown, and where it is.
    if (dos_system("edit leitmemf.txt") == -1)
        aviso("Erro: nao foi possivel abrir o editor", "O arquivo leitmemf.txt foi gravado.",
              NULL);
}

int8_t fecha_leitura(char *linha, size_t n)
{
    long tamanho;

    linha[0] = 0;
    if (capturando) {
        // Ended in the middle of a reading.
        capturando = 0;
        ao_silencio = NULL;
        if (fp == NULL) {
            snprintf(linha, n, "leitmemf: no reading was received: leitmemf.txt is unchanged");
            return SAI_INCOMPLETA;
        }
        tamanho = tamanho_gravado();
        fclose(fp);
        fp = NULL;
        // A stream without end, cut at the most a capture takes.
        if (sem_fim) {
            if (tamanho >= 0)
                snprintf(linha, n,
                         "leitmemf: leitmemf.txt is incomplete: the reading had no end in %lu bytes, more than any "
                         "fiscal memory holds: it holds %ld bytes",
                         (unsigned long)dos_capture_limit(), tamanho);
            else
                snprintf(linha, n,
                         "leitmemf: leitmemf.txt is incomplete: the reading had no end in %lu bytes, more than any "
                         "fiscal memory holds",
                         (unsigned long)dos_capture_limit());
            return SAI_INCOMPLETA;
        }
        if (tamanho >= 0)
            snprintf(linha, n, "leitmemf: leitmemf.txt is incomplete: it holds %ld bytes", tamanho);
        else
            snprintf(linha, n, "leitmemf: leitmemf.txt is incomplete");
        return SAI_INCOMPLETA;
    }
    switch (fim) {
    case FIM_GRAVADA:
        snprintf(linha, n, "leitmemf: the reading is in leitmemf.txt (%ld bytes)", fim_tamanho);
        return SAI_GRAVADA;
    case FIM_RECUSADA:
        snprintf(linha, n, "leitmemf: the printer refused the reading: leitmemf.txt is unchanged");
        return SAI_RECUSADA;
    case FIM_NAO_CRIADA:
        snprintf(linha, n, "leitmemf: the reading was not saved: leitmemf.txt could not be created");
        return SAI_ARQUIVO;
    case FIM_FALHA_GRAVACAO:
        if (fim_tamanho >= 0)
            snprintf(linha, n, "leitmemf: leitmemf.txt is incomplete: a write failed: it holds %ld bytes",
                     fim_tamanho);
        else
            snprintf(linha, n, "leitmemf: leitmemf.txt is incomplete: a write failed");
        return SAI_ARQUIVO;
    case FIM_PERDAS:
        snprintf(linha, n, "leitmemf: leitmemf.txt is incomplete: %lu bytes were lost on the line",
                 (unsigned long)fim_perdidos);
        return SAI_INCOMPLETA;
    case FIM_SUBSTITUIDA:
        if (fim_guardado[0] != 0)
            snprintf(linha, n, "leitmemf: the reading is not in leitmemf.txt, which was replaced: it is kept in %s",
                     fim_guardado);
        else
            snprintf(linha, n, "leitmemf: the reading was not saved: leitmemf.txt was replaced");
        return SAI_ARQUIVO;
    }
    return SAI_GRAVADA;
}
