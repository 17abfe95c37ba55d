/* Every internal header of the runtime's modules, for the runtime's own tests.
 * The modules themselves include the headers they use; each group's header says
 * what the group is for and what it shares. */
#ifndef KVOR_RUNTIME_H
#define KVOR_RUNTIME_H

#ifdef __cplusplus
extern "C" {
#endif

#include "core/core.h"
#include "gc/gc.h"
#include "alloc/alloc.h"
#include "collections/collections.h"
#include "strings/strings.h"
#include "concurrency/concurrency.h"
#include "debug/debugger.h"
#include "mem/mem.h"
#include "net/net.h"
#include "img/img.h"

#ifdef __cplusplus
}
#endif

#endif /* KVOR_RUNTIME_H */
