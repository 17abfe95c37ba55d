// Planted: project builds include the package manager, which CMake does not link to them.
#include "driver/options.h"
#include "pkg/install.h"
