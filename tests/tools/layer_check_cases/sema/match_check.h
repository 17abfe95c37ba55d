// Planted: a checker's own header, private to sema because it includes the checker.
#pragma once

#include "sema/checker.h"
