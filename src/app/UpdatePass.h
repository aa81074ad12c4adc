#pragma once

class TZZUpdateForm;

// The start-up update pass: checks the update folder and runs a due update before the main
// window exists. Returns in every case and lets no error out. Skipped when the first
// argument is exactly "NOTUPDATE" or "notupdate".
void RunUpdatePass();

// Undoes (or finishes) an update that was cut short, when no updater is at work in the
// program's folder, and removes what an interrupted run left there.
void RecoverInterruptedUpdate();

// True when the first command-line argument switches the pass off.
bool UpdatePassSwitchedOff();

// The update window while the pass holds it. After an error inside the pass the window stays
// here, owned by the application, until the application object goes.
extern TZZUpdateForm* ZZUpdateForm;
