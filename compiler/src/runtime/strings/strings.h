/* String functions (strings module): every function is exported (runtime_api.h)
 * and keeps no state; other modules call them through that interface. */
#ifndef KVOR_RUNTIME_STRINGS_H
#define KVOR_RUNTIME_STRINGS_H

#include "../runtime_api.h"

#endif /* KVOR_RUNTIME_STRINGS_H */
