// Every public header compiled as C with the portability macros at their plain fallbacks, as a
// compiler without the GNU extensions would see them.
#define SX_PLAIN_PORTABILITY
#include "public_headers.h"
