// The names a body declares and the lines that see them (see visible_names.h).
#include "lsp/visible_names.h"

#include <algorithm>

#include "frontend/path_normalize.h"

namespace kvor {

namespace {

// Calls `onExpr` on every expression and `onStmt` on every statement directly inside `e`.
template <typename OnExpr, typename OnStmt>
void forEachChild(const Expr& e, OnExpr&& onExpr, OnStmt&& onStmt) {
    // Child slots can be empty, such as the guard of a match arm, so null is filtered here and the
    // callbacks can take references.
    auto each = [&](const ExprPtr& child) {
        if (child) onExpr(*child);
    };
    switch (e.kind) {
        case ExprKind::Member: each(static_cast<const MemberExpr&>(e).object); break;
        case ExprKind::OptMember: each(static_cast<const OptMemberExpr&>(e).object); break;
        case ExprKind::Index: {
            const auto& index = static_cast<const IndexExpr&>(e);
            each(index.object);
            each(index.index);
            break;
        }
        case ExprKind::OptIndex: {
            const auto& index = static_cast<const OptIndexExpr&>(e);
            each(index.object);
            each(index.index);
            break;
        }
        case ExprKind::ArrayLit:
            for (const ExprPtr& element : static_cast<const ArrayLitExpr&>(e).elements) each(element);
            break;
        case ExprKind::TupleLit:
            for (const ExprPtr& element : static_cast<const TupleLitExpr&>(e).elements) each(element);
            break;
        case ExprKind::Call: {
            const auto& call = static_cast<const CallExpr&>(e);
            each(call.callee);
            for (const ExprPtr& arg : call.args) each(arg);
            break;
        }
        case ExprKind::Binary: {
            const auto& binary = static_cast<const BinaryExpr&>(e);
            each(binary.lhs);
            each(binary.rhs);
            break;
        }
        case ExprKind::Unary: each(static_cast<const UnaryExpr&>(e).operand); break;
        case ExprKind::Assign: {
            const auto& assign = static_cast<const AssignExpr&>(e);
            each(assign.target);
            each(assign.value);
            break;
        }
        case ExprKind::Ternary: {
            const auto& ternary = static_cast<const TernaryExpr&>(e);
            each(ternary.cond);
            each(ternary.thenExpr);
            each(ternary.elseExpr);
            break;
        }
        case ExprKind::Cast: each(static_cast<const CastExpr&>(e).operand); break;
        case ExprKind::New:
            for (const ExprPtr& arg : static_cast<const NewExpr&>(e).args) each(arg);
            break;
        case ExprKind::Match: {
            const auto& match = static_cast<const MatchExpr&>(e);
            each(match.subject);
            // The arm's pattern is not passed to either callback. The names it binds are picked up
            // by NameCollector::pattern_, which is one reason why the collector walks match arms
            // itself.
            for (const MatchArm& arm : match.arms) {
                each(arm.guard);
                for (const StmtPtr& stmt : arm.body) onStmt(*stmt);
                each(arm.result);
            }
            break;
        }
        case ExprKind::OptCtor: each(static_cast<const OptCtorExpr&>(e).value); break;
        case ExprKind::Try: each(static_cast<const TryExpr&>(e).operand); break;
        case ExprKind::Coalesce: {
            const auto& coalesce = static_cast<const CoalesceExpr&>(e);
            each(coalesce.lhs);
            each(coalesce.rhs);
            break;
        }
        case ExprKind::Spawn: {
            const auto& spawn = static_cast<const SpawnExpr&>(e);
            if (spawn.body) onStmt(*spawn.body);
            break;
        }
        case ExprKind::Await: each(static_cast<const AwaitExpr&>(e).operand); break;
        case ExprKind::Lambda: {
            const auto& lambda = static_cast<const LambdaExpr&>(e);
            if (lambda.body) onStmt(*lambda.body);
            break;
        }
        // Kinds not listed count as leaves. A new kind of expression that holds others needs a
        // case above; otherwise lastLineOf ends its range too early and the collector misses
        // lambdas inside it.
        default: break;
    }
}

template <typename OnExpr, typename OnStmt>
void forEachChild(const Stmt& s, OnExpr&& onExpr, OnStmt&& onStmt) {
    auto expr = [&](const ExprPtr& child) {
        if (child) onExpr(*child);
    };
    auto stmt = [&](const Stmt* child) {
        if (child != nullptr) onStmt(*child);
    };
    switch (s.kind) {
        case StmtKind::Block:
            for (const StmtPtr& inner : static_cast<const BlockStmt&>(s).stmts) stmt(inner.get());
            break;
        case StmtKind::If: {
            const auto& branch = static_cast<const IfStmt&>(s);
            expr(branch.cond);
            stmt(branch.thenStmt.get());
            stmt(branch.elseStmt.get());
            break;
        }
        case StmtKind::For: {
            const auto& loop = static_cast<const ForStmt&>(s);
            stmt(loop.init.get());
            expr(loop.cond);
            expr(loop.step);
            stmt(loop.body.get());
            break;
        }
        case StmtKind::While: {
            const auto& loop = static_cast<const WhileStmt&>(s);
            expr(loop.cond);
            stmt(loop.body.get());
            break;
        }
        case StmtKind::DoWhile: {
            const auto& loop = static_cast<const DoWhileStmt&>(s);
            stmt(loop.body.get());
            expr(loop.cond);
            break;
        }
        case StmtKind::Return: expr(static_cast<const ReturnStmt&>(s).value); break;
        case StmtKind::Expr: expr(static_cast<const ExprStmt&>(s).expr); break;
        case StmtKind::VarDecl:
            // Only the initialisers are children. The declared names are added by
            // NameCollector::statement before it descends.
            for (const auto& decl : static_cast<const StmtVarDecl&>(s).decls) expr(decl->init);
            break;
        case StmtKind::Switch: {
            const auto& choice = static_cast<const SwitchStmt&>(s);
            expr(choice.subject);
            for (const SwitchCase& option : choice.cases) {
                for (const StmtPtr& inner : option.stmts) stmt(inner.get());
            }
            for (const StmtPtr& inner : choice.defaultStmts) stmt(inner.get());
            break;
        }
        case StmtKind::Foreach: {
            const auto& loop = static_cast<const ForeachStmt&>(s);
            expr(loop.iterable);
            stmt(loop.body.get());
            break;
        }
        case StmtKind::Panic: expr(static_cast<const PanicStmt&>(s).message); break;
        case StmtKind::Assert: expr(static_cast<const AssertStmt&>(s).cond); break;
        case StmtKind::Try: {
            const auto& attempt = static_cast<const TryStmt&>(s);
            stmt(attempt.tryBlock.get());
            stmt(attempt.catchBlock.get());
            break;
        }
        case StmtKind::Throw: expr(static_cast<const ThrowStmt&>(s).value); break;
        case StmtKind::Lock: {
            const auto& lock = static_cast<const LockStmt&>(s);
            expr(lock.lockExpr);
            stmt(lock.body.get());
            break;
        }
        case StmtKind::Spawn: stmt(static_cast<const SpawnStmt&>(s).body.get()); break;
        case StmtKind::Parallel:
            for (const auto& branch : static_cast<const ParallelStmt&>(s).branches) stmt(branch.get());
            break;
        case StmtKind::Destructure: expr(static_cast<const StmtDestructure&>(s).init); break;
        default: break;
    }
}

// Declared ahead because the two overloads call each other: statements hold expressions, and
// lambdas, spawns and match arms hold statements.
int32_t lastLineOf(const Expr& e);

// The last line a statement covers: that of its last part, or of a block's closing brace.
int32_t lastLineOf(const Stmt& s) {
    int32_t last = s.kind == StmtKind::Block ? std::max(s.line, static_cast<const BlockStmt&>(s).closeLine) : s.line;
    forEachChild(
        s, [&](const Expr& child) { last = std::max(last, lastLineOf(child)); },
        [&](const Stmt& child) { last = std::max(last, lastLineOf(child)); });
    return last;
}

int32_t lastLineOf(const Expr& e) {
    int32_t last = e.line;
    forEachChild(
        e, [&](const Expr& child) { last = std::max(last, lastLineOf(child)); },
        [&](const Stmt& child) { last = std::max(last, lastLineOf(child)); });
    return last;
}

// Walks a body and keeps the declarations that `line` sees.
class NameCollector {
public:
    // The collector appends to the caller's vector through a reference, so that vector must
    // outlive it.
    NameCollector(int32_t line, std::vector<VisibleName>& out) : line_(line), out_(out) {}

