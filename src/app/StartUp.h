#pragma once

class TForm2;

// The start-up sequence after the application object exists: initialise, update pass, main
// window, message loop. Returns the program's exit status when it is to end: non-zero when
// the main window could not be made (the error has gone to the general error report). The
// main window is returned through `form` so the caller (or a test) can inspect and release it.
int RunStartUp(TForm2*& form);
