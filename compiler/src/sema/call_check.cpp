// Call checking: the dispatch over the callee's form, binding of free functions, generic
// function instances, methods, base-class methods, module functions, null-safe method
// calls and function values, the argument rules and method overload resolution.
#include <algorithm>
#include <string>
#include <utility>

#include "sema/check_helpers.h"
#include "sema/checker.h"
#include "sema/stdlib_table.h"

namespace kvor {

using namespace check;

void Checker::warnDeprecated(const FunctionDecl* fn, int32_t line) {
  if (!fn->deprecated || deprecationSuppression >= 1) return;
  std::string msg = "'" + fn->name + "' is deprecated";
  if (!fn->deprecationMessage.empty()) msg += ": " + fn->deprecationMessage;
  warn(line, msg);
}

void Checker::checkArgType(ExprPtr& arg, const Type& paramType, size_t position) {
  if (isUnknown(paramType) || isUnknown(arg->type) || paramType.kind == TypeKind::TypeParam) return;
  if (!isAssignable(paramType, arg->type)) {
    error(arg->line, "argumento " + std::to_string(position + 1) + " incompatível: esperado '" +
                         typeText(paramType) + "'", *arg);
  }
  acceptValue(paramType, arg, arg->line);
}

void Checker::checkCallArgs(CallExpr* call, FunctionDecl* fn, bool useExpected) {
  for (size_t k = 0; k < call->args.size(); ++k) {
    Expr* arg = call->args[k].get();
    Param* param = k < fn->params.size() ? fn->params[k].get() : nullptr;
    Type p = param ? resolveType(param->type, param->line) : Type();
    std::string out = param && param->isOut ? outParamTargetName(arg) : std::string();
    pendingOutParam = out;
    checkExpr(arg, useExpected ? p : Type());
    pendingOutParam.clear();
    if (param && param->isOut) requireLvalueArg(arg, "'out'");
    else if (param && param->isRef) requireLvalueArg(arg, "'ref'");
    if (param && (param->isOut || param->isRef)) refuseConstantTarget(arg, arg->line);
    if (!out.empty()) definitelyAssigned.insert(out);
    // A variable passed by reference is the parameter itself: nothing converts it.
    if (param && (param->isOut || param->isRef) && isNumeric(arg->type) && isNumeric(p) &&
        (arg->type.kind == TypeKind::Float) != (p.kind == TypeKind::Float)) {
      error(arg->line, "argumento " + std::to_string(k + 1) + " por referência precisa ser do tipo '" +
                           typeText(p) + "'");
    }
    if (param) checkArgType(call->args[k], p, k);
  }
}

Type Checker::bindFunctionCall(CallExpr* call, FunctionDecl* fn) {
  call->target = fn;
  warnDeprecated(fn, call->line);
  checkCallArgs(call, fn, true);
  Type result = resolveType(fn->returnType, call->line);
  if (fn->isCompileTime && result.kind == TypeKind::Int && call->args.size() == fn->params.size()) {
    std::vector<int64_t> values;
    bool literal = true;
    for (auto& a : call->args) {
      if (a->kind != ExprKind::IntLit) {
        literal = false;
        break;
      }
      values.push_back(static_cast<IntLitExpr*>(a.get())->value);
    }
    if (literal) {
      ConstValue v = evalConstCall(fn, values, 0);
      if (v.known) {
        call->hasConstValue = true;
        call->constValue = v.value;
      }
    }
  }
  if (fn->isAsync) {
    call->isAsyncCall = true;
    result = Type::makeTask(result);
  }
  return result;
}

Type Checker::checkCall(CallExpr* call) {
  Expr* callee = call->callee.get();
  switch (callee->kind) {
    case ExprKind::Lambda: {
      Type t = checkExpr(callee, noExpectation());
      if (t.kind != TypeKind::Function) error(call->line, "callee inválido para chamada");
      return checkFunctionValueCall(call, t);
    }
    case ExprKind::Ident: return checkIdentCall(call, static_cast<IdentExpr*>(callee));
    case ExprKind::Member: {
      auto* m = static_cast<MemberExpr*>(callee);
      return m->isBase ? checkBaseCall(call, m) : checkMemberCall(call, m);
    }
    case ExprKind::OptMember: return checkOptMemberCall(call, static_cast<OptMemberExpr*>(callee));
    default: {
      // Any other expression of a function type (a call's result: adder(3)(4)) is called
      // as a function value.
      Type t = checkExpr(callee, noExpectation());
      if (t.kind != TypeKind::Function) {
        error(call->line, "callee inválido: um valor do tipo '" + typeText(t) + "' não é uma função");
      }
      return checkFunctionValueCall(call, t);
    }
  }
}

Type Checker::checkIdentCall(CallExpr* call, IdentExpr* callee) {
  const std::string n = callee->name;
  const int32_t line = call->line;
  const size_t argc = call->args.size();
  const ScopeEntry* named = findVar(n);
  if (named && (named->info.kind == BindingKind::Local || named->info.kind == BindingKind::Param) &&
      named->type.kind == TypeKind::Function) {
    Type t = checkExpr(callee, noExpectation());
    return checkFunctionValueCall(call, t);
  }
  // Inside a method, a field holding a function value is called by its bare name too.
  if (!lookupVar(n) && currentFunction && currentFunction->isMethod && !currentFunction->isStatic) {
    ClassInfo* owner = findClass(currentFunction->className);
    if (owner && isFunctionField(*owner, n)) {
      Type t = checkExpr(callee, noExpectation());
      return checkFunctionValueCall(call, t);
    }
  }
  // The program's own function of a built-in's name hides the built-in.
  const bool builtinHidden = declaresFunctionNamed(n);
  if (!builtinHidden) {
    bool handled = false;
    Type builtin = checkBuiltinCall(call, n, handled);
    if (handled) return builtin;
    if (hasBuiltinWithArity(n, static_cast<int>(argc))) return checkStdlibCall(call, n, "");
    if (n == "SizeOf" || n == "FieldCount" || n == "HasField" || n == "FieldOffset") {
      return checkReflectionQuery(call, n);
    }
  }
  if (n == "__kvor_str_eq" || n == "__kvor_str_cmp") {
    if (argc != 2) error(line, n + "() espera exatamente 2 strings");
    for (auto& a : call->args) {
      if (checkExpr(a.get(), noExpectation()).kind != TypeKind::String) error(a->line, n + "() só aceita strings");
    }
    if (n == "__kvor_str_eq") {
      call->builtin = Builtin::StrEq;
      return boolType();
    }
    call->builtin = Builtin::StrCmp;
    return intType(64);
  }
  if (n == "assert" || n == "panic") {
    error(callee->line, "'" + n + "' deve ser usado como instrução da linguagem, não como chamada de função");
  }
  auto generic = genericFunctions.find(n);
  if (generic != genericFunctions.end() && !generic->second.empty()) {
    FunctionDecl* templ = nullptr;
    for (FunctionDecl* f : generic->second) {
      if (f->params.size() == argc) {
        templ = f;
        break;
      }
    }
    if (!templ) reportArgumentCount(line, "função '" + n + "'", freeFunctionsNamed(n), argc);
    std::vector<Type> typeArgs;
    if (!call->typeArgs.empty()) {
      for (const Type& t : call->typeArgs) typeArgs.push_back(resolveType(t, line));
    } else {
      typeArgs = inferTypeArgs(templ, call->args, line);
    }
    FunctionDecl* instance = instantiateGenericFunction(templ, typeArgs, line);
    if (!instance) error(line, "função desconhecida '" + n + "'");
    return bindFunctionCall(call, instance);
  }
  auto derived = derivedFunctions.find(n);
  if (derived != derivedFunctions.end()) return bindFunctionCall(call, derived->second);
  FunctionDecl* fn = findFreeFunction(n, argc, line);
  if (!fn) {
    const std::vector<const FunctionDecl*> versions = freeFunctionsNamed(n);
    if (!versions.empty()) reportArgumentCount(line, "função '" + n + "'", versions, argc);
    refuseBareMethodCall(*call, n);
    error(line, "função desconhecida '" + n + "'");
  }
  if (!call->typeArgs.empty()) error(line, "'" + n + "' não é genérica (remova <...>)");
  return bindFunctionCall(call, fn);
}

void Checker::refuseBareMethodCall(const CallExpr& call, const std::string& name) {
  if (!currentFunction || !currentFunction->isMethod) return;
  const ClassInfo* cls = findClass(currentFunction->className);
  if (!cls) return;
  const std::vector<const FunctionDecl*> methods = methodsNamed(*cls, name);
  if (methods.empty()) return;
  const FunctionDecl* method = methods.front();
  const int32_t line = call.line;
  const std::string args = (call.typeArgs.empty() ? "" : "<...>") + std::string(call.args.empty() ? "()" : "(...)");
  const std::string owner = classText(method->className);
  if (method->isStatic) {
    const ClassInfo* ownerInfo = findClass(method->className);
    const std::string typeName = ownerInfo && ownerInfo->decl ? ownerInfo->decl->name : owner;
    error(line, "'" + name + "' é método estático de '" + owner + "': escreva '" + typeName + "." + name + args + "'");
  }
  const bool inherited =
      method->className != currentFunction->className && !(cls->isInstance && method->className == cls->templateName);
  const std::string where =
      "'" + owner + "'" + (inherited ? " (base de '" + classText(currentFunction->className) + "')" : "");
  if (currentFunction->isStatic) {
    error(line, "'" + name + "' é método de " + where + " e se chama por um objeto; o método estático '" +
                    currentFunction->name + "' não tem 'this': escreva 'obj." + name + args + "' com um objeto de '" +
                    owner + "'");
  }
  error(line, "'" + name + "' é método de " + where + " e se chama por um objeto: escreva 'this." + name + args + "'");
}

Type Checker::checkBaseCall(CallExpr* call, MemberExpr* callee) {
  const int32_t line = call->line;
  const std::string& m = callee->member;
  if (!currentFunction || currentFunction->className.empty()) {
    error(line, "'base.' só pode ser usado dentro de métodos de classe");
  }
  const std::string c = currentFunction->className;
  ClassInfo* info = findClass(c);
  if (info && info->base.empty()) error(line, "'" + classText(c) + "' não possui classe base");
  ClassInfo* base = info ? findClass(info->base) : nullptr;
  FunctionDecl* method = base ? findMethodOverload(*base, m, call->args.size(), line, nullptr) : nullptr;
  if (!method) {
    const std::vector<const FunctionDecl*> versions = base ? methodsNamed(*base, m) : std::vector<const FunctionDecl*>{};
    if (!versions.empty()) {
      reportArgumentCount(line, "método '" + m + "' de '" + classText(info->base) + "'", versions,
                          call->args.size());
    }
    error(line, "método '" + m + "' não encontrado na base de '" + classText(c) + "'");
  }
  method = instantiateMethodTemplate(method, call);
  if (const ClassInfo* owner = findClass(method->className)) {
    if (!canAccessMember(*owner, method->visibility)) {
      error(line, "método '" + m + "' da base não é acessível aqui (" + visibilityWord(method->visibility) + ")");
    }
  }
  call->target = method;
  warnDeprecated(method, line);
  call->isBaseCall = true;
  checkCallArgs(call, method, true);
  return resolveType(method->returnType, line);
}

Type Checker::checkMemberCall(CallExpr* call, MemberExpr* callee) {
  const int32_t line = call->line;
  const std::string& m = callee->member;
  Expr* obj = callee->object.get();
  typeNameAsObject = obj->kind == ExprKind::Ident;
  Type recv = checkExpr(obj, noExpectation());
  typeNameAsObject = false;
  checkNullDeref(obj, recv, line);
  checkUseAfterFree(obj, line);
  checkLockToctou(obj, line);
  switch (recv.kind) {
    case TypeKind::Class: break;
    case TypeKind::Module: {
      FunctionDecl* x = findFunctionInModule(recv.name, m, call->args.size(), line);
      if (x && !x->typeParams.empty()) {
        // A generic function reached through its module is instantiated like an
        // unqualified generic call.
        std::vector<Type> typeArgs;
        if (!call->typeArgs.empty()) {
          for (const Type& t : call->typeArgs) typeArgs.push_back(resolveType(t, line));
        } else {
          typeArgs = inferTypeArgs(x, call->args, line);
        }
        x = instantiateGenericFunction(x, typeArgs, line);
      }
      if (x) {
        call->target = x;
        warnDeprecated(x, line);
        call->isModuleCall = true;
        checkCallArgs(call, x, true);
        return resolveType(x->returnType, line);
      }
      if (recv.name == "std" || recv.name.rfind("std.", 0) == 0) return checkStdlibCall(call, m, recv.name);
      std::vector<const FunctionDecl*> versions;
      if (auto decls = declsByModule.find(recv.name); decls != declsByModule.end()) {
        for (const Decl* decl : decls->second) {
          const auto* fn = dynamic_cast<const FunctionDecl*>(decl);
          if (fn && !fn->isMethod && fn->name == m) versions.push_back(fn);
        }
      }
      if (!versions.empty()) {
        reportArgumentCount(line, "função '" + m + "' do módulo '" + recv.name + "'", versions, call->args.size());
      }
      error(line, "função '" + m + "' não existe no módulo '" + recv.name + "'");
    }
    case TypeKind::Enum:
    case TypeKind::List:
    case TypeKind::Map:
    case TypeKind::Option:
    case TypeKind::Result:
    case TypeKind::Task:
    case TypeKind::Channel:
    case TypeKind::Mutex:
    case TypeKind::Semaphore:
    case TypeKind::Event:
    case TypeKind::Barrier: return checkBuiltinMethod(call, recv, m);
    default: error(line, "chamada de método em tipo não-classe");
  }
  ClassInfo* info = findClass(recv.name);
  if (!info) error(line, "método '" + m + "' não encontrado em '" + classText(recv.name) + "'");
  if (isFunctionField(*info, m)) {
    // obj.f(x) where f is a field holding a function value: call the value.
    Type fieldValue = checkExpr(callee, noExpectation());
    return checkFunctionValueCall(call, fieldValue);
  }
  FunctionDecl* w =
      findMethodOverload(*info, m, call->args.size(), line, call->typeArgs.empty() ? nullptr : &call->typeArgs);
  info = findClass(recv.name);
  if (!w && info->isInstance && !call->typeArgs.empty()) {
    if (ClassInfo* templ = findClass(info->templateName)) {
      for (FunctionDecl* cand : templ->methods) {
        if (cand->name != m || cand->params.size() != call->args.size() || cand->typeParams.empty()) continue;
        std::vector<std::pair<std::string, Type>> bindings;
        for (size_t i = 0; i < info->typeParams.size() && i < info->typeArgs.size(); ++i) {
          bindings.emplace_back(info->typeParams[i], info->typeArgs[i]);
        }
        std::vector<Type> own;
        for (const Type& t : call->typeArgs) own.push_back(resolveType(t, line));
        w = instantiateGenericMethod(cand, recv.name, bindings, own, line);
        break;
      }
    }
  }
  if (!w) {
    const std::vector<const FunctionDecl*> versions = methodsNamed(*info, m);
    if (!versions.empty()) {
      reportArgumentCount(line, "método '" + m + "' de '" + classText(recv.name) + "'", versions, call->args.size());
    }
    error(line, "método '" + m + "' não encontrado em '" + classText(recv.name) + "'");
  }
  w = instantiateMethodTemplate(w, call);
  if (const ClassInfo* owner = findClass(w->className)) {
    if (!canAccessMember(*owner, w->visibility)) {
      error(line, "método '" + m + "' de '" + classText(recv.name) + "' não é acessível aqui (" +
                      visibilityWord(w->visibility) + ")");
    }
  }
  // Through a class name only static methods are reachable: there is no receiver object.
  if (!w->isStatic && obj->kind == ExprKind::Ident &&
      static_cast<IdentExpr*>(obj)->binding.kind == BindingKind::Class) {
    error(line, "método '" + m + "' de '" + classText(recv.name) + "' não é static: exige um objeto");
  }
  call->target = w;
  warnDeprecated(w, line);
  info = findClass(recv.name);
  if (info && info->decl && info->decl->isActor && !w->isStatic) {
    // Calls an actor makes on itself run on its own thread already.
    bool self = currentFunction && currentFunction->className == recv.name &&
                (obj->kind == ExprKind::This ||
                 (obj->kind == ExprKind::Ident && static_cast<IdentExpr*>(obj)->name == "this"));
    if (!self) call->isActorCall = true;
  }
  checkCallArgs(call, w, true);
  Type result = resolveType(w->returnType, line);
  if (w->isAsync) {
    call->isAsyncCall = true;
    result = Type::makeTask(result);
  }
  return result;
}

bool Checker::isFunctionField(ClassInfo& info, const std::string& name) {
  for (ClassInfo* c = &info; c; c = c->base.empty() ? nullptr : findClass(c->base)) {
    for (const FunctionDecl* method : c->methods) {
      if (method->name == name) return false;
    }
  }
  ClassInfo* owner = findFieldOwner(info, name);
  return owner && lookupFieldType(*owner, name).kind == TypeKind::Function;
}

Type Checker::checkOptMemberCall(CallExpr* call, OptMemberExpr* callee) {
  const int32_t line = call->line;
  Type a = checkExpr(callee->object.get(), noExpectation());
  if (a.kind != TypeKind::Class) error(callee->line, "'?.' exige referência de classe (nullable)");
  ClassInfo* info = findClass(a.name);
  FunctionDecl* method = info ? findMethodOverload(*info, callee->member, call->args.size(), 0, nullptr) : nullptr;
  if (!method) {
    const std::vector<const FunctionDecl*> versions =
        info ? methodsNamed(*info, callee->member) : std::vector<const FunctionDecl*>{};
    if (!versions.empty()) {
      reportArgumentCount(line, "método '" + callee->member + "' de '" + classText(a.name) + "'", versions,
                          call->args.size());
    }
    error(line, "método '" + callee->member + "' não encontrado em '" + classText(a.name) + "'");
  }
  method = instantiateMethodTemplate(method, call);
  if (const ClassInfo* owner = findClass(method->className)) {
    if (!canAccessMember(*owner, method->visibility)) {
      error(line, "método '" + callee->member + "' de '" + classText(a.name) + "' não é acessível aqui (" +
                      visibilityWord(method->visibility) + ")");
    }
  }
  callee->isField = false;
  callee->method = method;
  callee->type = a;
  warnDeprecated(method, line);
  if (method->params.size() != call->args.size()) {
    error(line, "métodos com parâmetros opcionais ainda não são suportados com '?.'");
  }
  checkCallArgs(call, method, true);
  Type r = resolveType(method->returnType, line);
  if (r.kind == TypeKind::Void) return r;
  if (r.kind == TypeKind::String || r.kind == TypeKind::Class) return r;
  return Type::makeOption(r);
}

Type Checker::checkFunctionValueCall(CallExpr* call, const Type& calleeType) {
  const Type& f = calleeType;
  if (call->args.size() != f.args.size()) {
    error(call->line, "lambda espera " + std::to_string(f.args.size()) + " argumento(s), recebeu " +
                          std::to_string(call->args.size()));
  }
  if (!call->typeArgs.empty()) error(call->line, "chamada de lambda não aceita argumentos de tipo <...>");
  for (size_t i = 0; i < call->args.size(); ++i) {
    Type p = resolveType(f.args[i], call->line);
    Type a = checkExpr(call->args[i].get(), p);
    if (!isAssignable(p, a)) {
      error(call->args[i]->line,
            "argumento " + std::to_string(i + 1) + " incompatível: esperado '" + typeText(p) + "'", *call->args[i]);
    }
    acceptValue(p, call->args[i], call->args[i]->line);
  }
  call->isClosureCall = true;
  call->calleeType = f;
  return f.elem ? resolveType(*f.elem, call->line) : voidType();
}

void Checker::reportArgumentCount(int32_t line, const std::string& what,
                                   const std::vector<const FunctionDecl*>& versions, size_t argCount) {
  // Each version takes a window of counts: from its parameters before the first default
  // to all of them; a generic free function is called with all of them.
  std::vector<std::pair<size_t, size_t>> windows;
  for (const FunctionDecl* fn : versions) {
    const bool exact = !fn->isMethod && !fn->typeParams.empty();
    windows.emplace_back(exact ? fn->params.size() : requiredParamCount(fn), fn->params.size());
  }
  std::sort(windows.begin(), windows.end());
  windows.erase(std::unique(windows.begin(), windows.end()), windows.end());
  std::string counts;
  for (size_t i = 0; i < windows.size(); ++i) {
    if (i) counts += i + 1 == windows.size() ? " ou " : ", ";
    counts += std::to_string(windows[i].first);
    if (windows[i].second != windows[i].first) counts += " a " + std::to_string(windows[i].second);
  }
  error(line, what + " espera " + counts + " argumento(s), recebeu " + std::to_string(argCount));
}

std::vector<const FunctionDecl*> Checker::methodsNamed(const ClassInfo& info, const std::string& name) {
  std::vector<const FunctionDecl*> found;
  const ClassInfo* current = &info;
  for (int steps = 0; current && steps < 64; ++steps) {
    for (const FunctionDecl* fn : current->methods) {
      if (fn->name == name) found.push_back(fn);
    }
    if (current->isInstance) {
      if (const ClassInfo* templ = findClass(current->templateName)) {
        for (const FunctionDecl* fn : templ->methods) {
          if (fn->name == name) found.push_back(fn);
        }
      }
    }
    current = current->base.empty() ? nullptr : findClass(current->base);
  }
  return found;
}

std::vector<const FunctionDecl*> Checker::freeFunctionsNamed(const std::string& name) {
  std::vector<const FunctionDecl*> found;
  for (size_t index : functionsNamed(name)) {
    const FunctionDecl* fn = functions[index].decl;
    if (!fn->isMethod && fn->name == name && isDeclVisible(fn->module, fn->file, fn->visibility)) found.push_back(fn);
  }
  if (auto generic = genericFunctions.find(name); generic != genericFunctions.end()) {
    for (const FunctionDecl* fn : generic->second) {
      if (isDeclVisible(fn->module, fn->file, fn->visibility)) found.push_back(fn);
    }
  }
  return found;
}

FunctionDecl* Checker::instantiateMethodTemplate(FunctionDecl* method, CallExpr* call) {
  if (method->typeParams.empty()) return method;
  std::vector<Type> own = inferTypeArgs(method, call->args, call->line);
  return instantiateGenericMethod(method, method->className, {}, own, call->line);
}

FunctionDecl* Checker::findMethodOverload(ClassInfo& cls, const std::string& name, size_t argc, int32_t line,
                                           const std::vector<Type>* typeArgs) {
  auto accepts = [argc](const FunctionDecl* fn) {
    size_t n = fn->params.size();
    if (n == 0) return argc == 0;
    if (n < argc) return false;
    size_t firstDefault = n;
    for (size_t j = 0; j < n; ++j) {
      if (fn->params[j]->defaultValue) {
        firstDefault = j;
        break;
      }
    }
    if (firstDefault == n) return n == argc;
    return firstDefault <= argc;
  };
  const bool explicitArgs = typeArgs && !typeArgs->empty();
  ClassInfo* info = &cls;
  for (int steps = 0; info && steps < 64; ++steps) {
    for (FunctionDecl* fn : info->methods) {
      if (fn->name != name || !accepts(fn)) continue;
      if (explicitArgs && fn->typeParams.empty()) error(line, "'" + name + "' não é genérico (remova <...>)");
      if (explicitArgs) {
        // A method with type parameters of its own in an ordinary class: one instance
        // per list of type arguments. Without explicit arguments the caller infers them.
        std::vector<Type> own;
        for (const Type& t : *typeArgs) own.push_back(resolveType(t, line));
        return instantiateGenericMethod(fn, fn->className, {}, own, line);
      }
      return fn;
    }
    if (info->isInstance) {
      ClassInfo* templ = findClass(info->templateName);
      if (templ) {
        for (FunctionDecl* fn : templ->methods) {
          if (fn->name != name || !accepts(fn)) continue;
          std::vector<std::pair<std::string, Type>> bindings;
          for (size_t i = 0; i < info->typeParams.size() && i < info->typeArgs.size(); ++i) {
            bindings.emplace_back(info->typeParams[i], info->typeArgs[i]);
          }
          std::vector<Type> own;
          if (fn->typeParams.empty()) {
            if (explicitArgs) error(line, "'" + name + "' não é genérico (remova <...>)");
          } else {
            if (!explicitArgs) {
              std::string names;
              for (size_t i = 0; i < fn->typeParams.size(); ++i) {
                if (i) names += ",";
                names += fn->typeParams[i].name;
              }
              error(line, "método genérico '" + name + "' exige os tipos: <" + names + ">");
            }
            for (const Type& t : *typeArgs) own.push_back(resolveType(t, line));
          }
          std::string instanceName = genericInstanceName(info->templateName, info->typeArgs);
          return instantiateGenericMethod(fn, instanceName, bindings, own, line);
        }
      }
    }
    if (info->base.empty()) return nullptr;
    info = findClass(info->base);
  }
  return nullptr;
}

void Checker::requireLvalueArg(Expr* arg, const std::string& use) {
  if (arg->kind == ExprKind::Index) return;
  if (arg->kind == ExprKind::Ident) {
    auto* id = static_cast<IdentExpr*>(arg);
    int32_t k = id->binding.kind;
    if (!id->isProperty && (k == BindingKind::Local || k == BindingKind::Param || k == BindingKind::Global ||
                            k == BindingKind::Field)) {
      if (id->binding.isAtomic) {
        error(arg->line, "não é possível passar endereço de variável 'atomic' em " + use + " (quebraria a atomicidade)");
      }
      return;
    }
  }
  if (arg->kind == ExprKind::Member) {
    auto* m = static_cast<MemberExpr*>(arg);
    bool computed = m->isProperty || m->isEnumConst || m->isArrayLength || m->isListLength || m->isModuleMember ||
                    m->isPayloadVariant || m->isVariantValue;
    if (!computed && (m->hasFieldOffset || m->isModuleVar)) {
      if (m->isAtomicField) {
        error(arg->line, "não é possível passar endereço de campo 'atomic' em " + use + " (quebraria a atomicidade)");
      }
      return;
    }
  }
  error(arg->line, "argumento " + use + " precisa ser uma variável, campo ou elemento de array (lvalue)");
}

}  // namespace kvor
