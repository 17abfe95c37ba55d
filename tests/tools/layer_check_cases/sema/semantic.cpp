#include "frontend/ast.h"
#include "driver/foundation/messages.h"
#include "platform/fs.h"
