/* The small image library (img module): images as lists of samples, PPM files;
 * every function is exported (runtime_api.h). */
#ifndef KVOR_RUNTIME_IMG_H
#define KVOR_RUNTIME_IMG_H

#include "../runtime_api.h"

#endif /* KVOR_RUNTIME_IMG_H */
