// LEITMEM: the fiscal memory reading into leitmemf.txt.
#pragma once

#include <cstdint>

void LeitMem(int8_t tipo);
