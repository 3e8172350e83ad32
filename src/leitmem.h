// LEITMEM: the fiscal memory reading into leitmemf.txt.
#pragma once

#include <cstdint>

void LeitMem(int8_t tipo);
// What an end of the program finds of the capture (it ends at a time-out
// prompt): CAPTURA_CORTADA when it was cut short with its file open, which is
// closed and holds *tamanho bytes (-1 when the file cannot tell);
// CAPTURA_VAZIA when it had received nothing, so leitmemf.txt was not
// touched; CAPTURA_NENHUMA when no capture was running; CAPTURA_SEM_FIM
// when the stream went past the most a capture takes without its end byte,
// closed as a capture cut short is.
enum { CAPTURA_NENHUMA = 0, CAPTURA_CORTADA = 1, CAPTURA_VAZIA = 2, CAPTURA_SEM_FIM = 3 };
int8_t fecha_captura(long *tamanho);
