// LEITMEM: the fiscal memory reading into leitmemf.txt.
#pragma once

#include <cstdint>

void LeitMem(int8_t tipo);
// Closes the capture file if a capture was cut short with it open (the
// program ends at a time-out prompt): 1 then, with the bytes it holds in
// *tamanho (-1 when the file cannot tell); 0 when no capture was running.
int8_t fecha_captura(long *tamanho);
