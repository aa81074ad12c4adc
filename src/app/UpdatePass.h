#pragma once

#include <QString>

class TZZUpdateForm;

// The start-up update pass: checks the update folder and runs a due update before the main
// window exists. Returns in every case and lets no error out. Skipped when the first
// argument is exactly "NOTUPDATE" or "notupdate".
//
// Before that, also with the pass switched off, it takes the program folder's update lock
// and mends an update that was cut short (finishes or undoes it); the lock is let go for the
// check and taken again by the run for the download and the swap. It says so, and starts
// without updating, when another copy holds the lock, when the mending fails, or when the
// updater started this build again after an update it could not put in place.
void RunUpdatePass();

// True when the first command-line argument switches the pass off.
bool UpdatePassSwitchedOff();

// Why the last pass ended without a run, for diagnostics (the pass itself shows nothing of
// it): the text of the error it swallowed; empty when it ended normally.
QString LastUpdatePassError();

// The update window while the pass holds it. After an error inside the pass the window stays
// here, owned by the application, until the application object goes.
extern TZZUpdateForm* ZZUpdateForm;
