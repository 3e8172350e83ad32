// SCREEN: windows, message box, screen save and the numeric entry field.
#include "screen.h"

#include <cstdint>
#include <cstdlib>

#include "conio.h"

struct lastwindow lastwindow;
struct tela tela;
int16_t Erro;

void collor_default()
{
    textcolor(15);
    textbackground(1);
}

void CreateWindow(int16_t left, int16_t top, int16_t right, int16_t bottom)
{
    int16_t f;

    lastwindow.left = left;
    lastwindow.top = top;
    lastwindow.right = right;
    lastwindow.bottom = bottom;

    // One row taller than the frame: writing the bottom row's last cell moves
    // the cursor below it, and that must not scroll the frame away. It also
    // blanks the row under the window.
    window(left, top, right, bottom + 1);
    textbackground(1);
    textcolor(15);
    clrscr();

    for (f = 1; f <= right - left + 1; f++) {
        gotoxy(f, 1);
        putch(0xDF);
        gotoxy(f, bottom - top + 1);
        putch(0xDF);
    }
    for (f = 1; f <= bottom - top; f++) {
        gotoxy(1, f);
        putch(0xDB);
        gotoxy(right - left + 1, f);
        putch(0xDB);
    }

    window(left + 1, top + 1, right - 1, bottom - 1);
    clrscr();
}

// The key that closes the box stays in the buffer: the caller reads it.
void MsgBox(const char *msg)
{
    CreateWindow(25, 11, 55, 20);
    gotoxy(7, 3);
    while (*msg)
        putch((uint8_t)*msg++);
    gotoxy(14, 7);
    textcolor(0);
    textbackground(15);
    cprintf("  Ok  ");
    while (!kbhit())
        ;
}

// Only one save: the two waiting windows are never open at the same time.
void savescr()
{
    tela.left = lastwindow.left;
    tela.top = lastwindow.top;
    tela.right = lastwindow.right;
    tela.bottom = lastwindow.bottom;
    tela.x = (uint16_t)wherex();
    tela.y = (uint16_t)wherey();
    _fmemcpy(tela.ch, MK_FP(0xB800, 0), 4000);
}

void rstscr()
{
    lastwindow.left = tela.left;
    lastwindow.top = tela.top;
    lastwindow.right = tela.right;
    lastwindow.bottom = tela.bottom;
    window(tela.left + 1, tela.top + 1, tela.right - 1, tela.bottom - 1);
    _fmemcpy(MK_FP(0xB800, 0), tela.ch, 4000);
    gotoxy(tela.x, tela.y);
}

// The field's value. A field of ten digits or more may not fit in 32 bits:
// taken in 64 bits (saturating), such a value is above every max instead of
// being cut down to something that passes.
static uint64_t valor(const char *aux)
{
    return strtoull(aux, NULL, 10);
}

// Exactly qtd digits; the value is judged only once the field is full. The
// text is the caller's to free. No text and Erro 1 on ESC, and also when
// there is no memory for the field: the caller treats it as a cancel.
char *Input(uint32_t max, int16_t qtd)
{
    int16_t x;
    int16_t key;
    int16_t f;
    char *aux;

    x = 0;
    key = 0;
    Erro = 0;
    aux = (char *)malloc((size_t)qtd + 1);
    if (aux == NULL) {
        Erro = 1;
        return NULL;
    }

    for (;;) {
        while (key < '0' || key > '9') {
            key = (int16_t)getch();
            if (key == 27) {
                Erro = 1;
                free(aux);
                return NULL;
            }
            if (key == 8 && x > 0) {
                gotoxy(wherex() - 1, wherey());
                putch(' ');
                gotoxy(wherex() - 1, wherey());
                x--;
            }
        }

        aux[x] = (char)key;
        x++;
        putch(key);
        key = 0;
        if (x < qtd)
            continue;

        aux[qtd] = 0;
        if (valor(aux) <= max)
            return aux;

        // Too large: blank the field and start again on its first cell.
        gotoxy(wherex() - qtd, wherey());
        for (f = 0; f < qtd; f++)
            cprintf(" ");
        gotoxy(wherex() - qtd, wherey());
        x = 0;
    }
}
