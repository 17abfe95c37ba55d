#include "frontend/ast.h"
#include "foundation/messages.h"
#include "platform/fs.h"
#include "sema/checker.h"
