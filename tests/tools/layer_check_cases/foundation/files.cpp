#include "platform/fs.h"
#include "driver/compile_pipeline.h"
