// MAIN: start-up, the main menu and its loop, the port selection menu and the
// printer detection. main itself is declared by pc.h.
#pragma once

#include "pc.h"

void show_mainmenu();
void menu_com();
void check_printer();
