// Language built-ins written as calls (list<T>(n), print, println, addr_of, toString,
// clock_ns, sqrt, arena_reset, reflection queries), standard-library calls, and the
// methods of built-in types (an enum's, and the rows of builtin_members.def for lists,
// maps, options, results, tasks, channels and synchronisation objects).
#include <string>

#include "sema/builtin_members.h"
#include "sema/call_check.h"
#include "sema/check_helpers.h"
#include "sema/checker.h"
#include "sema/stdlib_table.h"

namespace kvor {

using namespace check;

static void checkBuiltinListElements(Checker& c, const BuiltinSig& row, const std::vector<ExprPtr>& args,
                                     const std::vector<Type>& argTypes);
static Type checkEnumMethod(Checker& c, CallExpr* call, const Type& receiver, const std::string& method);
static Type checkTableMethod(Checker& c, CallExpr* call, const Type& receiver, const std::string& method,
                             const std::vector<std::string>& derives);
static void checkBuiltinMemberArgs(Checker& c, CallExpr* call, const Type& receiver, const BuiltinMember& row,
                                   const BuiltinMemberOwner& owner);

namespace {

// Reduces an argument's type to the coarse code that findBuiltinOverload matches on. Kinds without
// a case of their own, such as uint, char or a class, count as Int. A list loses its element type
// here, which is why checkBuiltinListElements looks at the elements once a row is chosen.
BuiltinParam argKindCode(const Type& t) {
  switch (t.kind) {
    case TypeKind::Float: return BuiltinParam::Float;
    case TypeKind::Bool: return BuiltinParam::Bool;
    case TypeKind::String: return BuiltinParam::String;
    case TypeKind::Ptr: return BuiltinParam::Ptr;
    case TypeKind::List: return BuiltinParam::List;
    default: return BuiltinParam::Int;
  }
}

// Turns the result code of a table row into a type. Int and Int32 both give a 32-bit int.
// ArgInteger gives void here because its real type depends on the arguments, and checkStdlibCall
// works that out and returns before it would call this function.
Type returnKindType(BuiltinResult result) {
  switch (result) {
    case BuiltinResult::Int32:
    case BuiltinResult::Int: return intType(32);
    case BuiltinResult::Float: return floatType();
    case BuiltinResult::String: return stringType();
    case BuiltinResult::Bool: return boolType();
    case BuiltinResult::StringList: return listOf(stringType());
    case BuiltinResult::Int32List: return listOf(intType(32));
    case BuiltinResult::Int64: return intType(64);
    case BuiltinResult::Handle: return ptrType();
    case BuiltinResult::Word:  // the call's own type
    case BuiltinResult::Void:
    case BuiltinResult::ArgInteger: return voidType();
  }
  return voidType();
}

}  // namespace

// `handled` starts as true and is reset only when no branch took the name, so the caller must test
// the flag and not the returned type: print and arena_reset return void as a valid result. The
// branches rely on c.error not returning, since call->args[0] is read right after the test of the
// count.
Type checkBuiltinCall(Checker& c, CallExpr* call, const std::string& n, bool& handled) {
  handled = true;
  const int32_t line = call->line;
  const size_t argc = call->args.size();
  // Only the form with type arguments is taken here. A plain list(...) goes on through the other
  // tests and, matching none of them, comes back with `handled` false.
  if (n == "list" && !call->typeArgs.empty()) {
    if (argc != 1) c.error(line, "list<T>(n) espera exatamente 1 argumento (capacidade)");
    Type a = c.checkExpr(call->args[0].get(), Checker::noExpectation());
    if (!isNumeric(a)) c.error(line, "argumento de list<T>(n) deve ser numérico");
    call->builtin = Builtin::ListWithCap;
    // The element type is read from typeArgs[0] before the vector is emptied; in the other order
    // there would be no element left to read.
    Type result = Type::makeList(call->typeArgs[0]);
    call->typeArgs.clear();
    return result;
  }
  // This is only a warning and only for the literal 0. There is no return, so the call leaves this
  // function unhandled and the caller resolves it like any other library call.
  if (n == "chr" && argc == 1 && call->args[0]->kind == ExprKind::IntLit &&
      static_cast<const IntLitExpr*>(call->args[0].get())->value == 0) {
    c.warn(line, "chr(0) é \"\": uma string termina no byte 0 e não o guarda");
  }
  if (n == "print" || n == "println") {
    for (auto& a : call->args) {
      Type t = c.checkExpr(a.get(), Checker::noExpectation());
      if (t.kind == TypeKind::Void) c.error(a->line, "print não aceita void");
      if (t.kind == TypeKind::Class) c.error(a->line, "print de classe não é suportado; imprima seus campos");
      if (t.kind == TypeKind::Option || t.kind == TypeKind::Result) {
        c.error(a->line, "print de '" + c.typeText(t) + "' não suportado: desembrulhe o valor ou use match");
      }
      // A plain enum can be printed. Only an enum with at least one variant that carries data is
      // refused, and a name that is not in the enum table passes without an error.
      if (t.kind == TypeKind::Enum) {
        auto it = c.enums.find(t.name);
        if (it != c.enums.end() && it->second->hasPayloadVariants) {
          c.error(a->line, "print de enum com dados não suportado; use match");
        }
      }
    }
    // The line ending is added once, also when an expression is checked a second time.
    const bool checkedBefore = call->isPrint;
    // The old value of the flag must be read before this assignment, or println would always look
    // as if it had been checked before and would never get its newline. println("a") ends up with
    // the two arguments "a" and "\n", and println() with the newline alone.
    call->isPrint = true;
    if (n == "println" && !checkedBefore) {
      auto nl = std::make_unique<StringLitExpr>();
      nl->line = line;
      nl->value = "\n";
      // The type is filled in by hand because the new literal is appended after the loop that
      // checks the arguments.
      nl->type = stringType();
      call->args.push_back(std::move(nl));
    }
    return voidType();
  }
  if (n == "addr_of") {
    if (argc != 1) c.error(line, "addr_of() espera exatamente 1 argumento");
    // The argument is checked before requireLvalueArg, because that function reads the binding and
    // the member marks recorded on the expression node.
    c.checkExpr(call->args[0].get(), Checker::noExpectation());
    requireLvalueArg(c, call->args[0].get(), "'addr_of'");
    call->isAddrOf = true;
    return ptrType();
  }
  if (n == "toString" || n == "__kvor_to_str") {
    if (argc != 1) c.error(line, n + "() espera exatamente 1 argumento");
    Type t = c.checkExpr(call->args[0].get(), Checker::noExpectation());
    if (t.kind == TypeKind::String) {
      c.error(call->args[0]->line, n + "() de string é redundante (é string)");
    }
    // This is a range test over the enumerators, so it depends on the accepted kinds lying
    // together from Int to Char. A new kind placed between those two would be accepted here
    // without any other change.
    if (t.kind < TypeKind::Int || t.kind > TypeKind::Char) {
      c.error(call->args[0]->line, n + "() aceita apenas int, uint, float, bool ou char");
    }
    call->isToStr = true;
    return stringType();
  }
  if (n == "clock_ns") {
    if (argc != 0) c.error(line, "clock_ns() nao recebe argumentos");
    call->builtin = Builtin::ClockNs;
    return intType(64);
  }
  if (n == "sqrt") {
    if (argc != 1) c.error(line, "sqrt(x) espera exatamente 1 argumento");
    if (!isNumeric(c.checkExpr(call->args[0].get(), Checker::noExpectation()))) c.error(line, "sqrt exige número");
    // An integer passes the numeric test above and is then brought to float here. acceptValue gets
    // the owning pointer in the argument list and not the bare expression, so it can put a
    // converted node in its place.
    c.acceptValue(floatType(), call->args[0], line);
    call->builtin = Builtin::Sqrt;
    return floatType();
  }
  if (n == "arena_reset") {
    if (argc != 0) c.error(line, "arena_reset() não recebe argumentos");
    if (c.arenaVars.empty()) c.error(line, "arena_reset(): nenhum local 'arena' declarado nesta função");
    call->builtin = Builtin::ArenaReset;
    // The list is taken as it stands at this call and replaces the one from an earlier
    // arena_reset. An arena declared further down is in it only if arena_reset is called again
    // after that declaration.
    c.resetArenaVars = c.arenaVars;
    return voidType();
  }
  handled = false;
  return Type();
}

// The runtime reads the elements of a list parameter as the row's element type: a list of
// anything else would be read as strings (or pixels) and crash.
static void checkBuiltinListElements(Checker& c, const BuiltinSig& row, const std::vector<ExprPtr>& args,
                                     const std::vector<Type>& argTypes) {
  // The loop stops at the shorter of the two lists, so a parameter without an argument, or an
  // argument beyond the row's parameters, is not looked at.
  for (size_t i = 0; i < row.paramKinds.size() && i < argTypes.size(); ++i) {
    const BuiltinParam kind = row.paramKinds[i];
    const Type& arg = argTypes[i];
    if (!isBuiltinListParam(kind) || arg.kind != TypeKind::List || !arg.elem) continue;
    const int32_t elem = arg.elem->kind;
    // A template's body is checked again in each instance, with its arguments bound.
    if (elem == TypeKind::TypeParam) continue;
    // StringList wants string elements and any other list parameter wants int elements. Passing
    // list<float> to either kind fails this test, and the error then shows the expected list type
    // beside the actual one.
    const bool fits = kind == BuiltinParam::StringList ? elem == TypeKind::String : elem == TypeKind::Int;
    if (fits) continue;
    const Type expected = listOf(kind == BuiltinParam::StringList ? stringType() : intType(32));
    c.error(args[i]->line, std::string(row.name) + " espera " + c.typeText(expected) + ", veio " + c.typeText(arg),
            *args[i]);
  }
}

// The arguments are checked without an expected type, because the overload, and with it the
// parameter types, is known only after their own types are. An empty moduleName means the function
// was called by its bare name; it changes only the wording of the error.
Type checkStdlibCall(Checker& c, CallExpr* call, const std::string& name, const std::string& moduleName) {
  std::vector<BuiltinParam> kinds;
  std::vector<Type> argTypes;
  for (auto& a : call->args) {
    argTypes.push_back(c.checkExpr(a.get(), Checker::noExpectation()));
    kinds.push_back(argKindCode(argTypes.back()));
  }
  const Builtin chosen = findBuiltinOverload(name, static_cast<int>(call->args.size()), kinds);
  // Both paths through this block end in c.error, so builtinRow below is asked only for an
  // overload that was found.
  if (chosen == kNoBuiltin) {
    if (moduleName.empty()) {
      c.error(call->line, "biblioteca padrão: nenhum overload de '" + name + "' aceita estes tipos de argumento");
    }
    c.error(call->line, "função '" + name + "' não existe no módulo '" + moduleName + "'");
  }
  const BuiltinSig* row = &builtinRow(chosen);
  checkBuiltinListElements(c, *row, call->args, argTypes);
  // A row with this trait writes through its pointer parameters, so an argument in a Ptr position
  // must not name a constant. Arguments in other positions are not tested.
  if (row->has(BuiltinTrait::WritesPtr)) {
    for (size_t i = 0; i < row->paramKinds.size() && i < call->args.size(); ++i) {
      if (row->paramKinds[i] == BuiltinParam::Ptr) c.refuseConstantTarget(call->args[i].get(), call->args[i]->line);
    }
  }
  // The result type follows the arguments: promotion runs from the left, so three arguments
  // combine as the first with the second, then that result with the third. Rows of this kind need
  // at least one parameter, because argTypes[0] is read without a test. The branch returns before
  // the float conversion below.
  if (row->retKind == BuiltinResult::ArgInteger) {
    Type result = argTypes[0];
    for (size_t i = 1; i < argTypes.size(); ++i) result = c.promoteNumeric(result, argTypes[i]);
    // uint values compare (and are their own absolute value) as unsigned words.
    call->builtin = result.kind == TypeKind::UInt ? unsignedIntegerOverload(chosen) : chosen;
    // Promotion may end in a kind other than int or uint; the call then has type 32-bit int.
    return result.kind == TypeKind::Int || result.kind == TypeKind::UInt ? result : intType(32);
  }
  call->builtin = chosen;
  // The chosen row can have a float parameter where the argument is an integer. Such arguments are
  // converted here, after the choice, so that the overload search still sees the types as written.
  for (size_t i = 0; i < argTypes.size() && i < row->paramKinds.size(); ++i) {
    if (row->paramKinds[i] == BuiltinParam::Float && isIntegral(argTypes[i]))
      c.convertToFloat(floatType(), call->args[i]);
  }
  // A function without a result has type void.
  return returnKindType(row->retKind);
}

// Answers the query during checking and stores the number on the call as a constant. The first
// argument is the name of a type and not a value, so it never goes through checkExpr; its name is
// looked up as a class instead.
Type checkReflectionQuery(Checker& c, CallExpr* call, const std::string& n) {
  const int32_t line = call->line;
  if (call->args.empty() || call->args[0]->kind != ExprKind::Ident) {
    c.error(line, n + "() espera o NOME do tipo (ex.: " + n + "(Player))");
  }
  const std::string written = static_cast<IdentExpr*>(call->args[0].get())->name;
  std::string qualified = c.qualifyName(written, line);
  ClassInfo* info = c.findClass(qualified);
  if (!info) c.error(line, "'" + written + "' não é classe/struct conhecida");
  if (!info->decl || !info->decl->isReflected) {
    c.error(line, "'" + written + "' não está refletido — use 'reflect " + written + ";' para habilitar metadados");
  }
  // Sizes and field offsets are read below, so the layout has to be computed first.
  c.computeClassLayout(*info);
  int64_t value = 0;
  if (n == "SizeOf") {
    if (info->isGenericTemplate) c.error(line, "'specialize'/'uso concreto' antes: " + written + " é genérica");
    value = info->size;
  } else if (n == "FieldCount") {
    value = static_cast<int64_t>(info->fields.size());
  } else {
    if (call->args.size() != 2 || call->args[1]->kind != ExprKind::StringLit) {
      c.error(line, n + "() espera (" + written + ", \"nomeDoCampo\")");
    }
    const std::string field = static_cast<StringLitExpr*>(call->args[1].get())->value;
    ClassInfo* owner = c.findFieldOwner(*info, field);
    // A missing field is a valid answer for HasField, which gives 0, but an error for the offset
    // query, which has no number to return.
    if (n == "HasField") {
      value = owner ? 1 : 0;
    } else {
      if (!owner) c.error(line, "campo '" + field + "' não existe em '" + written + "'");
      // The offset comes from the class that findFieldOwner returned, which may be a base of the
      // class named in the call. The field has to be looked up in that class's own table.
      value = owner->fields[field].offset;
    }
  }
  // Starts at 1 to leave out the type name. That argument gets its type by hand on the next line
  // instead.
  for (size_t i = 1; i < call->args.size(); ++i) c.checkExpr(call->args[i].get(), Checker::noExpectation());
  call->args[0]->type = Type::makeClass(qualified);
  call->hasConstValue = true;
  call->constValue = value;
  return intType(32);
}

// A variant with data is built with call syntax, E.V(x), so it arrives here as a method call on
// the enum. Variants are searched before the member table, so a variant with the same name as a
// built-in member hides that member.
static Type checkEnumMethod(Checker& c, CallExpr* call, const Type& recv, const std::string& m) {
  const int32_t line = call->line;
  const size_t argc = call->args.size();
  const std::string& e = recv.name;
  auto it = c.enums.find(e);
  if (it == c.enums.end()) c.error(line, "variante '" + m + "' não existe no enum '" + e + "'");
  EnumDecl& decl = *it->second;
  int32_t i = c.variantIndex(decl, m);
  // Not a variant: a member every enum has (FromInt, Serialize), a row of the table.
  if (i < 0) return checkTableMethod(c, call, recv, m, decl.derives);
  const EnumVariant& v = decl.variants[static_cast<size_t>(i)];
  // Even empty parentheses are refused for a variant without data: it is written E.V, not E.V().
  if (!v.hasPayload)
    c.error(line, "variante '" + v.name + "' não tem dados; use " + e + "." + v.name + " sem parênteses");
  // The loop below indexes the payload by argument number, so the counts must agree before it
  // starts.
  if (v.payload.size() != argc) {
    c.error(line, "variante '" + v.name + "' espera " + std::to_string(v.payload.size()) + " argumento(s), veio " +
                      std::to_string(argc));
  }
  for (size_t k = 0; k < argc; ++k) {
    // A payload entry whose own line is 0 is reported at the line of the call.
    Type p = c.resolveType(v.payload[k].type, v.payload[k].line ? v.payload[k].line : line);
    Type a = c.checkExpr(call->args[k].get(), p);
    if (!c.isAssignable(p, a)) {
      c.error(call->args[k]->line,
              "argumento " + std::to_string(k + 1) + " da variante '" + v.name + "' incompatível com o payload");
    }
    c.acceptValue(p, call->args[k], call->args[k]->line);
  }
  call->isVariantCtor = true;
  call->variantEnum = e;
  call->variantIndex = i;
  return recv;
}

// Only enums have derived traits to pass on. For the other built-in types the list is empty, so a
// row that depends on a trait is tested against no traits at all.
Type checkBuiltinMethod(Checker& c, CallExpr* call, const Type& recv, const std::string& m) {
  if (recv.kind == TypeKind::Enum) return checkEnumMethod(c, call, recv, m);
  return checkTableMethod(c, call, recv, m, {});
}

// A call of a member of a built-in type, one of the Call rows of the receiver's kind
// (those its derived traits allow).
static Type checkTableMethod(Checker& c, CallExpr* call, const Type& recv, const std::string& m,
                             const std::vector<std::string>& derives) {
  const BuiltinMemberOwner* owner = builtinMemberOwner(recv.kind);
  if (owner == nullptr) c.error(call->line, "chamada de método em tipo não-classe");
  // Built before the lookup because it serves two failures: a member that does not exist or is not
  // derived, and a wrong argument count on a row without an arity message of its own.
  const std::string unknown = builtinMemberMessage(owner->unknownCall, m, recv.name);
  const BuiltinMember* row = findBuiltinMember(recv, m, MemberShape::Call);
  if (row == nullptr || !builtinMemberDerived(*row, derives)) c.error(call->line, unknown);
  if (call->args.size() != row->params.size()) {
    c.error(call->line, *row->arityMessage != '\0' ? row->arityMessage : unknown);
  }
  // A result without a value has no element type that a fallback value could be checked against,
  // so this is refused before the arguments are looked at.
  if (row->trait == MemberTrait::ValueElem && recv.elem && recv.elem->kind == TypeKind::Void) {
    c.error(call->line, "unwrap_or não é suportado para Result<void, E>");
  }
  checkBuiltinMemberArgs(c, call, recv, *row, *owner);
  const MemberLowering& lowering = row->lowering;
  if (lowering.runtime != kNoBuiltin) call->builtin = lowering.runtime;
  // callMark is a pointer to a member of CallExpr: the row itself names which flag to set. This
  // must come before the tests of isFromInt and isSerialize below, since those flags can be set
  // through it.
  if (lowering.callMark != nullptr) call->*lowering.callMark = true;
  if (lowering.syncOp != 0) call->syncOp = lowering.syncOp;
  // A member of an enum names its enum for the lowering.
  if (call->isFromInt) call->fromIntEnum = recv.name;
  if (call->isSerialize) call->serializeType = recv.name;
  return builtinMemberType(row->result, recv);
}

// The arguments of a built-in member's call: each checked with its parameter's type as
// the expected one, then each tested against it, then each converted to it.
static void checkBuiltinMemberArgs(Checker& c, CallExpr* call, const Type& recv, const BuiltinMember& row,
                                   const BuiltinMemberOwner& owner) {
  // An Integer parameter takes an argument of any integer type as it is: checked without
  // an expected type, never converted.
  auto anyInteger = [&](size_t i) { return row.params[i].type == MemberType::Integer; };
  // Both vectors are indexed by parameter number in the three loops that follow. The caller has
  // already made the argument count equal to the row's parameter count.
  std::vector<Type> params;
  std::vector<Type> args;
  for (size_t i = 0; i < row.params.size(); ++i) {
    params.push_back(builtinMemberType(row.params[i].type, recv));
    args.push_back(c.checkExpr(call->args[i].get(), anyInteger(i) ? Checker::noExpectation() : params[i]));
  }
  for (size_t i = 0; i < row.params.size(); ++i) {
    if (anyInteger(i) ? isIntegral(args[i]) : c.isAssignable(params[i], args[i])) continue;
    const Expr& arg = *call->args[i];
    const MemberParam& param = row.params[i];
    // The most specific text wins: the parameter's own message, then the owner's message for its
    // element or second type, then a general one that counts arguments from 1.
    const std::string message = param.mismatch != nullptr            ? param.mismatch
                                : param.type == MemberType::Elem     ? owner.elemMismatch
                                : param.type == MemberType::Second   ? owner.secondMismatch
                                                                     : "tipo do argumento " + std::to_string(i + 1) +
                                                                         " de '" + row.name + "' incompatível";
    // The cases have no break because c.error does not return. They differ only in the line
    // reported and in whether the argument itself is passed along.
    switch (owner.mismatchAt) {
      case MismatchAt::Argument: c.error(call->line, message, arg);
      case MismatchAt::ArgumentLine: c.error(arg.line, message);
      case MismatchAt::CallLine: c.error(call->line, message);
    }
  }
  // Conversion waits until every argument has passed its test, so a mismatch in the second
  // argument is reported before the first one has been changed.
  for (size_t i = 0; i < row.params.size(); ++i) {
    if (anyInteger(i)) continue;
    const int32_t line = owner.mismatchAt == MismatchAt::ArgumentLine ? call->args[i]->line : call->line;
    c.acceptValue(params[i], call->args[i], line);
  }
}

}  // namespace kvor
