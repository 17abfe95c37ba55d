// Match compilation: a match becomes a chain of pattern tests over a subject temporary.
// A done flag stops the chain after the first arm that runs; when no arm ran, the
// compiled code calls kvor_match_fail with the match's line. Patterns arrive checked;
// nothing is reported.
#include <utility>

#include "middle/hir_build.h"
#include "middle/hir_lowering.h"
#include "middle/null_operands.h"
#include "sema/semantic.h"
#include "sema/stdlib_table.h"

namespace kvor {

namespace {

std::unique_ptr<HirIf> guardIf(HirExprPtr cond, std::unique_ptr<HirBlock> then) {
  auto i = std::make_unique<HirIf>();
  i->cond = std::move(cond);
  i->thenBlock = std::move(then);
  return i;
}

HirExprPtr cellTag(HirExprPtr operand) {
  auto t = std::make_unique<HirCellTag>();
  t->type = int64Type();
  t->operand = std::move(operand);
  return t;
}

HirExprPtr loadAt(HirExprPtr base, int64_t offset, const Type& type) {
  auto l = std::make_unique<HirLoadAt>();
  l->type = type;
  l->base = std::move(base);
  l->offset = offset;
  return l;
}

}  // namespace

// Builds one block holding the subject temporary, the done flag, an optional result temporary, an
// `if (!done)` for each arm and the final failure call. The first arm alone decides whether the
// match has a value and what type it has, so the arms must agree on both. The block goes into the
// caller's statement list; the returned expression merely reads the result temporary, and is null
// when the match yields no value.
HirExprPtr HirLowering::lowerMatch(MatchExpr& expr) {
  const bool hasValue = !expr.arms.empty() && expr.arms.front().result != nullptr;
  const Type s = expr.subject ? expr.subject->type : Type();
  const Type b = boolType();
  const std::string sn = newTemp();
  const std::string dn = newTemp();
  const Type r = hasValue ? expr.arms.front().resultType : Type();
  const std::string rn = hasValue ? newTemp() : std::string();

  auto wrapper = std::make_unique<HirBlock>();
  // The returned variable names the result temporary declared inside this block and is read after
  // it, so the block must not open a scope of its own.
  wrapper->scoped = false;
  auto* saved = currentList;
  // Lowering an expression may append statements to currentList. Pointing it at the wrapper first
  // puts those of the subject ahead of the temporary that stores it.
  currentList = &wrapper->stmts;
  HirExprPtr subject = expr.subject ? lowerExpr(*expr.subject) : makeNullLit(s);
  // A null Option reads as None (its tag reads 0); any other null cell is an error.
  if (expr.subject && s.kind != TypeKind::Option && isTaggedCellType(s, semantic)) {
    const std::string what = nullOperandText("match", s);
    subject = makeNullGuard(std::move(subject), what, expr.line);
  }
  wrapper->stmts.push_back(makeTempDecl(sn, s, std::move(subject)));
  wrapper->stmts.push_back(makeTempDecl(dn, b, makeBoolLit(false, b)));
  if (hasValue) wrapper->stmts.push_back(makeTempDecl(rn, r, makeZeroValue(r)));

  for (auto& arm : expr.arms) {
    // The arm's own statements: its result or body, then done = true.
    std::vector<HirStmtPtr> armList;
    // Statements that the result or body needs are collected here, not in the wrapper, where they
    // would run even if the arm was not chosen.
    currentList = &armList;
    if (arm.result) {
      HirExprPtr value = lowerExpr(*arm.result);
      currentList->push_back(makeExprStmt(makeAssign(makeVar(rn, r), std::move(value), r)));
    } else {
      for (auto& st : arm.body) {
        if (st) lowerStmt(*st);
      }
    }
    // The flag is set behind both the pattern test and the guard. An arm whose pattern matches but
    // whose guard is false leaves it false, so the next arm is still tried.
    currentList->push_back(makeExprStmt(makeAssign(makeVar(dn, b), makeBoolLit(true, b), b)));

    std::vector<HirStmtPtr> guardList;
    if (arm.guard) {
      // Whatever the guard expression needs lands just before its `if`. The whole list then
      // becomes the body of the pattern test, so the guard runs after a match and can read the
      // pattern's bindings.
      currentList = &guardList;
      HirExprPtr g = lowerExpr(*arm.guard);
      auto then = std::make_unique<HirBlock>();
      then->stmts = std::move(armList);
      guardList.push_back(guardIf(std::move(g), std::move(then)));
    } else {
      guardList = std::move(armList);
    }
    currentList = &wrapper->stmts;

    auto armBlock = std::make_unique<HirBlock>();
    armBlock->stmts = std::move(guardList);
    HirExprPtr subjectRef = makeVar(sn, s);
    HirStmtPtr test;
    if (arm.pattern) {
      test = lowerPatternTest(*arm.pattern, s, subjectRef, armBlock);
    } else {
      test = std::move(armBlock);
    }

    auto x = std::make_unique<HirBlock>();
    // A name for the whole subject is declared ahead of the test, so the pattern's tests, the
    // guard and the body all lie within its scope. The name "_" declares nothing.
    if (arm.hasBinding && arm.bindingName != "_") {
      x->stmts.push_back(makeSourceTempDecl(arm.bindingName, arm.bindingType, makeVar(sn, s)));
    }
    x->stmts.push_back(std::move(test));
    wrapper->stmts.push_back(guardIf(makeNot(makeVar(dn, b), b), std::move(x)));
  }

  std::vector<HirExprPtr> line;
  line.push_back(makeIntLit(expr.line, int64Type()));
  wrapper->stmts.push_back(guardIf(makeNot(makeVar(dn, b), b),
                                   makeBlock(makeExprStmt(makeRuntimeCall(Builtin::MatchFail, line, voidType())))));

  // The caller's list must be back in place before the push; otherwise the wrapper would be
  // appended to its own statements.
  currentList = saved;
  currentList->push_back(std::move(wrapper));
  if (!hasValue) return nullptr;
  return makeVar(rn, r);
}

// Returns a statement that runs the block `a` when subject `e` matches `p`. The contents of `a`
// are taken over, and some cases move `e` away as well, so a caller needs a new subject expression
// for each call and must not use either afterwards. Nested patterns recurse through here, with the
// block built so far as the next `a`.
HirStmtPtr HirLowering::lowerPatternTest(Pattern& p, const Type& s, HirExprPtr& e,
                                         std::unique_ptr<HirBlock>& a) {
  const Type b = boolType();
  switch (p.kind) {
    case PatternKind::Constant: {
      // A tagged cell is compared by its tag, as a 64-bit integer; other subjects are compared by
      // value, with the literal given the subject's own type.
      if (isTaggedCellType(s, semantic)) {
        auto cond = makeBinary(BinaryOp::Eq, cellTag(std::move(e)), makeIntLit(p.intValue, int64Type()), b);
        return guardIf(std::move(cond), std::move(a));
      }
      auto cond = makeBinary(BinaryOp::Eq, std::move(e), makeIntLit(p.intValue, s), b);
      return guardIf(std::move(cond), std::move(a));
    }
    case PatternKind::StringLit: {
      auto lit = std::make_unique<HirStringLit>();
      lit->type = Type(TypeKind::String, 64);
      lit->value = p.stringValue;
      auto cond = makeBinary(BinaryOp::Eq, std::move(e), std::move(lit), b);
      cond->isStringOp = true;
      return guardIf(std::move(cond), std::move(a));
    }
    case PatternKind::Range: {
      // The subject is needed in two comparisons, and a node has one owner, so the copy must be
      // taken before `e` is moved. Both ends are inclusive: a range of 1 to 9 becomes `e >= 1 && e
      // <= 9`.
      HirExprPtr copy = cloneAccessPath(*e);
      auto low = makeBinary(BinaryOp::Ge, std::move(copy), makeIntLit(p.rangeLo, s), b);
      auto high = makeBinary(BinaryOp::Le, std::move(e), makeIntLit(p.rangeHi, s), b);
      return guardIf(makeBinary(BinaryOp::LogicalAnd, std::move(low), std::move(high), b), std::move(a));
    }
    case PatternKind::Binding: {
      auto block = std::make_unique<HirBlock>();
      // A binding made for a constant's test is no variable of the program's (a debugger
      // does not show it).
      block->stmts.push_back(p.bindsConstantTest ? makeTempDecl(p.bindingName, p.bindingType, std::move(e))
                                                 : makeSourceTempDecl(p.bindingName, p.bindingType, std::move(e)));
      // The arm's statements move into the same block, behind the declaration, so they can see the
      // bound name.
      for (auto& st : a->stmts) block->stmts.push_back(std::move(st));
      a->stmts.clear();
      return block;
    }
    case PatternKind::Variant: {
      // The payload tests are built first and then placed inside the tag test, so a payload is
      // loaded after the tag is known to match.
      HirStmtPtr inner = wrapSubPatterns(p, *e, a, PatternKind::Variant, s);
      auto cond = makeBinary(BinaryOp::Eq, cellTag(cloneAccessPath(*e)), makeIntLit(p.intValue, int64Type()), b);
      auto then = inner->kind == HirStmtKind::Block ? std::unique_ptr<HirBlock>(static_cast<HirBlock*>(inner.release()))
                                                    : makeBlock(std::move(inner));
      return guardIf(std::move(cond), std::move(then));
    }
    case PatternKind::Struct:
      return wrapSubPatterns(p, *e, a, PatternKind::Struct, s);
    case PatternKind::List: {
      // An array needs no length test or data pointer; its elements are loaded straight from the
      // subject.
      if (s.kind == TypeKind::Array) return wrapSubPatterns(p, *e, a, PatternKind::List, s);
      const Type elem = s.elem ? *s.elem : Type();
      const int64_t n = static_cast<int64_t>(p.subPatterns.size());
      const int64_t z = typeSize(elem);
      const std::string t = newTemp();
      // Each call builds a new expression, because the length can appear both in the test and in
      // the slice arguments.
      auto length = [&]() {
        std::vector<HirExprPtr> args;
        args.push_back(cloneAccessPath(*e));
        return makeBuiltinCall(Builtin::ListLen, args, int64Type());
      };
      HirExprPtr test;
      // Without a rest the length must equal the number of sub-patterns; with one it must be at
      // least that. A rest with no sub-patterns accepts every length, so `test` stays null.
      if (!p.hasRest) {
        test = makeBinary(BinaryOp::Eq, length(), makeIntLit(n, int64Type()), b);
      } else if (n > 0) {
        test = makeBinary(BinaryOp::Ge, length(), makeIntLit(n, int64Type()), b);
      }
      if (p.hasRest) {
        std::vector<HirExprPtr> args;
        args.push_back(cloneAccessPath(*e));
        args.push_back(makeIntLit(n, int64Type()));
        args.push_back(makeBinary(BinaryOp::Sub, length(), makeIntLit(n, int64Type()), int64Type()));
        args.push_back(makeIntLit(z, int64Type()));
        // Inserted at the front of the arm block before the element tests wrap it, so the slice is
        // made after they pass, yet before the guard or body can use it. With 2 sub-patterns and a
        // list of 5, the arguments are 2 and 5 - 2 = 3.
        a->stmts.insert(a->stmts.begin(), makeSourceTempDecl(p.restName, p.restType,
                                                             makeRuntimeCall(Builtin::ListSlice, args, p.restType)));
      }
      // Elements are read through the data pointer, one element-size step apart.
      std::unique_ptr<HirBlock> current = std::move(a);
      // Going backwards makes the first element's test the outermost. A null sub-pattern gets no
      // test but still counts towards the length and keeps its position: with 8-byte elements,
      // index 2 is read at offset 16 either way.
      for (size_t i = p.subPatterns.size(); i-- > 0;) {
        if (!p.subPatterns[i]) continue;
        HirExprPtr sub = loadAt(makeVar(t, ptrType()), z * static_cast<int64_t>(i), elem);
        HirStmtPtr st = lowerPatternTest(*p.subPatterns[i], elem, sub, current);
        current = makeBlock(std::move(st));
      }
      std::vector<HirExprPtr> dataArgs;
      dataArgs.push_back(cloneAccessPath(*e));
      auto out = std::make_unique<HirBlock>();
      // The pointer is fetched ahead of the length test, but the element loads through it sit
      // inside that test.
      out->stmts.push_back(makeTempDecl(t, ptrType(), makeBuiltinCall(Builtin::ListData, dataArgs, ptrType())));
      if (test) {
        out->stmts.push_back(guardIf(std::move(test), std::move(current)));
      } else {
        for (auto& st : current->stmts) out->stmts.push_back(std::move(st));
      }
      return out;
    }
    default:  // wildcard, and any kind the checker does not produce
      return std::move(a);
  }
}

// Wraps the arm block in the sub-pattern tests, the first sub-pattern outermost. Each
// sub-subject is a load from a fresh copy of the subject.
HirStmtPtr HirLowering::wrapSubPatterns(Pattern& p, const HirExpr& subject, std::unique_ptr<HirBlock>& block,
                                        int32_t kind, const Type& s) {
  std::unique_ptr<HirBlock> current = std::move(block);
  const EnumDecl* payloadEnum = nullptr;
  const EnumVariant* variant = nullptr;
  // The variant is looked up by its value to learn its payload types, which the loads below need.
  // For Option and Result they come from the type itself.
  if (kind == PatternKind::Variant && s.kind == TypeKind::Enum && semantic) {
    auto it = semantic->enums.find(s.name);
    if (it != semantic->enums.end()) payloadEnum = it->second;
    if (payloadEnum) {
      for (const auto& v : payloadEnum->variants) {
        if (v.value == p.intValue) {
          variant = &v;
          break;
        }
      }
    }
  }
  const ClassInfo* cls = nullptr;
  if (kind == PatternKind::Struct && semantic) cls = semantic->findClass(s.name);

  for (size_t i = p.subPatterns.size(); i-- > 0;) {
    if (!p.subPatterns[i]) continue;
    Type subType;
    int64_t offset = 0;
    if (kind == PatternKind::Variant) {
      // Payload slots are 8 bytes apart and start 8 bytes into the cell, whatever the payload
      // type: slot 0 is at 8, slot 2 at 24.
      offset = 8 + 8 * static_cast<int64_t>(i);
      if (s.kind == TypeKind::Option) {
        subType = s.elem ? *s.elem : Type();
      } else if (s.kind == TypeKind::Result) {
        // For a Result, pattern value 0 selects the first type argument and any other value the
        // second.
        subType = p.intValue == 0 ? (s.elem ? *s.elem : Type()) : (s.second ? *s.second : Type());
      } else if (variant && i < variant->payload.size()) {
        subType = variant->payload[i].type;
      }
    } else if (kind == PatternKind::Struct) {
      if (cls && i < p.fieldNames.size()) {
        int32_t fieldOffset = 0;
        subType = semantic->lookupFieldType(*cls, p.fieldNames[i], &fieldOffset);
        offset = fieldOffset;
      }
    } else {
      subType = s.elem ? *s.elem : Type();
      // Array elements lie side by side, so with 4-byte elements index 3 is at offset 12.
      offset = static_cast<int64_t>(typeSize(subType)) * static_cast<int64_t>(i);
    }
    HirExprPtr sub = loadAt(cloneAccessPath(subject), offset, subType);
    HirStmtPtr st = lowerPatternTest(*p.subPatterns[i], subType, sub, current);
    current = makeBlock(std::move(st));
  }
  return current;
}

}  // namespace kvor
