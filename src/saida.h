// SAIDA: the program's only way out, and the two time-out prompts that the
// serial waits open when a byte does not come or cannot be sent.
#pragma once

// The exit status tells what became of the last reading: saved whole (or
// none asked for), its file unusable (not made, or a write failed), cut
// short (given up, before or after its first byte, or bytes lost), refused
// by the printer. An end from outside (a signal, the console closed) is
// 128 and the signal's number, whatever the reading's.
enum { SAI_GRAVADA = 0, SAI_ARQUIVO = 1, SAI_INCOMPLETA = 3, SAI_RECUSADA = 4 };

[[noreturn]] void sai();
// The PC's Ctrl-Break handler (vector 23h): the program is ended from
// outside, and says what it leaves, as sai() does.
void interrompido();
void tout_rx();
void tout_tx();
