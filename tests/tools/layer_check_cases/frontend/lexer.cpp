// An upward include: the front end reaching into the analyser.
#include "sema/semantic.h"
#include "frontend/ast.h"