    // Stores the address of `name` and the `type` pointer, not copies, so callers must pass
    // strings and types that belong to the syntax tree, and the results are usable only as long as
    // the tree is. A declaration on the line itself counts as visible, since only lines are
    // compared, not columns. The empty name stands for "no name" and is dropped.
    void add(VisibleName::Kind kind, const std::string& name, const Type* type, int32_t declLine) {
        if (!name.empty() && declLine <= line_) out_.push_back({kind, &name, type, declLine});
    }

    // A scope seen from the line: it starts at or before it and its statements reach it.
    template <typename Node>
    bool reaches(const Node& node) const {
        return node.line <= line_ && line_ <= lastLineOf(node);
    }

    void statement(const Stmt& s) {
        switch (s.kind) {
            // A block or a `for` that the line does not reach is dropped with all it contains, so
            // its locals do not leak into the code after it. The `for` is tested as a whole
            // because the variable of its header lives outside the body block. Statements such as
            // `if` and `while` need no test of their own here: they declare no name themselves,
            // and a block inside them is tested when the walk gets to it.
            case StmtKind::Block:
            case StmtKind::For:
                if (!reaches(s)) return;
                break;
            case StmtKind::VarDecl:
                // There is no reach test, since a declaration stays visible after its own last
                // line. The name goes in before the initialiser is walked, so a lambda parameter
                // of the same name inside the initialiser comes later in the list and wins in
                // findVisibleName.
                for (const auto& decl : static_cast<const StmtVarDecl&>(s).decls)
                    add(VisibleName::Kind::Local, decl->name, &decl->type, decl->line);
                break;
            case StmtKind::Foreach: {
                // The loop variable belongs to the loop, so a line after the body must not see it.
                // It is added ahead of the body, whose own declarations may hide it.
                if (!reaches(s)) return;
                const auto& loop = static_cast<const ForeachStmt&>(s);
                add(VisibleName::Kind::Local, loop.varName, &loop.varType, s.line);
                break;
            }
            case StmtKind::Destructure: {
                const auto& destructure = static_cast<const StmtDestructure&>(s);
                // Without a declaration the names are targets that exist already, so nothing is
                // added; the initialiser is still walked below.
                if (!destructure.isDeclaration) break;
                for (std::size_t i = 0; i < destructure.names.size(); ++i) {
                    // Names and element types are paired by index. With three names and two known
                    // element types the third name is kept with a null type, so readers of the
                    // result have to expect null.
                    const Type* type = i < destructure.type.elems.size() ? &destructure.type.elems[i] : nullptr;
                    add(VisibleName::Kind::Local, destructure.names[i], type, s.line);
                }
                break;
            }
            case StmtKind::Try: {
                const auto& attempt = static_cast<const TryStmt&>(s);
                if (attempt.tryBlock) statement(*attempt.tryBlock);
                // The caught name is visible in the catch block alone, so it is added only when
                // the line is inside that block, and before the block's own declarations.
                if (attempt.catchBlock && reaches(*attempt.catchBlock)) {
                    add(VisibleName::Kind::Local, attempt.catchName, &attempt.catchType, attempt.catchBlock->line);
                    statement(*attempt.catchBlock);
                }
                // Both blocks have been walked by now; going on to forEachChild would add their
                // names a second time.
                return;
            }
            default: break;
        }
        forEachChild(
            s, [&](const Expr& child) { expression(child); }, [&](const Stmt& child) { statement(child); });
    }

