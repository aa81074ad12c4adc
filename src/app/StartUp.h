#pragma once

class TForm2;

// The start-up sequence after the application object exists: initialise, update pass, main
// window, message loop. Returns when the program is to end; the main window is returned
// through `form` so the caller (or a test) can inspect and release it.
void RunStartUp(TForm2*& form);
