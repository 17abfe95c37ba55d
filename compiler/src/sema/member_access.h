// The member-access and indexing checker (member_access.cpp), as the expression checker
// reaches it. Private to sema/, like checker.h.
#pragma once

#include "sema/checker.h"

namespace kvor {

Type checkMember(Checker& c, MemberExpr* expr);
Type checkIndex(Checker& c, IndexExpr* expr);

}  // namespace kvor
