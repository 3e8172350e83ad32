// SAIDA: the program's only way out, and the two time-out prompts that the
// serial waits open when a byte does not come or cannot be sent.
#pragma once

// The exit status of a program ended while a capture was cut short, or
// before the reading it waited for had sent anything.
enum { SAI_INCOMPLETA = 3 };

[[noreturn]] void sai();
void tout_rx();
void tout_tx();
