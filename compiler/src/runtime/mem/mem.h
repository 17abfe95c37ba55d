/* Raw memory for programs (mem module): untyped heap blocks and loads and stores
 * at byte offsets; every function is exported (runtime_api.h). */
#ifndef KVOR_RUNTIME_MEM_H
#define KVOR_RUNTIME_MEM_H

#include "../runtime_api.h"

#endif /* KVOR_RUNTIME_MEM_H */
