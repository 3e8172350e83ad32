// SCREEN: bordered white-on-blue windows, the message box, the one saved
// screen and the numeric entry field.
#pragma once

#include <cstdint>

// The frame of the window drawn last (screen columns and rows, from 1).
struct lastwindow {
    int16_t left;
    int16_t top;
    int16_t right;
    int16_t bottom;
};

// One saved screen: the 4000 bytes of video memory, the cursor within the
// active window, and the frame that window belongs to.
struct tela {
    uint8_t ch[2000][2];
    uint16_t x;
    uint16_t y;
    int16_t left;
    int16_t top;
    int16_t right;
    int16_t bottom;
};

extern struct lastwindow lastwindow;
extern struct tela tela;
extern int16_t Erro;

void collor_default();
void CreateWindow(int16_t left, int16_t top, int16_t right, int16_t bottom);
void MsgBox(const char *msg);
void savescr();
void rstscr();
char *Input(uint32_t max, int16_t qtd);
