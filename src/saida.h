// SAIDA: the program's only way out, and the two time-out prompts that the
// serial waits open when a byte does not come or cannot be sent.
#pragma once

[[noreturn]] void sai();
void tout_rx();
void tout_tx();
