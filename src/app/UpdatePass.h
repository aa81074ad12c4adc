#pragma once

// The start-up update pass: checks the update folder and runs a due update before the main
// window exists. Returns in every case and lets no error out.
void RunUpdatePass();
