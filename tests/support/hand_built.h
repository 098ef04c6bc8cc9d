// Release of log variables that tests build by hand through the heap seam, so that they
// need not depend on the product's own creation and release.
#pragma once
#include "logging/logvar.h"

namespace support {

// Frees every block such a variable may hold, the way the chain release does; null is a no-op.
void freeLogVariable(LogVariable *var);

} // namespace support
