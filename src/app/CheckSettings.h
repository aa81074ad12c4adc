#pragma once

// `notices --check-settings`: the help desk's settings check on the console. Needs no
// display: no window and no message box is made.
bool IsCheckSettingsCommand(int argc, char** argv);

// Prints one line per check and returns the exit status: 0 when everything answered,
// otherwise the failure bits of update::checkSettings.
int RunCheckSettings(int argc, char** argv);
