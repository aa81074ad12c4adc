#include "app/UpdatePass.h"

void RunUpdatePass() {
    // The update window is not part of this build yet: nothing to check.
}