    void expression(const Expr& e) {
        if (e.kind == ExprKind::Lambda) {
            // Lambda parameters are visible only inside the lambda. Leaving here also skips the
            // locals of its body.
            if (!reaches(e)) return;
            // A parameter without a recorded line takes that of the lambda, which is known to be
            // at or before the line looked at, so `add` keeps it.
            for (const LambdaParam& param : static_cast<const LambdaExpr&>(e).params)
                add(VisibleName::Kind::LambdaParameter, param.name, &param.type, param.line > 0 ? param.line : e.line);
        } else if (e.kind == ExprKind::Match) {
            const auto& match = static_cast<const MatchExpr&>(e);
            // The subject lies outside the arms and is walked on its own. Each arm is a scope with
            // its own names, so arm_ tests them one by one, and the return keeps forEachChild from
            // walking the arms again without that test.
            if (match.subject) expression(*match.subject);
            for (const MatchArm& arm : match.arms) arm_(arm);
            return;
        }
        forEachChild(
            e, [&](const Expr& child) { expression(child); }, [&](const Stmt& child) { statement(child); });
    }

private:
    void arm_(const MatchArm& arm) {
        int32_t last = arm.line;
        for (const StmtPtr& stmt : arm.body) last = std::max(last, lastLineOf(*stmt));
        if (arm.result) last = std::max(last, lastLineOf(*arm.result));
        if (arm.line > line_ || line_ > last) return;
        // The bindings go in before the guard, the body and the result are walked, so that a name
        // declared further inside stands later in the list and hides them.
        if (arm.hasBinding) add(VisibleName::Kind::Local, arm.bindingName, &arm.bindingType, arm.line);
        if (arm.pattern) pattern_(*arm.pattern, arm.line);
        if (arm.guard) expression(*arm.guard);
        for (const StmtPtr& stmt : arm.body) statement(*stmt);
        if (arm.result) expression(*arm.result);
    }

