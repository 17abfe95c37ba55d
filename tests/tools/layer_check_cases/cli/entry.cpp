#include "driver/compile_pipeline.h"
#include "lsp/server.h"
#include "x64/x64.h"
