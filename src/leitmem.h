// LEITMEM: the fiscal memory reading into leitmemf.txt.
#pragma once

#include <cstddef>
#include <cstdint>

void LeitMem(int8_t tipo);
// What the program's end leaves of the readings (it ends at the menu, at a
// time-out prompt, or from outside): the exit status (saida.h) and in
// `linha` (n bytes) the line that says what leitmemf.txt holds, empty when
// no reading was asked for. A reading under way is ended here: its file,
// if it has one, is closed as it stands (its size told), and an earlier
// file it never replaced is said to be unchanged. Otherwise the last
// reading's end is told.
int8_t fecha_leitura(char *linha, size_t n);