    void pattern_(const Pattern& pattern, int32_t line) {
        // With `bindsConstantTest` set the name introduces no variable and is left out.
        if (!pattern.bindingName.empty() && !pattern.bindsConstantTest)
            add(VisibleName::Kind::Local, pattern.bindingName, &pattern.bindingType, line);
        if (pattern.hasRest && !pattern.restName.empty())
            add(VisibleName::Kind::Local, pattern.restName, &pattern.restType, line);
        // Nested patterns can bind names at any depth. All of them get the arm's line, which arm_
        // has already found to be at or before the line looked at.
        for (const auto& sub : pattern.subPatterns) {
            if (sub) pattern_(*sub, line);
        }
    }

    int32_t line_;
    std::vector<VisibleName>& out_;
};

}  // namespace

std::vector<VisibleName> namesVisibleAt(const FunctionDecl& fn, int32_t line) {
    std::vector<VisibleName> names;
    NameCollector collector(line, names);
    // Parameters come first, then the body in source order, so outer names stand before inner
    // ones. findVisibleName relies on this order. A parameter without a recorded line takes the
    // function's.
    for (const auto& param : fn.params) {
        collector.add(VisibleName::Kind::Parameter, param->name, &param->type, param->line > 0 ? param->line : fn.line);
    }
    if (fn.body) {
        // The statements are walked directly instead of passing the body as a block, so no reach
        // test applies to the body: a line after its end still sees the top-level locals. Callers
        // settle beforehand, for example with functionAroundLine, whether the line belongs to
        // `fn`.
        for (const StmtPtr& stmt : fn.body->stmts) collector.statement(*stmt);
    }
    return names;
}

const VisibleName* findVisibleName(const std::vector<VisibleName>& names, std::string_view name) {
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (*it->name == name) return &*it;
    }
    return nullptr;
}

// `key` must already be in the form normalizePath gives, since the files of the declarations are
// normalised and compared with it as text.
const FunctionDecl* functionAroundLine(const Program& program, const std::string& key, int32_t line,
                                       const ClassDecl** owner) {
    const FunctionDecl* best = nullptr;
    const ClassDecl* bestOwner = nullptr;
    // Declarations of one file come one after another: its path is normalised once.
    const std::string* lastFile = nullptr;
    bool lastInFile = false;
    auto inFile = [&](const std::string& file) {
        // `lastFile` points at the string of an earlier declaration; that is sound because `file`
        // refers to a member of the program and not to a temporary.
        if (lastFile == nullptr || *lastFile != file) {
            lastFile = &file;
            lastInFile = normalizePath(file) == key;
        }
        return lastInFile;
    };
    auto consider = [&](const FunctionDecl& fn, const ClassDecl* cls, const std::string& file) {
        if (fn.line <= line && (best == nullptr || fn.line >= best->line) && inFile(file)) {
            best = &fn;
            bestOwner = cls;
        }
    };
    for (const DeclPtr& decl : program.decls) {
        if (decl->kind == DeclKind::Function) {
            consider(static_cast<const FunctionDecl&>(*decl), nullptr, decl->file);
        } else if (decl->kind == DeclKind::Class) {
            const auto& cls = static_cast<const ClassDecl&>(*decl);
            for (const auto& method : cls.methods) consider(*method, &cls, decl->file);
        }
    }
    // A line after the end of that function's body is outside every function (where the
    // closing brace's line is not recorded, the line after the last statement still
    // counts as inside).
    if (best != nullptr && (!best->body || line > lastLineOf(*best->body) + (best->body->closeLine > 0 ? 0 : 1))) {
        best = nullptr;
    }
    // `owner` is optional. When given, it is written on every call, with null for a free function
    // or when nothing was found, so callers need not set it beforehand.
    if (owner != nullptr) *owner = best != nullptr ? bestOwner : nullptr;
    return best;
}

}  // namespace kvor
