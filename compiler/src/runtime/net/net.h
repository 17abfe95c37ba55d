/* Blocking IPv4 sockets (net module); every function is exported (runtime_api.h). */
#ifndef KVOR_RUNTIME_NET_H
#define KVOR_RUNTIME_NET_H

#include "../runtime_api.h"

#endif /* KVOR_RUNTIME_NET_H */
