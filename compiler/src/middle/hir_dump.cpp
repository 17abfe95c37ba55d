/*
 * Renders a HIR program as indented text. dumpHir writes a header for each function and passes its
 * body to hirBlockToString, which calls hirStmtToString for its statements; these call back into
 * the block printer for nested bodies and into hirExprToString and hirTypeToString for what stands
 * on a line. Statement text brings its own indentation and line end, block text starts at the
 * opening brace because its caller has already begun the line, and expression and type text is
 * bare. The functions only read the tree, and a null expression or statement gives empty text.
 */
#include "middle/hir_dump.h"

#include <cstdio>
#include <iterator>

namespace kvor {

namespace {

// Each row of the included list becomes one entry made of its number, form and text; the other
// columns are ignored here. callName uses the call kind as an index into this table, so the rows
// must stand in the order of their numbers, from 0 and without gaps.
constexpr HirCallNameRow kCallNames[] = {
#define KVOR_HIR_CALL(name, number, form, text, mirForm, mirText) {number, HirCallNameForm::form, text},
#include "frontend/hir_call_kinds.def"
#undef KVOR_HIR_CALL
};

// Two spaces for each level, so depth 3 gives six. A negative depth counts as 0, since casting it
// to size_t would ask for an enormous string.
std::string indent(int depth) { return std::string(static_cast<size_t>(depth > 0 ? depth : 0) * 2, ' '); }

std::string formatG(double v) {
  char buf[64];
  // `%g` keeps six significant digits and drops trailing zeros: 2.0 prints as `2` and 1234567.0 as
  // `1.23457e+06`. The text is for reading, not for getting the exact value back.
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::string escapeString(const std::string& s) {
  std::string out = "\"";
  // The bytes are taken as unsigned so that those from 0x80 up compare above 0x7E and format as
  // two hex digits; a negative char would be widened to an int and print as eight.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c > 0x7E) {
          char buf[8];
          // The escape takes four characters and a terminator, which fits the buffer. Byte 0x07
          // becomes `\x07`, and a multi-byte character comes out as one escape per byte.
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

const char* syncOpText(int32_t op) {
  static const char* const kSync[] = {"mutex_lock", "mutex_unlock", "semaphore_wait", "semaphore_signal",
                                      "event_wait", "event_set",    "event_reset",    "barrier_wait"};
  // Operations count from 1 and the table from 0: operation 3 reads entry 2, `semaphore_wait`.
  // Both bounds must follow the table when an entry is added.
  if (op < 1 || op > 8) return "";
  return kSync[op - 1];
}

std::string callName(const HirCall& c) {
  // The sign is tested before the cast, and a kind beyond the table gives an empty name instead of
  // a read past its end.
  if (c.callKind < 0 || static_cast<size_t>(c.callKind) >= std::size(kCallNames)) return "";
  const HirCallNameRow& row = kCallNames[c.callKind];
  switch (row.form) {
    case HirCallNameForm::Fixed:
      return row.text;
    // A method is qualified by its class, as in `Point.length`, and a free function stands alone.
    // A call without a resolved target prints `?`, as it does in the other forms that use the
    // target.
    case HirCallNameForm::Target:
      if (!c.target) return "?";
      if (c.target->isMethod) return c.target->className + "." + c.target->name;
      return c.target->name;
    case HirCallNameForm::Sync:
      return syncOpText(c.syncOp);
    case HirCallNameForm::Async:
      return std::string(row.text) + (c.target ? c.target->name : std::string("?"));
    case HirCallNameForm::TargetName:
      return c.target ? c.target->name : std::string("?");
    case HirCallNameForm::Variant:
      // The variant's index stands in when it has no name: with qualName `Shape` and index 2, the
      // result is `Shape.2`.
      return c.qualName + "." + (c.variantName.empty() ? std::to_string(c.variantIndex) : c.variantName);
    case HirCallNameForm::TypeArg:
      // Only the closing bracket is added here, so the opening one has to come from the row's
      // text.
      return std::string(row.text) + c.qualName + ">";
    case HirCallNameForm::Symbol:
      return c.symbol;
    case HirCallNameForm::Empty:
      return "";
  }
  return "";
}

std::string joinExprs(const std::vector<HirExprPtr>& list) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    // A null element gives empty text but keeps its separator, so the positions of the others stay
    // visible: `a, , b`.
    out += hirExprToString(list[i].get());
  }
  return out;
}

std::string paramList(const std::vector<HirParam>& params) {
  std::string out;
  for (size_t i = 0; i < params.size(); ++i) {
    if (i) out += ", ";
    out += params[i].name + ": " + hirTypeToString(params[i].type);
  }
  return out;
}

// The init part of a `for` header has to stay on one line, so the declaration is spelled out here
// without the indentation and line end that hirStmtToString would add. A missing init is empty,
// and a statement of another kind shows as `?`.
std::string forInit(const HirStmt* s) {
  if (!s) return "";
  if (s->kind == HirStmtKind::VarDecl) {
    const auto* d = static_cast<const HirVarDecl*>(s);
    std::string out = "var " + d->name + ": " + hirTypeToString(d->type);
    if (d->init) out += " = " + hirExprToString(d->init.get());
    return out;
  }
  if (s->kind == HirStmtKind::ExprStmt) return hirExprToString(static_cast<const HirExprStmt*>(s)->expr.get());
  return "?";
}

}  // namespace

// Gives other files access to the table, which is local to this one. The table is static, so the
// returned pointer stays valid for the whole run; `count` receives the number of rows.
const HirCallNameRow* hirCallNameRows(size_t& count) {
  count = sizeof kCallNames / sizeof kCallNames[0];
  return kCallNames;
}

std::string hirTypeToString(const Type& t) {
  // A component type's text, or `missing` where the type has none.
  auto part = [](const auto& component, const char* missing) {
    return component ? hirTypeToString(*component) : std::string(missing);
  };
  switch (t.kind) {
    case TypeKind::Void:
      return "void";
    case TypeKind::Int:
      return "int<" + std::to_string(t.bits) + ">";
    case TypeKind::UInt:
      return "uint<" + std::to_string(t.bits) + ">";
    case TypeKind::Float:
      return "float<" + std::to_string(t.bits) + ">";
    case TypeKind::Bool:
      return "bool";
    case TypeKind::Char:
      return "char";
    case TypeKind::String:
      return "string";
    case TypeKind::Class:
      return "class " + t.name;
    case TypeKind::Enum:
      return "enum " + t.name;
    case TypeKind::Array:
      // Nested types are rendered by recursion through `part`: an array of four 32-bit integers is
      // `[int<32> x 4]`, and a list of such arrays is `list<[int<32> x 4]>`.
      return "[" + part(t.elem, "?") + " x " + std::to_string(t.count) + "]";
    case TypeKind::List:
      return "list<" + part(t.elem, "?") + ">";
    case TypeKind::Option:
      return "option<" + part(t.elem, "?") + ">";
    case TypeKind::Result:
      return "result<" + part(t.elem, "?") + ", " + part(t.second, "?") + ">";
    case TypeKind::Task:
      // For tasks, channels and function results, an absent component is a meaningful `void`; for
      // the containers above it shows as `?`.
      return "task<" + part(t.elem, "void") + ">";
    case TypeKind::Channel:
      return "channel<" + part(t.elem, "void") + ">";
    case TypeKind::Mutex:
      return "mutex";
    case TypeKind::Semaphore:
      return "semaphore";
    case TypeKind::Event:
      return "event";
    case TypeKind::Barrier:
      return "barrier";
    case TypeKind::TypeParam:
      return t.name;
    case TypeKind::Function: {
      std::string out = "func<(";
      for (size_t i = 0; i < t.args.size(); ++i) {
        if (i) out += ", ";
        out += hirTypeToString(t.args[i]);
      }
      // The parenthesis closes the parameter list opened above, and the bracket closes the whole
      // type: `func<(int<64>, bool) -> void>`.
      return out + ") -> " + part(t.elem, "void") + ">";
    }
    default:
      return "?";
  }
}

// Builds the text bottom-up, each node joining the texts of its children. A null expression gives
// an empty string, which lets callers pass optional parts, such as the pieces of a `for` header,
// without testing them. Kinds without a case also print as nothing.
std::string hirExprToString(const HirExpr* e) {
  if (!e) return "";
  switch (e->kind) {
    case HirExprKind::IntLit: {
      const auto* i = static_cast<const HirIntLit*>(e);
      return std::to_string(i->value) + (i->isUnsigned ? "u" : "");
    }
    case HirExprKind::FloatLit:
      return formatG(static_cast<const HirFloatLit*>(e)->value);
    case HirExprKind::StringLit:
      return escapeString(static_cast<const HirStringLit*>(e)->value);
    case HirExprKind::CharLit: {
      const int32_t v = static_cast<const HirCharLit*>(e)->value;
      char buf[16];
      // Printable ASCII is shown as itself and the rest as a hex escape: 65 gives `'A'` and 10
      // gives `'\x0a'`. The mask keeps the escape to two digits, within the buffer.
      if (v >= 32 && v <= 126) {
        std::snprintf(buf, sizeof buf, "'%c'", static_cast<char>(v));
      } else {
        std::snprintf(buf, sizeof buf, "'\\x%02x'", static_cast<unsigned>(v) & 0xFFu);
      }
      return buf;
    }
    case HirExprKind::BoolLit:
      return static_cast<const HirBoolLit*>(e)->value ? "true" : "false";
    case HirExprKind::NullLit:
      return "null";
    case HirExprKind::Var: {
      const auto* v = static_cast<const HirVar*>(e);
      // The global test comes first, so a global that is also constant prints as `@name` without
      // its value. A local constant shows its value, as in `N=8`.
      if (v->isGlobal) return "@" + (v->symbol.empty() ? v->name : v->symbol.str());
      if (v->isConst) return v->name + "=" + std::to_string(v->annotation().constValue);
      return v->name;
    }
    case HirExprKind::Member: {
      const auto* m = static_cast<const HirMember*>(e);
      std::string out = hirExprToString(m->object.get()) + "." + m->member;
      // The marks are independent of one another and are appended in this fixed order, so a member
      // with several flags shows them all.
      if (m->isEnumConst) out += "[" + std::to_string(m->constValue) + "]";
      if (m->isPayloadVariant) out += "[ctor " + std::to_string(m->variantIndex) + "]";
      if (m->isProperty) out += "[prop]";
      if (m->isTaskWait) out += "[wait]";
      if (m->isTaskCancelled) out += "[cancelled]";
      return out;
    }
    case HirExprKind::Index: {
      const auto* i = static_cast<const HirIndex*>(e);
      return hirExprToString(i->object.get()) + "[" + hirExprToString(i->index.get()) + "]";
    }
    case HirExprKind::ArrayLit:
      return "[" + joinExprs(static_cast<const HirArrayLit*>(e)->elements) + "]";
    case HirExprKind::TupleLit:
      return "(" + joinExprs(static_cast<const HirTupleLit*>(e)->elements) + ")";
    case HirExprKind::Call: {
      const auto* c = static_cast<const HirCall*>(e);
      return callName(*c) + "(" + joinExprs(c->args) + ")";
    }
    case HirExprKind::Binary: {
      const auto* b = static_cast<const HirBinary*>(e);
      // The parentheses make the tree's grouping explicit without any precedence rules: `(a + (b *
      // c))`. The marks after them show that the operator is carried out by an equality or
      // comparison method of the operands' type.
      std::string out = "(" + hirExprToString(b->lhs.get()) + " " + binaryOpSpelling(b->op) + " " +
                        hirExprToString(b->rhs.get()) + ")";
      if (b->equalsMethod()) out += " [equ]";
      if (b->compareMethod()) out += " [cmp]";
      return out;
    }
    case HirExprKind::Unary: {
      const auto* u = static_cast<const HirUnary*>(e);
      const std::string o = hirExprToString(u->operand.get());
      switch (u->op) {
        case UnaryOp::Negate:
          // The parentheses keep a double negation, `(-(-x))`, apart from the pre-decrement `--x`.
          return "(-" + o + ")";
        case UnaryOp::Not:
          return "!" + o;
        case UnaryOp::BitNot:
          return "~" + o;
        case UnaryOp::PreIncrement:
          return "++" + o;
        case UnaryOp::PreDecrement:
          return "--" + o;
        case UnaryOp::PostIncrement:
          return o + "++";
        case UnaryOp::PostDecrement:
          return o + "--";
        default:
          return o;
      }
    }
    case HirExprKind::Assign: {
      const auto* a = static_cast<const HirAssign*>(e);
      static const char* const kOps[] = {"=", "+=", "-=", "*=", "/=", "%="};
      // The operator's number is the index into the table, so the spellings must stay in the order
      // of AssignOp; any number outside 0 to 5 prints as `?`.
      const char* op = a->op >= 0 && a->op <= 5 ? kOps[a->op] : "?";
      return hirExprToString(a->target.get()) + " " + op + " " + hirExprToString(a->value.get());
    }
    case HirExprKind::Cast: {
      const auto* c = static_cast<const HirCast*>(e);
      return "((" + hirTypeToString(c->targetType) + ") " + hirExprToString(c->operand.get()) + ")";
    }
    case HirExprKind::New: {
      const auto* n = static_cast<const HirNew*>(e);
      // A channel shows its capacity in the brackets, not its element type: capacity 4 gives `new
      // channel<4>`.
      if (n->isChannel) return "new channel<" + std::to_string(n->channelCapacity) + ">";
      return "new " + n->className + "(" + joinExprs(n->args) + ")";
    }
    case HirExprKind::This:
      return "this";
    case HirExprKind::CellTag:
      return "tag(" + hirExprToString(static_cast<const HirCellTag*>(e)->operand.get()) + ")";
    case HirExprKind::LoadAt: {
      const auto* l = static_cast<const HirLoadAt*>(e);
      return "*(" + hirExprToString(l->base.get()) + " + " + std::to_string(l->offset) + ")";
    }
    case HirExprKind::OptCtor: {
      const auto* o = static_cast<const HirOptCtor*>(e);
      if (!o->value) return o->ctorName;
      return o->ctorName + "(" + hirExprToString(o->value.get()) + ")";
    }
    case HirExprKind::SpawnExpr: {
      const auto* s = static_cast<const HirSpawnExpr*>(e);
      std::string out = "spawn { ";
      if (s->body) {
        // The statements are printed at depth 0 and bring their own line ends, so a spawn
        // expression can spread the line it stands in over several.
        for (const auto& st : s->body->stmts) out += hirStmtToString(st.get(), 0);
      }
      return out + " }";
    }
    case HirExprKind::AwaitExpr:
      return "await " + hirExprToString(static_cast<const HirAwaitExpr*>(e)->operand.get());
    case HirExprKind::Lambda:
      return "lambda(" + paramList(static_cast<const HirLambda*>(e)->params) + ") => ...";
    default:
      return "";
  }
}

// `depth` is the level of the line the brace opens on: the statements go one level deeper and the
// closing brace returns to it. The opening brace is not indented, since the caller has already
// written the start of its line. A null block prints as an empty pair of braces.
std::string hirBlockToString(const HirBlock* block, int depth) {
  std::string out = "{\n";
  if (block) {
    for (const auto& s : block->stmts) out += hirStmtToString(s.get(), depth + 1);
  }
  return out + indent(depth) + "}\n";
}

// Like the block printer, this expects the caller to have indented the first line.
std::string hirIfChainToString(const HirIf& s, int depth) {
  std::string out = "if (" + hirExprToString(s.cond.get()) + ") " + hirBlockToString(s.thenBlock.get(), depth);
  if (s.elseBlock) {
    // The block before it ended its line, so `else` starts a new one and needs its own
    // indentation.
    out += indent(depth) + "else ";
    if (s.elseBlock->kind == HirStmtKind::If) {
      // An `if` in the else position is printed at the same depth, so a long chain stays flat as
      // `else if (b) {` instead of moving right with each link.
      out += hirIfChainToString(static_cast<const HirIf&>(*s.elseBlock), depth);
    } else if (s.elseBlock->kind == HirStmtKind::Block) {
      out += hirBlockToString(static_cast<const HirBlock*>(s.elseBlock.get()), depth);
    } else {
      // A single statement that is not a block gets braces of its own, so every else branch reads
      // alike.
      out += "{\n" + hirStmtToString(s.elseBlock.get(), depth + 1) + indent(depth) + "}\n";
    }
  }
  return out;
}

std::string hirStmtToString(const HirStmt* s, int depth) {
  const std::string i = indent(depth);
  if (!s) return "";
  switch (s->kind) {
    case HirStmtKind::Block:
      return i + hirBlockToString(static_cast<const HirBlock*>(s), depth);
    case HirStmtKind::VarDecl: {
      const auto* d = static_cast<const HirVarDecl*>(s);
      std::string out = i + "var " + d->name + ": " + hirTypeToString(d->type);
      if (d->init) out += " = " + hirExprToString(d->init.get());
      return out + "\n";
    }
    case HirStmtKind::ExprStmt: {
      const auto* e = static_cast<const HirExprStmt*>(s);
      // A statement that only stands on its line (for its statement hook).
      if (!e->expr) return i + "line " + std::to_string(s->line) + "\n";
      return i + hirExprToString(e->expr.get()) + "\n";
    }
    case HirStmtKind::Return: {
      const auto* r = static_cast<const HirReturn*>(s);
      if (!r->value) return i + "return\n";
      return i + "return " + hirExprToString(r->value.get()) + "\n";
    }
    case HirStmtKind::If: {
      const auto* f = static_cast<const HirIf*>(s);
      if (!f->elseBlock) return i + "if (" + hirExprToString(f->cond.get()) + ") " + hirBlockToString(f->thenBlock.get(), depth);
      return i + hirIfChainToString(*f, depth);
    }
    case HirStmtKind::While: {
      const auto* w = static_cast<const HirWhile*>(s);
      return i + "while (" + hirExprToString(w->cond.get()) + ") " + hirBlockToString(w->body.get(), depth);
    }
    case HirStmtKind::DoWhile: {
      const auto* w = static_cast<const HirDoWhile*>(s);
      // The body's text ends with a line break, so the condition begins a new line and is indented
      // again.
      return i + "do " + hirBlockToString(w->body.get(), depth) + i + "while (" + hirExprToString(w->cond.get()) + ")\n";
    }
    case HirStmtKind::For: {
      const auto* f = static_cast<const HirFor*>(s);
      // Absent parts leave only their separators: a loop with none of the three prints as `for (;
      // ; ) {`.
      return i + "for (" + forInit(f->init.get()) + "; " + hirExprToString(f->cond.get()) + "; " +
             hirExprToString(f->step.get()) + ") " + hirBlockToString(f->body.get(), depth);
    }
    case HirStmtKind::Break:
      return i + "break\n";
    case HirStmtKind::Continue:
      return i + "continue\n";
    case HirStmtKind::Panic:
      return i + "panic(" + hirExprToString(static_cast<const HirPanic*>(s)->message.get()) + ")\n";
    case HirStmtKind::Assert:
      return i + "assert(" + hirExprToString(static_cast<const HirAssert*>(s)->cond.get()) + ")\n";
    case HirStmtKind::Throw:
      return i + "throw " + hirExprToString(static_cast<const HirThrow*>(s)->value.get()) + "\n";
    case HirStmtKind::Try: {
      const auto* t = static_cast<const HirTry*>(s);
      std::string out = i + "try " + hirBlockToString(t->body.get(), depth);
      // The catch clause follows on its own line, after the line end of the body; the handler is
      // read only when the flag is set.
      if (t->hasCatch) {
        out += i + "catch (" + hirTypeToString(t->catchType) + " " + t->catchName + ") " +
               hirBlockToString(t->handler.get(), depth);
      }
      return out;
    }
    case HirStmtKind::Lock: {
      const auto* l = static_cast<const HirLock*>(s);
      return i + "lock (" + hirExprToString(l->lockExpr.get()) + ") " + hirBlockToString(l->body.get(), depth);
    }
    case HirStmtKind::Spawn:
      return i + "spawn " + hirBlockToString(static_cast<const HirSpawn*>(s)->body.get(), depth);
    case HirStmtKind::Parallel: {
      const auto* p = static_cast<const HirParallel*>(s);
      std::string out = i + (p->deterministic ? "parallel deterministic {\n" : "parallel {\n");
      // The branches are printed as ordinary statements one level in, so this case writes the
      // surrounding braces itself instead of using hirBlockToString.
      for (const auto& b : p->branches) out += hirStmtToString(b.get(), depth + 1);
      return out + i + "}\n";
    }
    case HirStmtKind::ParallelForeach: {
      const auto* p = static_cast<const HirParallelForeach*>(s);
      std::string out = i + "parallel foreach (" + p->varName + ": " + hirTypeToString(p->varType) + " in " +
                        hirExprToString(p->iterable.get()) + ")";
      // The batch size is shown only when it is positive; zero or less leaves the mark out.
      if (p->batchSize > 0) out += " [batch " + std::to_string(p->batchSize) + "]";
      return out + " " + hirBlockToString(p->body.get(), depth);
    }
    default:
      // Statement kinds without a case leave no trace in the dump, not even an empty line.
      return "";
  }
}

std::string dumpHir(const HirProgram& program) {
  std::string out;
  for (const auto& fn : program.functions) {
    // A body ends with a line break, so this second one puts an empty line between functions. The
    // test on `out` keeps the dump from starting with one.
    if (!out.empty()) out += "\n";
    out += "fn " + fn.name + "(" + paramList(fn.params) + ")";
    if (fn.hasReturnType) out += " -> " + hirTypeToString(fn.returnType);
    if (fn.isMethod) out += " [method of " + fn.className + "]";
    // The module is named only when it is set and is not `main`, which keeps the headers of the
    // main module short.
    if (!fn.module.empty() && fn.module != "main") out += " [module " + fn.module + "]";
    if (fn.body) out += " " + hirBlockToString(fn.body.get(), 0);
  }
  return out;
}

}  // namespace kvor
