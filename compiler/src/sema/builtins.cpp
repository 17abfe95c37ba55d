// Language built-ins written as calls (list<T>(n), print, println, addr_of, toString,
// clock_ns, sqrt, arena_reset, reflection queries), standard-library calls, and the
// methods of built-in types (enums, lists, maps, options, results, tasks, channels and
// synchronisation objects).
#include <string>

#include "sema/call_check.h"
#include "sema/check_helpers.h"
#include "sema/checker.h"
#include "sema/stdlib_table.h"

namespace kvor {

using namespace check;

static void checkBuiltinListElements(Checker& c, const BuiltinSig& row, const std::vector<ExprPtr>& args,
                                     const std::vector<Type>& argTypes);
static Type checkEnumMethod(Checker& c, CallExpr* call, const Type& receiver, const std::string& method);
static Type checkListMethod(Checker& c, CallExpr* call, const Type& receiver, const std::string& method);
static Type checkMapMethod(Checker& c, CallExpr* call, const Type& receiver, const std::string& method);
static Type checkOptionMethod(Checker& c, CallExpr* call, const Type& receiver, const std::string& method);
static Type checkResultMethod(Checker& c, CallExpr* call, const Type& receiver, const std::string& method);
static Type checkTaskMethod(Checker& c, CallExpr* call, const Type& receiver, const std::string& method);
static Type checkChannelMethod(Checker& c, CallExpr* call, const Type& receiver, const std::string& method);
static Type checkSyncMethod(Checker& c, CallExpr* call, const Type& receiver, const std::string& method);

namespace {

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

Type checkBuiltinCall(Checker& c, CallExpr* call, const std::string& n, bool& handled) {
  handled = true;
  const int32_t line = call->line;
  const size_t argc = call->args.size();
  if (n == "list" && !call->typeArgs.empty()) {
    if (argc != 1) c.error(line, "list<T>(n) espera exatamente 1 argumento (capacidade)");
    Type a = c.checkExpr(call->args[0].get(), Checker::noExpectation());
    if (!isNumeric(a)) c.error(line, "argumento de list<T>(n) deve ser numérico");
    call->builtin = Builtin::ListWithCap;
    Type result = Type::makeList(call->typeArgs[0]);
    call->typeArgs.clear();
    return result;
  }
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
      if (t.kind == TypeKind::Enum) {
        auto it = c.enums.find(t.name);
        if (it != c.enums.end() && it->second->hasPayloadVariants) {
          c.error(a->line, "print de enum com dados não suportado; use match");
        }
      }
    }
    // The line ending is added once, also when an expression is checked a second time.
    const bool checkedBefore = call->isPrint;
    call->isPrint = true;
    if (n == "println" && !checkedBefore) {
      auto nl = std::make_unique<StringLitExpr>();
      nl->line = line;
      nl->value = "\n";
      nl->type = stringType();
      call->args.push_back(std::move(nl));
    }
    return voidType();
  }
  if (n == "addr_of") {
    if (argc != 1) c.error(line, "addr_of() espera exatamente 1 argumento");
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
    c.acceptValue(floatType(), call->args[0], line);
    call->builtin = Builtin::Sqrt;
    return floatType();
  }
  if (n == "arena_reset") {
    if (argc != 0) c.error(line, "arena_reset() não recebe argumentos");
    if (c.arenaVars.empty()) c.error(line, "arena_reset(): nenhum local 'arena' declarado nesta função");
    call->builtin = Builtin::ArenaReset;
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
  for (size_t i = 0; i < row.paramKinds.size() && i < argTypes.size(); ++i) {
    const BuiltinParam kind = row.paramKinds[i];
    const Type& arg = argTypes[i];
    if (!isBuiltinListParam(kind) || arg.kind != TypeKind::List || !arg.elem) continue;
    const int32_t elem = arg.elem->kind;
    // A template's body is checked again in each instance, with its arguments bound.
    if (elem == TypeKind::TypeParam) continue;
    const bool fits = kind == BuiltinParam::StringList ? elem == TypeKind::String : elem == TypeKind::Int;
    if (fits) continue;
    const Type expected = listOf(kind == BuiltinParam::StringList ? stringType() : intType(32));
    c.error(args[i]->line, std::string(row.name) + " espera " + c.typeText(expected) + ", veio " + c.typeText(arg),
            *args[i]);
  }
}

Type checkStdlibCall(Checker& c, CallExpr* call, const std::string& name, const std::string& moduleName) {
  std::vector<BuiltinParam> kinds;
  std::vector<Type> argTypes;
  for (auto& a : call->args) {
    argTypes.push_back(c.checkExpr(a.get(), Checker::noExpectation()));
    kinds.push_back(argKindCode(argTypes.back()));
  }
  const Builtin chosen = findBuiltinOverload(name, static_cast<int>(call->args.size()), kinds);
  if (chosen == kNoBuiltin) {
    if (moduleName.empty()) {
      c.error(call->line, "biblioteca padrão: nenhum overload de '" + name + "' aceita estes tipos de argumento");
    }
    c.error(call->line, "função '" + name + "' não existe no módulo '" + moduleName + "'");
  }
  const BuiltinSig* row = &builtinRow(chosen);
  checkBuiltinListElements(c, *row, call->args, argTypes);
  if (row->has(BuiltinTrait::WritesPtr)) {
    for (size_t i = 0; i < row->paramKinds.size() && i < call->args.size(); ++i) {
      if (row->paramKinds[i] == BuiltinParam::Ptr) c.refuseConstantTarget(call->args[i].get(), call->args[i]->line);
    }
  }
  if (row->retKind == BuiltinResult::ArgInteger) {
    Type result = argTypes[0];
    for (size_t i = 1; i < argTypes.size(); ++i) result = c.promoteNumeric(result, argTypes[i]);
    // uint values compare (and are their own absolute value) as unsigned words.
    call->builtin = result.kind == TypeKind::UInt ? unsignedIntegerOverload(chosen) : chosen;
    return result.kind == TypeKind::Int || result.kind == TypeKind::UInt ? result : intType(32);
  }
  call->builtin = chosen;
  for (size_t i = 0; i < argTypes.size() && i < row->paramKinds.size(); ++i) {
    if (row->paramKinds[i] == BuiltinParam::Float && isIntegral(argTypes[i]))
      c.convertToFloat(floatType(), call->args[i]);
  }
  // A function without a result has type void.
  return returnKindType(row->retKind);
}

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
    if (n == "HasField") {
      value = owner ? 1 : 0;
    } else {
      if (!owner) c.error(line, "campo '" + field + "' não existe em '" + written + "'");
      value = owner->fields[field].offset;
    }
  }
  for (size_t i = 1; i < call->args.size(); ++i) c.checkExpr(call->args[i].get(), Checker::noExpectation());
  call->args[0]->type = Type::makeClass(qualified);
  call->hasConstValue = true;
  call->constValue = value;
  return intType(32);
}

