// The local variables of a body (see local_declarations.h).
#include "lsp/local_declarations.h"

namespace kvor {

// Walks the tree depth first and appends to `out` without clearing it, so recursive calls share
// one list. The pointers are borrowed from the tree and must not outlive it.
void collectLocalDeclarations(const Stmt* stmt, std::vector<const VarDecl*>& out) {
    // Lets the cases below pass on an absent child, such as a missing else, unchecked.
    if (stmt == nullptr) return;
    switch (stmt->kind) {
        case StmtKind::Block:
            for (const StmtPtr& inner : static_cast<const BlockStmt*>(stmt)->stmts) {
                collectLocalDeclarations(inner.get(), out);
            }
            return;
        case StmtKind::VarDecl:
            // One statement can add several entries: two declarators give two, in order.
            for (const auto& decl : static_cast<const StmtVarDecl*>(stmt)->decls) out.push_back(decl.get());
            return;
        case StmtKind::If: {
            const auto* branch = static_cast<const IfStmt*>(stmt);
            // Both branches are collected, so the list doesn't tell which names share a scope.
            collectLocalDeclarations(branch->thenStmt.get(), out);
            collectLocalDeclarations(branch->elseStmt.get(), out);
            return;
        }
        case StmtKind::For: collectLocalDeclarations(static_cast<const ForStmt*>(stmt)->body.get(), out); return;
        case StmtKind::Foreach: collectLocalDeclarations(static_cast<const ForeachStmt*>(stmt)->body.get(), out); return;
        case StmtKind::While: collectLocalDeclarations(static_cast<const WhileStmt*>(stmt)->body.get(), out); return;
        case StmtKind::Try: {
            const auto* attempt = static_cast<const TryStmt*>(stmt);
            collectLocalDeclarations(attempt->tryBlock.get(), out);
            collectLocalDeclarations(attempt->catchBlock.get(), out);
            return;
        }
        // A new statement kind with nested statements is skipped silently until it gets a case.
        default: return;
    }
}

}  // namespace kvor
