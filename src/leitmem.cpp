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
// capture is running (it may still wait for its first byte): an end of the
// program in the middle of a capture must say what it leaves behind.
static FILE *fp = NULL;
static uint8_t capturando = 0;
// The stream went past the most a capture takes, without its end byte.
static uint8_t sem_fim = 0;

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
    uint8_t falha;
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
    Transmite(Protocolo, 0, 0);
    Status(300);
    // An acknowledged reading command is followed by the reading, whatever
    // the status bytes say: some of their bits are states of the printer
    // (a full fiscal memory, 0x40 of the second byte), not refusals, and a
    // full memory is when the reading matters most. After a NAK or any other
    // reply nothing of ours comes, and leitmemf.txt keeps the last reading.
    if (aux[0] != 'R' || Answ != 0x06)
        return;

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
    if (fp == NULL) {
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
    falha = 0;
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

    if (!falha && fputc(0x1A, fp) == EOF)
        falha = 1;
    if (fclose(fp) != 0)
        falha = 1;
    fp = NULL;
    capturando = 0;

    if (falha) {
        // An incomplete file is not worth opening in the editor.
        aviso("Erro de gravacao: o arquivo leitmemf.txt", "esta incompleto.",
              "Verifique o espaco livre no disco.");
        return;
    }

    // Bytes dropped only after the end byte was stored (a printer that went
    // on sending while the ring was full) cost this file nothing.
    if (perdidos != perdidos_antes && primeira_perda <= tomados - 1) {
        snprintf(linha, sizeof linha, "Atencao: %lu bytes perdidos na recepcao",
                 (unsigned long)(perdidos - perdidos_antes));
        aviso(linha, "O arquivo leitmemf.txt esta incompleto.", NULL);
    }

    // The editor opens the reading, never what someone put at its name
    // since (a link to another file): the reading is kept beside it.
    if (!dos_fcheck("leitmemf.txt", guardado, sizeof guardado)) {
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

int8_t fecha_captura(long *tamanho)
{
    if (capturando == 0)
        return CAPTURA_NENHUMA;
    capturando = 0;
    if (fp == NULL)
        return CAPTURA_VAZIA;
    // What the disk holds, not what was handed over: a write that failed
    // left less.
    fflush(fp);
    *tamanho = fseek(fp, 0, SEEK_END) == 0 ? ftell(fp) : -1;
    fclose(fp);
    fp = NULL;
    return sem_fim ? CAPTURA_SEM_FIM : CAPTURA_CORTADA;
}