static Type checkEnumMethod(Checker& c, CallExpr* call, const Type& recv, const std::string& m) {
  const int32_t line = call->line;
  const size_t argc = call->args.size();
  const std::string& e = recv.name;
  auto it = c.enums.find(e);
  if (it == c.enums.end()) c.error(line, "variante '" + m + "' não existe no enum '" + e + "'");
  EnumDecl& decl = *it->second;
  int32_t i = c.variantIndex(decl, m);
  if (i < 0) {
    if (m == "Serialize" && argc == 0 && c.derivesTrait(e, "Serializable")) {
      call->isSerialize = true;
      call->serializeType = e;
      return intType(64);
    }
    if (m == "FromInt" && argc == 1) {
      Type a = c.checkExpr(call->args[0].get(), Checker::noExpectation());
      if (!isIntegral(a)) c.error(call->args[0]->line, "'FromInt' exige argumento inteiro (índice da variante)");
      call->isFromInt = true;
      call->fromIntEnum = e;
      return Type::makeOption(recv);
    }
    c.error(line, "variante '" + m + "' não existe no enum '" + e + "'");
  }
  const EnumVariant& v = decl.variants[static_cast<size_t>(i)];
  if (!v.hasPayload)
    c.error(line, "variante '" + v.name + "' não tem dados; use " + e + "." + v.name + " sem parênteses");
  if (v.payload.size() != argc) {
    c.error(line, "variante '" + v.name + "' espera " + std::to_string(v.payload.size()) + " argumento(s), veio " +
                      std::to_string(argc));
  }
  for (size_t k = 0; k < argc; ++k) {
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

namespace {

void requireNoArgs(Checker& sema, const CallExpr* call, const std::string& message) {
  if (!call->args.empty()) sema.error(call->line, message);
}

}  // namespace

Type checkBuiltinMethod(Checker& c, CallExpr* call, const Type& recv, const std::string& m) {
  switch (recv.kind) {
    case TypeKind::Enum: return checkEnumMethod(c, call, recv, m);
    case TypeKind::List: return checkListMethod(c, call, recv, m);
    case TypeKind::Map: return checkMapMethod(c, call, recv, m);
    case TypeKind::Option: return checkOptionMethod(c, call, recv, m);
    case TypeKind::Result: return checkResultMethod(c, call, recv, m);
    case TypeKind::Task: return checkTaskMethod(c, call, recv, m);
    case TypeKind::Channel: return checkChannelMethod(c, call, recv, m);
    case TypeKind::Mutex:
    case TypeKind::Semaphore:
    case TypeKind::Event:
    case TypeKind::Barrier: return checkSyncMethod(c, call, recv, m);
    default: c.error(call->line, "chamada de método em tipo não-classe");
  }
}

static Type checkListMethod(Checker& c, CallExpr* call, const Type& recv, const std::string& m) {
  const int32_t line = call->line;
  Type elem = elemOf(recv);
  if (m != "Add" || call->args.size() != 1) c.error(line, "list possui apenas 'Add(x)' como método");
  Type a = c.checkExpr(call->args[0].get(), elem);
  if (!c.isAssignable(elem, a)) {
    c.error(line, "tipo do argumento de Add incompatível com o elemento do list", *call->args[0]);
  }
  c.acceptValue(elem, call->args[0], line);
  call->isListAdd = true;
  return voidType();
}

static Type checkMapMethod(Checker& c, CallExpr* call, const Type& recv, const std::string& m) {
  const int32_t line = call->line;
  const size_t argc = call->args.size();
  Type elem = elemOf(recv);
  Type second = secondOf(recv);
  auto checkKey = [&](size_t index) {
    Type k = c.checkExpr(call->args[index].get(), elem);
    if (!c.isAssignable(elem, k)) c.error(line, "tipo da chave incompatível com o map", *call->args[index]);
    c.acceptValue(elem, call->args[index], line);
  };
  if (m == "Put") {
    if (argc != 2) c.error(line, "map.Put exige 2 argumentos (chave, valor)");
    Type k = c.checkExpr(call->args[0].get(), elem);
    Type v = c.checkExpr(call->args[1].get(), second);
    if (!c.isAssignable(elem, k)) c.error(line, "tipo da chave incompatível com o map", *call->args[0]);
    if (!c.isAssignable(second, v)) c.error(line, "tipo do valor incompatível com o map", *call->args[1]);
    c.acceptValue(elem, call->args[0], line);
    c.acceptValue(second, call->args[1], line);
    call->builtin = Builtin::MapPut;
    return voidType();
  }
  if (m == "Get") {
    if (argc != 1) c.error(line, "map.Get exige 1 argumento (chave)");
    checkKey(0);
    call->builtin = Builtin::MapGet;
    return second;
  }
  if (m == "Contains") {
    if (argc != 1) c.error(line, "map.Contains exige 1 argumento (chave)");
    checkKey(0);
    call->builtin = Builtin::MapContains;
    return boolType();
  }
  if (m == "Remove") {
    if (argc != 1) c.error(line, "map.Remove exige 1 argumento (chave)");
    checkKey(0);
    call->builtin = Builtin::MapRemove;
    return boolType();
  }
  if (m == "Clear") {
    requireNoArgs(c, call, "map.Clear não aceita argumentos");
    call->builtin = Builtin::MapClear;
    return voidType();
  }
  c.error(line, "map não possui método '" + m + "' (use Put, Get, Contains, Remove, Clear, Length)");
}

static Type checkOptionMethod(Checker& c, CallExpr* call, const Type& recv, const std::string& m) {
  Type elem = elemOf(recv);
  if (m == "is_some" || m == "IsSome") {
    requireNoArgs(c, call, "Option.is_some() não aceita argumentos");
    call->isOptionIsSome = true;
    return boolType();
  }
  if (m == "is_none" || m == "IsNone") {
    requireNoArgs(c, call, "Option.is_none() não aceita argumentos");
    call->isOptionIsNone = true;
    return boolType();
  }
  if (m == "unwrap") {
    requireNoArgs(c, call, "Option.unwrap() não aceita argumentos");
    call->isOptionUnwrap = true;
    return elem;
  }
  if (m == "unwrap_or") {
    if (call->args.size() != 1) c.error(call->line, "Option.unwrap_or(default) exige 1 argumento");
    Type a = c.checkExpr(call->args[0].get(), elem);
    if (!c.isAssignable(elem, a)) {
      c.error(call->args[0]->line, "tipo do valor padrão incompatível com o tipo da Option");
    }
    c.acceptValue(elem, call->args[0], call->args[0]->line);
    call->isOptionUnwrapOr = true;
    return elem;
  }
  c.error(call->line, "Option possui apenas 'is_some()', 'is_none()', 'unwrap()' e 'unwrap_or(default)' como métodos");
}

static Type checkResultMethod(Checker& c, CallExpr* call, const Type& recv, const std::string& m) {
  const int32_t line = call->line;
  Type elem = elemOf(recv);
  if (m == "is_ok" || m == "IsOk") {
    requireNoArgs(c, call, "Result.is_ok() não aceita argumentos");
    call->isResultIsOk = true;
    return boolType();
  }
  if (m == "is_err" || m == "IsErr" || m == "is_error" || m == "IsError") {
    requireNoArgs(c, call, "Result.is_err() não aceita argumentos");
    call->isResultIsErr = true;
    return boolType();
  }
  if (m == "unwrap") {
    requireNoArgs(c, call, "Result.unwrap() não aceita argumentos");
    call->isResultUnwrap = true;
    return elem;
  }
  if (m == "unwrap_err" || m == "UnwrapErr") {
    requireNoArgs(c, call, "Result.unwrap_err() não aceita argumentos");
    call->isResultUnwrapErr = true;
    return secondOf(recv);
  }
  if (m == "unwrap_or") {
    if (call->args.size() != 1) c.error(line, "Result.unwrap_or(default) exige 1 argumento");
    if (recv.elem && recv.elem->kind == TypeKind::Void) c.error(line, "unwrap_or não é suportado para Result<void, E>");
    Type a = c.checkExpr(call->args[0].get(), elem);
    if (!c.isAssignable(elem, a)) {
      c.error(call->args[0]->line, "tipo do valor padrão incompatível com o tipo do Result");
    }
    c.acceptValue(elem, call->args[0], call->args[0]->line);
    call->isResultUnwrapOr = true;
    return elem;
  }
  c.error(line,
          "Result possui apenas 'is_ok()', 'is_err()', 'unwrap()', 'unwrap_err()' e 'unwrap_or(default)' como "
          "métodos");
}

static Type checkTaskMethod(Checker& c, CallExpr* call, const Type& recv, const std::string& m) {
  if (m == "Wait") {
    requireNoArgs(c, call, "task.Wait() não aceita argumentos");
    call->builtin = Builtin::TaskWait;
    return elemOf(recv);
  }
  if (m == "Cancel") {
    requireNoArgs(c, call, "task.Cancel() não aceita argumentos");
    call->builtin = Builtin::TaskCancel;
    return voidType();
  }
  c.error(call->line, "task possui apenas 'Wait()' e 'Cancel()' como métodos");
}

static Type checkChannelMethod(Checker& c, CallExpr* call, const Type& recv, const std::string& m) {
  const int32_t line = call->line;
  Type elem = elemOf(recv);
  if (m == "Send") {
    if (call->args.size() != 1) c.error(line, "channel.Send(x) espera exatamente 1 argumento");
    Type a = c.checkExpr(call->args[0].get(), elem);
    if (!c.isAssignable(elem, a)) c.error(line, "tipo do argumento de Send incompatível com o elemento do channel");
    c.acceptValue(elem, call->args[0], line);
    call->builtin = Builtin::ChannelSend;
    return voidType();
  }
  if (m == "Receive") {
    requireNoArgs(c, call, "channel.Receive() não aceita argumentos");
    call->builtin = Builtin::ChannelReceive;
    return elem;
  }
  c.error(line, "channel possui apenas 'Send(x)' e 'Receive()' como métodos");
}

// The methods of mutex, semaphore, event and barrier: the node records which operation
// it is (syncOp 1..8); none takes an argument.
static Type checkSyncMethod(Checker& c, CallExpr* call, const Type& recv, const std::string& m) {
  const int32_t line = call->line;
  switch (recv.kind) {
    case TypeKind::Mutex:
      if (m == "Lock") call->syncOp = 1;
      else if (m == "Unlock") call->syncOp = 2;
      else
        c.error(line, "mutex possui apenas 'Lock()' e 'Unlock()' como métodos");
      requireNoArgs(c, call, "método de mutex não aceita argumentos");
      return voidType();
    case TypeKind::Semaphore:
      if (m == "Wait") call->syncOp = 3;
      else if (m == "Signal") call->syncOp = 4;
      else
        c.error(line, "semaphore possui apenas 'Wait()' e 'Signal()' como métodos");
      requireNoArgs(c, call, "método de semaphore não aceita argumentos");
      return voidType();
    case TypeKind::Event:
      if (m == "Wait") call->syncOp = 5;
      else if (m == "Set") call->syncOp = 6;
      else if (m == "Reset") call->syncOp = 7;
      else
        c.error(line, "event possui apenas 'Wait()', 'Set()' e 'Reset()' como métodos");
      requireNoArgs(c, call, "método de event não aceita argumentos");
      return voidType();
    default:
      if (m == "Wait") call->syncOp = 8;
      else
        c.error(line, "barrier possui apenas 'Wait()' como método");
      requireNoArgs(c, call, "método de barrier não aceita argumentos");
      return voidType();
  }
}

}  // namespace kvor
