// Call checking: the dispatch over the callee's form, binding of free functions, generic
// function instances, methods, base-class methods, module functions, null-safe method
// calls and function values, the argument rules and method overload resolution.
#include <algorithm>
#include <string>
#include <utility>

#include "sema/builtin_members.h"
#include "sema/call_check.h"
#include "sema/check_helpers.h"
#include "sema/checker.h"
#include "sema/stdlib_table.h"

namespace kvor {

using namespace check;

static void warnDeprecated(Checker& c, const FunctionDecl* fn, int32_t line);
// Checks call arguments against a function's parameters (out/ref rules and the
// argument-type comparison); `useExpected` passes parameter types as expected types.
static void checkCallArgs(Checker& c, CallExpr* call, FunctionDecl* fn, bool useExpected);
static Type bindFunctionCall(Checker& c, CallExpr* call, FunctionDecl* fn);
static Type checkIdentCall(Checker& c, CallExpr* call, IdentExpr* callee);
// A call by the bare name of a method of the current method's class or of a base class
// (methods are called through an object): refused with the form to write. Returns
// when the name is no such method.
static void refuseBareMethodCall(Checker& c, const CallExpr& call, const std::string& name);
static Type checkBaseCall(Checker& c, CallExpr* call, MemberExpr* callee);
static Type checkMemberCall(Checker& c, CallExpr* call, MemberExpr* callee);
// A field (own or inherited) of function type that no method of the class shadows.
static bool isFunctionField(Checker& c, ClassInfo& info, const std::string& name);
static Type checkOptMemberCall(Checker& c, CallExpr* call, OptMemberExpr* callee);
static Type checkFunctionValueCall(Checker& c, CallExpr* call, const Type& calleeType);
// A call of a name that exists, none of whose versions takes `argCount` arguments:
// the error names the counts the versions take (`what` names the callee).
[[noreturn]] static void reportArgumentCount(Checker& c, int32_t line, const std::string& what,
                                             const std::vector<const FunctionDecl*>& versions, size_t argCount);
// The methods called `name` that a call on `info` can reach (bases and template included).
static std::vector<const FunctionDecl*> methodsNamed(Checker& c, const ClassInfo& info, const std::string& name);
// The free functions called `name`, generic ones included, that this module sees.
static std::vector<const FunctionDecl*> freeFunctionsNamed(Checker& c, const std::string& name);
// A generic method of an ordinary class found without explicit type arguments: the
// instance for the type arguments inferred from the call's arguments. Any other
// method is returned as it is.
static FunctionDecl* instantiateMethodTemplate(Checker& c, FunctionDecl* method, CallExpr* call);
static FunctionDecl* findMethodOverload(Checker& c, ClassInfo& info, const std::string& name, size_t argCount,
                                        int32_t line, const std::vector<Type>* typeArgs);

// deprecationSuppression is a counter, and warnings stay silent while it is 1 or more. The text
// after the colon appears only when the declaration gives a message.
static void warnDeprecated(Checker& c, const FunctionDecl* fn, int32_t line) {
  if (!fn->deprecated || c.deprecationSuppression >= 1) return;
  std::string msg = "'" + fn->name + "' is deprecated";
  if (!fn->deprecationMessage.empty()) msg += ": " + fn->deprecationMessage;
  c.warn(line, msg);
}

// Reads the type already stored on the argument, so checkExpr must have run on it first. Unknown
// types are let through, and so is a parameter that is still a type parameter, because it has no
// concrete type to compare with. `position` counts from 0 and is shown from 1.
void Checker::checkArgType(ExprPtr& arg, const Type& paramType, size_t position) {
  if (isUnknown(paramType) || isUnknown(arg->type) || paramType.kind == TypeKind::TypeParam) return;
  if (!isAssignable(paramType, arg->type)) {
    error(arg->line, "argumento " + std::to_string(position + 1) + " incompatível: esperado '" +
                         typeText(paramType) + "'", *arg);
  }
  acceptValue(paramType, arg, arg->line);
}

// Works through the arguments that were written. Parameters left to their defaults are not
// visited, and an argument beyond the last parameter is still checked, but with no parameter to
// compare it with. Argument counts are the business of the code that chose `fn`.
static void checkCallArgs(Checker& c, CallExpr* call, FunctionDecl* fn, bool useExpected) {
  for (size_t k = 0; k < call->args.size(); ++k) {
    Expr* arg = call->args[k].get();
    Param* param = k < fn->params.size() ? fn->params[k].get() : nullptr;
    Type p = param ? c.resolveType(param->type, param->line) : Type();
    std::string out = param && param->isOut ? c.outParamTargetName(arg) : std::string();
    // The variable named by an out argument is announced only while its own expression is checked,
    // and cleared straight after, so that the next argument is not checked under it.
    c.pendingOutParam = out;
    c.checkExpr(arg, useExpected ? p : Type());
    c.pendingOutParam.clear();
    if (param && param->isOut)
      requireLvalueArg(c, arg, "'out'");
    else if (param && param->isRef)
      requireLvalueArg(c, arg, "'ref'");
    // Both out and ref let the callee write to the argument, so a constant is refused for either.
    if (param && (param->isOut || param->isRef)) c.refuseConstantTarget(arg, arg->line);
    // After the call the out variable counts as assigned. It is added only after its own
    // expression has been checked, so later arguments and statements see it as assigned but its
    // own check does not.
    if (!out.empty()) c.definitelyAssigned.insert(out);
    // A variable passed by reference is the parameter itself: nothing converts it.
    if (param && (param->isOut || param->isRef) && isNumeric(arg->type) && isNumeric(p) &&
        (arg->type.kind == TypeKind::Float) != (p.kind == TypeKind::Float)) {
      // For example, a float variable passed to a ref int parameter stops here, and so does an int
      // variable passed to a ref float. Without this test checkArgType could treat the pair as an
      // ordinary numeric conversion.
      c.error(arg->line,
              "argumento " + std::to_string(k + 1) + " por referência precisa ser do tipo '" + c.typeText(p) + "'");
    }
    if (param) c.checkArgType(call->args[k], p, k);
  }
}

// The common last step for free functions, generic instances and derived functions: it records the
// target, checks the arguments against it and works out the type of the call.
static Type bindFunctionCall(Checker& c, CallExpr* call, FunctionDecl* fn) {
  call->target = fn;
  warnDeprecated(c, fn, call->line);
  checkCallArgs(c, call, fn, true);
  Type result = c.resolveType(fn->returnType, call->line);
  // Folding needs a compile-time function with an int result, a written argument for each
  // parameter and nothing but integer literals. f(2, 3) may become a constant, while f(2, x), or a
  // call that leans on a default value, stays an ordinary call.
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
      ConstValue v = c.evalConstCall(fn, values, 0);
      // If the evaluator cannot find a value, nothing is reported: the target is already set, so
      // the call remains a normal one.
      if (v.known) {
        call->hasConstValue = true;
        call->constValue = v.value;
      }
    }
  }
  // The result is wrapped in a task last, because the folding test above looks at the declared
  // return type and would no longer see an int.
  if (fn->isAsync) {
    call->isAsyncCall = true;
    result = Type::makeTask(result);
  }
  return result;
}

// The form of the callee decides the route. A lambda called on the spot and any other expression
// that yields a function both end in checkFunctionValueCall, while names and members have to be
// resolved first.
Type checkCall(Checker& c, CallExpr* call) {
  Expr* callee = call->callee.get();
  switch (callee->kind) {
    case ExprKind::Lambda: {
      Type t = c.checkExpr(callee, Checker::noExpectation());
      if (t.kind != TypeKind::Function) c.error(call->line, "callee inválido para chamada");
      return checkFunctionValueCall(c, call, t);
    }
    case ExprKind::Ident: return checkIdentCall(c, call, static_cast<IdentExpr*>(callee));
    case ExprKind::Member: {
      auto* m = static_cast<MemberExpr*>(callee);
      return m->isBase ? checkBaseCall(c, call, m) : checkMemberCall(c, call, m);
    }
    case ExprKind::OptMember: return checkOptMemberCall(c, call, static_cast<OptMemberExpr*>(callee));
    default: {
      // Any other expression of a function type (a call's result: adder(3)(4)) is called
      // as a function value.
      Type t = c.checkExpr(callee, Checker::noExpectation());
      if (t.kind != TypeKind::Function) {
        c.error(call->line, "callee inválido: um valor do tipo '" + c.typeText(t) + "' não é uma função");
      }
      return checkFunctionValueCall(c, call, t);
    }
  }
}

// Resolves a bare name by trying each meaning in turn, and the first that fits wins. The order of
// the blocks is therefore the shadowing rule of the language: moving one changes which function an
// existing program calls.
static Type checkIdentCall(Checker& c, CallExpr* call, IdentExpr* callee) {
  const std::string n = callee->name;
  const int32_t line = call->line;
  const size_t argc = call->args.size();
  const Checker::ScopeEntry* named = c.findVar(n);
  // Only locals and parameters are taken as function values at this point. A variable with another
  // kind of binding does not hide a function of the same name here.
  if (named && (named->info.kind == BindingKind::Local || named->info.kind == BindingKind::Param) &&
      named->type.kind == TypeKind::Function) {
    Type t = c.checkExpr(callee, Checker::noExpectation());
    return checkFunctionValueCall(c, call, t);
  }
  // Inside a method, a field holding a function value is called by its bare name too.
  if (!c.lookupVar(n) && c.currentFunction && c.currentFunction->isMethod && !c.currentFunction->isStatic) {
    // A static method is kept out by the condition above, since it has no object whose field could
    // be read. The same goes for a name that a variable in scope already uses.
    ClassInfo* owner = c.findClass(c.currentFunction->className);
    if (owner && isFunctionField(c, *owner, n)) {
      Type t = c.checkExpr(callee, Checker::noExpectation());
      return checkFunctionValueCall(c, call, t);
    }
  }
  // The program's own function of a built-in's name hides the built-in.
  const bool builtinHidden = c.declaresFunctionNamed(n);
  if (!builtinHidden) {
    bool handled = false;
    Type builtin = checkBuiltinCall(c, call, n, handled);
    if (handled) return builtin;
    // Only the name and the count are compared here. Once they match, checkStdlibCall has the
    // final word, so wrong argument types end in its error. With a different count the search goes
    // on below.
    if (hasBuiltinWithArity(n, static_cast<int>(argc))) return checkStdlibCall(c, call, n, "");
    if (n == "SizeOf" || n == "FieldCount" || n == "HasField" || n == "FieldOffset") {
      return checkReflectionQuery(c, call, n);
    }
  }
  // These two names are tested outside the block above, so they are recognised even when the
  // program declares a function with the same name. Equality gives a bool, comparison a 64-bit
  // int.
  if (n == "__kvor_str_eq" || n == "__kvor_str_cmp") {
    if (argc != 2) c.error(line, n + "() espera exatamente 2 strings");
    for (auto& a : call->args) {
      if (c.checkExpr(a.get(), Checker::noExpectation()).kind != TypeKind::String)
        c.error(a->line, n + "() só aceita strings");
    }
    if (n == "__kvor_str_eq") {
      call->builtin = Builtin::StrEq;
      return boolType();
    }
    call->builtin = Builtin::StrCmp;
    return intType(64);
  }
  if (n == "assert" || n == "panic") {
    c.error(callee->line, "'" + n + "' deve ser usado como instrução da linguagem, não como chamada de função");
  }
  auto generic = c.genericFunctions.find(n);
  if (generic != c.genericFunctions.end() && !generic->second.empty()) {
    FunctionDecl* templ = nullptr;
    // A generic function is picked by its full parameter count and default values play no part.
    // With two parameters, a call with one argument is refused even if the second has a default.
    for (FunctionDecl* f : generic->second) {
      if (f->params.size() == argc) {
        templ = f;
        break;
      }
    }
    if (!templ) reportArgumentCount(c, line, "função '" + n + "'", freeFunctionsNamed(c, n), argc);
    std::vector<Type> typeArgs;
    // Type arguments that were written take precedence; otherwise they are inferred from the
    // call's arguments.
    if (!call->typeArgs.empty()) {
      for (const Type& t : call->typeArgs) typeArgs.push_back(c.resolveType(t, line));
    } else {
      typeArgs = inferTypeArgs(c, templ, call->args, line);
    }
    FunctionDecl* instance = c.instantiateGenericFunction(templ, typeArgs, line);
    if (!instance) c.error(line, "função desconhecida '" + n + "'");
    return bindFunctionCall(c, call, instance);
  }
  auto derived = c.derivedFunctions.find(n);
  // Derived functions are found by name alone and before ordinary free functions, so one of them
  // wins over a free function of the same name.
  if (derived != c.derivedFunctions.end()) return bindFunctionCall(c, call, derived->second);
  FunctionDecl* fn = c.findFreeFunction(n, argc, line);
  // The errors go from the most helpful to the least: the name exists with other counts, the name
  // is a method that needs an object, the name is unknown. refuseBareMethodCall returns only when
  // it has nothing to say, and the last error then applies.
  if (!fn) {
    const std::vector<const FunctionDecl*> versions = freeFunctionsNamed(c, n);
    if (!versions.empty()) reportArgumentCount(c, line, "função '" + n + "'", versions, argc);
    refuseBareMethodCall(c, *call, n);
    c.error(line, "função desconhecida '" + n + "'");
  }
  if (!call->typeArgs.empty()) c.error(line, "'" + n + "' não é genérica (remova <...>)");
  return bindFunctionCall(c, call, fn);
}

static void refuseBareMethodCall(Checker& c, const CallExpr& call, const std::string& name) {
  if (!c.currentFunction || !c.currentFunction->isMethod) return;
  const ClassInfo* cls = c.findClass(c.currentFunction->className);
  if (!cls) return;
  const std::vector<const FunctionDecl*> methods = methodsNamed(c, *cls, name);
  if (methods.empty()) return;
  // methodsNamed starts at the class itself and climbs to its bases, so the first entry belongs to
  // the nearest class that has the name.
  const FunctionDecl* method = methods.front();
  const int32_t line = call.line;
  // Builds the call shape for the advice: f<int>(x) gives "<...>(...)" and f() gives "()".
  const std::string args = (call.typeArgs.empty() ? "" : "<...>") + std::string(call.args.empty() ? "()" : "(...)");
  const std::string owner = c.classText(method->className);
  if (method->isStatic) {
    const ClassInfo* ownerInfo = c.findClass(method->className);
    const std::string typeName = ownerInfo && ownerInfo->decl ? ownerInfo->decl->name : owner;
    c.error(line,
            "'" + name + "' é método estático de '" + owner + "': escreva '" + typeName + "." + name + args + "'");
  }
  // A method that still belongs to the template of a generic class is not inherited: for an
  // instance of Box, a method whose class is Box is its own. Without the second half of the test
  // the message would call Box a base of its own instance.
  const bool inherited =
      method->className != c.currentFunction->className && !(cls->isInstance && method->className == cls->templateName);
  const std::string where =
      "'" + owner + "'" + (inherited ? " (base de '" + c.classText(c.currentFunction->className) + "')" : "");
  if (c.currentFunction->isStatic) {
    c.error(line, "'" + name + "' é método de " + where + " e se chama por um objeto; o método estático '" +
                      c.currentFunction->name + "' não tem 'this': escreva 'obj." + name + args +
                      "' com um objeto de '" + owner + "'");
  }
  c.error(line,
          "'" + name + "' é método de " + where + " e se chama por um objeto: escreva 'this." + name + args + "'");
}

// The search starts at the base class, so an override in the current class is never chosen. The
// base is that of the class whose method is being checked, not of the object's class at run time.
static Type checkBaseCall(Checker& c, CallExpr* call, MemberExpr* callee) {
  const int32_t line = call->line;
  const std::string& m = callee->member;
  if (!c.currentFunction || c.currentFunction->className.empty()) {
    c.error(line, "'base.' só pode ser usado dentro de métodos de classe");
  }
  const std::string className = c.currentFunction->className;
  ClassInfo* info = c.findClass(className);
  if (info && info->base.empty()) c.error(line, "'" + c.classText(className) + "' não possui classe base");
  ClassInfo* base = info ? c.findClass(info->base) : nullptr;
  // No type arguments are passed, so a generic method of an ordinary class comes back
  // uninstantiated and instantiateMethodTemplate infers its types below.
  FunctionDecl* method = base ? findMethodOverload(c, *base, m, call->args.size(), line, nullptr) : nullptr;
  if (!method) {
    const std::vector<const FunctionDecl*> versions =
        base ? methodsNamed(c, *base, m) : std::vector<const FunctionDecl*>{};
    if (!versions.empty()) {
      reportArgumentCount(c, line, "método '" + m + "' de '" + c.classText(info->base) + "'", versions,
                          call->args.size());
    }
    c.error(line, "método '" + m + "' não encontrado na base de '" + c.classText(className) + "'");
  }
  method = instantiateMethodTemplate(c, method, call);
  // Access is judged by the class that owns the method found, which can be further up than the
  // direct base.
  if (const ClassInfo* owner = c.findClass(method->className)) {
    if (!c.canAccessMember(*owner, method->visibility)) {
      c.error(line, "método '" + m + "' da base não é acessível aqui (" + visibilityWord(method->visibility) + ")");
    }
  }
  call->target = method;
  warnDeprecated(c, method, line);
  call->isBaseCall = true;
  checkCallArgs(c, call, method, true);
  return c.resolveType(method->returnType, line);
}

static Type checkMemberCall(Checker& c, CallExpr* call, MemberExpr* callee) {
  const int32_t line = call->line;
  const std::string& m = callee->member;
  Expr* obj = callee->object.get();
  // Lets an identifier stand for a type name while the object is checked, as in Player.create().
  // It is switched off straight after, because the arguments are checked later in this function
  // and must not be read that way.
  c.typeNameAsObject = obj->kind == ExprKind::Ident;
  Type recv = c.checkExpr(obj, Checker::noExpectation());
  c.typeNameAsObject = false;
  // These three checks look at the object itself and run before the switch, so they cover lists,
  // maps and other built-in types as well as classes.
  c.checkNullDeref(obj, recv, line);
  c.checkUseAfterFree(obj, line);
  c.checkLockToctou(obj, line);
  switch (recv.kind) {
    case TypeKind::Class: break;
    case TypeKind::Module: {
      // The program's own modules are asked first. The built-in library is tried only when no
      // function was found and the module is std or below it.
      FunctionDecl* x = c.findFunctionInModule(recv.name, m, call->args.size(), line);
      if (x && !x->typeParams.empty()) {
        // A generic function reached through its module is instantiated like an
        // unqualified generic call.
        std::vector<Type> typeArgs;
        if (!call->typeArgs.empty()) {
          for (const Type& t : call->typeArgs) typeArgs.push_back(c.resolveType(t, line));
        } else {
          typeArgs = inferTypeArgs(c, x, call->args, line);
        }
        x = c.instantiateGenericFunction(x, typeArgs, line);
      }
      if (x) {
        call->target = x;
        warnDeprecated(c, x, line);
        call->isModuleCall = true;
        checkCallArgs(c, call, x, true);
        return c.resolveType(x->returnType, line);
      }
      // The rfind call with position 0 is a prefix test: "std.math" passes and "stdlike" does not.
      // This must come before the error for an unknown function, since library functions live in a
      // table and not among the module's declarations.
      if (recv.name == "std" || recv.name.rfind("std.", 0) == 0) return checkStdlibCall(c, call, m, recv.name);
      // Gathered only for the error text: the functions of that name in the module, whose
      // parameter counts are then listed. Methods are left out.
      std::vector<const FunctionDecl*> versions;
      if (auto decls = c.declsByModule.find(recv.name); decls != c.declsByModule.end()) {
        for (const Decl* decl : decls->second) {
          const auto* fn = dynamic_cast<const FunctionDecl*>(decl);
          if (fn && !fn->isMethod && fn->name == m) versions.push_back(fn);
        }
      }
      if (!versions.empty()) {
        reportArgumentCount(c, line, "função '" + m + "' do módulo '" + recv.name + "'", versions, call->args.size());
      }
      c.error(line, "função '" + m + "' não existe no módulo '" + recv.name + "'");
    }
    case TypeKind::Enum: return checkBuiltinMethod(c, call, recv, m);
    default:
      // A list, a map, an option ...: the rows of its type in the built-in member table.
      if (builtinMemberOwner(recv.kind) != nullptr) return checkBuiltinMethod(c, call, recv, m);
      // Like the module case, this ends in an error that does not return, so the code after the
      // switch only ever sees a class.
      c.error(line, "chamada de método em tipo não-classe");
  }
  ClassInfo* info = c.findClass(recv.name);
  if (!info) c.error(line, "método '" + m + "' não encontrado em '" + c.classText(recv.name) + "'");
  if (isFunctionField(c, *info, m)) {
    // obj.f(x) where f is a field holding a function value: call the value.
    Type fieldValue = c.checkExpr(callee, Checker::noExpectation());
    return checkFunctionValueCall(c, call, fieldValue);
  }
  FunctionDecl* w =
      findMethodOverload(c, *info, m, call->args.size(), line, call->typeArgs.empty() ? nullptr : &call->typeArgs);
  // The overload search can instantiate a generic method, so the class is looked up again and the
  // pointer obtained before that call is not used any further.
  info = c.findClass(recv.name);
  if (!w && info->isInstance && !call->typeArgs.empty()) {
    if (ClassInfo* templ = c.findClass(info->templateName)) {
      for (FunctionDecl* cand : templ->methods) {
        if (cand->name != m || cand->params.size() != call->args.size() || cand->typeParams.empty()) continue;
        std::vector<std::pair<std::string, Type>> bindings;
        for (size_t i = 0; i < info->typeParams.size() && i < info->typeArgs.size(); ++i) {
          bindings.emplace_back(info->typeParams[i], info->typeArgs[i]);
        }
        std::vector<Type> own;
        for (const Type& t : call->typeArgs) own.push_back(c.resolveType(t, line));
        w = c.instantiateGenericMethod(cand, recv.name, bindings, own, line);
        break;
      }
    }
  }
  if (!w) {
    const std::vector<const FunctionDecl*> versions = methodsNamed(c, *info, m);
    if (!versions.empty()) {
      reportArgumentCount(c, line, "método '" + m + "' de '" + c.classText(recv.name) + "'", versions,
                          call->args.size());
    }
    c.error(line, "método '" + m + "' não encontrado em '" + c.classText(recv.name) + "'");
  }
  // Has an effect only on a generic method that was found without explicit type arguments; a
  // method without type parameters of its own comes back unchanged.
  w = instantiateMethodTemplate(c, w, call);
  if (const ClassInfo* owner = c.findClass(w->className)) {
    if (!c.canAccessMember(*owner, w->visibility)) {
      c.error(line, "método '" + m + "' de '" + c.classText(recv.name) + "' não é acessível aqui (" +
                        visibilityWord(w->visibility) + ")");
    }
  }
  // Through a class name only static methods are reachable: there is no receiver object.
  if (!w->isStatic && obj->kind == ExprKind::Ident &&
      static_cast<IdentExpr*>(obj)->binding.kind == BindingKind::Class) {
    c.error(line, "método '" + m + "' de '" + c.classText(recv.name) + "' não é static: exige um objeto");
  }
  call->target = w;
  warnDeprecated(c, w, line);
  info = c.findClass(recv.name);
  // A static method has no receiver, so it is never sent to an actor's thread.
  if (info && info->decl && info->decl->isActor && !w->isStatic) {
    // Calls an actor makes on itself run on its own thread already.
    bool self =
        c.currentFunction && c.currentFunction->className == recv.name &&
        (obj->kind == ExprKind::This || (obj->kind == ExprKind::Ident && static_cast<IdentExpr*>(obj)->name == "this"));
    // Only `this` inside the actor's own class counts as a call on itself. other.tick() on a
    // second object of the same class is still an actor call, because that object has a thread of
    // its own.
    if (!self) call->isActorCall = true;
  }
  checkCallArgs(c, call, w, true);
  Type result = c.resolveType(w->returnType, line);
  // The caller of an async method gets a task around the declared result: a method declared to
  // return int gives a task of int.
  if (w->isAsync) {
    call->isAsyncCall = true;
    result = Type::makeTask(result);
  }
  return result;
}

// The first loop goes through the whole chain of bases before the field is looked up. A method
// with this name in a distant base therefore wins over a function field in the class itself,
// whatever number of parameters it takes.
static bool isFunctionField(Checker& c, ClassInfo& info, const std::string& name) {
  for (ClassInfo* owner = &info; owner; owner = owner->base.empty() ? nullptr : c.findClass(owner->base)) {
    for (const FunctionDecl* method : owner->methods) {
      if (method->name == name) return false;
    }
  }
  ClassInfo* owner = c.findFieldOwner(info, name);
  return owner && c.lookupFieldType(*owner, name).kind == TypeKind::Function;
}

// Like an ordinary method call, but the object may be null. The method found is stored on the
// callee node as well as checked here, and the type of the call has to allow for the case in which
// nothing was called.
static Type checkOptMemberCall(Checker& c, CallExpr* call, OptMemberExpr* callee) {
  const int32_t line = call->line;
  Type a = c.checkExpr(callee->object.get(), Checker::noExpectation());
  if (a.kind != TypeKind::Class) c.error(callee->line, "'?.' exige referência de classe (nullable)");
  ClassInfo* info = c.findClass(a.name);
  FunctionDecl* method = info ? findMethodOverload(c, *info, callee->member, call->args.size(), 0, nullptr) : nullptr;
  if (!method) {
    const std::vector<const FunctionDecl*> versions =
        info ? methodsNamed(c, *info, callee->member) : std::vector<const FunctionDecl*>{};
    if (!versions.empty()) {
      reportArgumentCount(c, line, "método '" + callee->member + "' de '" + c.classText(a.name) + "'", versions,
                          call->args.size());
    }
    c.error(line, "método '" + callee->member + "' não encontrado em '" + c.classText(a.name) + "'");
  }
  method = instantiateMethodTemplate(c, method, call);
  if (const ClassInfo* owner = c.findClass(method->className)) {
    if (!c.canAccessMember(*owner, method->visibility)) {
      c.error(line, "método '" + callee->member + "' de '" + c.classText(a.name) + "' não é acessível aqui (" +
                        visibilityWord(method->visibility) + ")");
    }
  }
  callee->isField = false;
  callee->method = method;
  callee->type = a;
  warnDeprecated(c, method, line);
  // The overload search accepts a call that leaves out parameters with defaults, so m(a, b = 1) is
  // found for one argument and then refused here.
  if (method->params.size() != call->args.size()) {
    c.error(line, "métodos com parâmetros opcionais ainda não são suportados com '?.'");
  }
  checkCallArgs(c, call, method, true);
  Type r = c.resolveType(method->returnType, line);
  if (r.kind == TypeKind::Void) return r;
  if (r.kind == TypeKind::String || r.kind == TypeKind::Class) return r;
  // With a null object there is no value to return. An int result therefore becomes option<int>,
  // while string and class results keep their type and void stays void.
  return Type::makeOption(r);
}

// In a function type, `args` holds the parameter types and `elem` the result type, with a null
// `elem` meaning void. The type carries no default values, so the count must match exactly, and
// that test has to come before f.args is indexed.
static Type checkFunctionValueCall(Checker& c, CallExpr* call, const Type& calleeType) {
  const Type& f = calleeType;
  if (call->args.size() != f.args.size()) {
    c.error(call->line, "lambda espera " + std::to_string(f.args.size()) + " argumento(s), recebeu " +
                            std::to_string(call->args.size()));
  }
  if (!call->typeArgs.empty()) c.error(call->line, "chamada de lambda não aceita argumentos de tipo <...>");
  for (size_t i = 0; i < call->args.size(); ++i) {
    Type p = c.resolveType(f.args[i], call->line);
    Type a = c.checkExpr(call->args[i].get(), p);
    if (!c.isAssignable(p, a)) {
      c.error(call->args[i]->line,
              "argumento " + std::to_string(i + 1) + " incompatível: esperado '" + c.typeText(p) + "'", *call->args[i]);
    }
    c.acceptValue(p, call->args[i], call->args[i]->line);
  }
  call->isClosureCall = true;
  // The signature is kept on the call because there is no declaration to point to: unlike the
  // other routes, this one sets no target.
  call->calleeType = f;
  return f.elem ? c.resolveType(*f.elem, call->line) : voidType();
}

static void reportArgumentCount(Checker& c, int32_t line, const std::string& what,
                                const std::vector<const FunctionDecl*>& versions, size_t argCount) {
  // Each version takes a window of counts: from its parameters before the first default
  // to all of them; a generic free function is called with all of them.
  std::vector<std::pair<size_t, size_t>> windows;
  for (const FunctionDecl* fn : versions) {
    // Generic free functions get an exact window because checkIdentCall compares their full
    // parameter count. For f(a, b = 1), an ordinary function gives the window 1 to 2, and a
    // generic one gives 2 to 2.
    const bool exact = !fn->isMethod && !fn->typeParams.empty();
    windows.emplace_back(exact ? fn->params.size() : Checker::requiredParamCount(fn), fn->params.size());
  }
  // unique removes only neighbours that are equal, so the sort has to come first. Repeats are
  // normal, since a method can be listed both from a generic instance and from its template.
  std::sort(windows.begin(), windows.end());
  windows.erase(std::unique(windows.begin(), windows.end()), windows.end());
  std::string counts;
  for (size_t i = 0; i < windows.size(); ++i) {
    // The last window is joined with " ou " and the earlier ones with commas: versions taking 1, 2
    // and 4 arguments give "1, 2 ou 4".
    if (i) counts += i + 1 == windows.size() ? " ou " : ", ";
    counts += std::to_string(windows[i].first);
    if (windows[i].second != windows[i].first) counts += " a " + std::to_string(windows[i].second);
  }
  c.error(line, what + " espera " + counts + " argumento(s), recebeu " + std::to_string(argCount));
}

static std::vector<const FunctionDecl*> methodsNamed(Checker& c, const ClassInfo& info, const std::string& name) {
  std::vector<const FunctionDecl*> found;
  const ClassInfo* current = &info;
  // The limit of 64 steps ends the climb even if the chain of bases should loop back on itself.
  for (int steps = 0; current && steps < 64; ++steps) {
    for (const FunctionDecl* fn : current->methods) {
      if (fn->name == name) found.push_back(fn);
    }
    // A method may not have been instantiated for this instance yet, so the template's methods are
    // listed too. The same method can then appear twice, which the users of this list allow for.
    if (current->isInstance) {
      if (const ClassInfo* templ = c.findClass(current->templateName)) {
        for (const FunctionDecl* fn : templ->methods) {
          if (fn->name == name) found.push_back(fn);
        }
      }
    }
    current = current->base.empty() ? nullptr : c.findClass(current->base);
  }
  return found;
}

static std::vector<const FunctionDecl*> freeFunctionsNamed(Checker& c, const std::string& name) {
  std::vector<const FunctionDecl*> found;
  // Ordinary functions and generic ones are kept in separate tables, so both are searched.
  // Functions that this module cannot see are left out, so that an error does not name counts the
  // caller could not use.
  for (size_t index : c.functionsNamed(name)) {
    const FunctionDecl* fn = c.functions[index].decl;
    if (!fn->isMethod && fn->name == name && c.isDeclVisible(fn->module, fn->file, fn->visibility)) found.push_back(fn);
  }
  if (auto generic = c.genericFunctions.find(name); generic != c.genericFunctions.end()) {
    for (const FunctionDecl* fn : generic->second) {
      if (c.isDeclVisible(fn->module, fn->file, fn->visibility)) found.push_back(fn);
    }
  }
  return found;
}

// The bindings passed for the class are empty because the method belongs to an ordinary class, so
// only the method's own type parameters need types.
static FunctionDecl* instantiateMethodTemplate(Checker& c, FunctionDecl* method, CallExpr* call) {
  if (method->typeParams.empty()) return method;
  std::vector<Type> own = inferTypeArgs(c, method, call->args, call->line);
  return c.instantiateGenericMethod(method, method->className, {}, own, call->line);
}

// Returns the first method that takes `argc` arguments, in order of declaration and with the class
// before its bases, or null if there is none. Argument types play no part, so two overloads with
// the same count are not told apart. A method of a generic class is instantiated on the way, so
// the call can change the checker's tables.
static FunctionDecl* findMethodOverload(Checker& c, ClassInfo& cls, const std::string& name, size_t argc, int32_t line,
                                        const std::vector<Type>* typeArgs) {
  auto accepts = [argc](const FunctionDecl* fn) {
    size_t n = fn->params.size();
    if (n == 0) return argc == 0;
    if (n < argc) return false;
    // firstDefault is the smallest count the method accepts. For m(a, b, c = 0) it is 2, so 2 and
    // 3 arguments fit while 1 and 4 do not. It stays at n when there are no defaults, and then
    // only the exact count fits.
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
    // Methods the instance already has are tried before the template's, so the template is used
    // only when none of them fits.
    for (FunctionDecl* fn : info->methods) {
      if (fn->name != name || !accepts(fn)) continue;
      // The first method with a fitting count decides: if it is not generic, written type
      // arguments are an error, and no further overload is tried.
      if (explicitArgs && fn->typeParams.empty()) c.error(line, "'" + name + "' não é genérico (remova <...>)");
      if (explicitArgs) {
        // A method with type parameters of its own in an ordinary class: one instance
        // per list of type arguments. Without explicit arguments the caller infers them.
        std::vector<Type> own;
        for (const Type& t : *typeArgs) own.push_back(c.resolveType(t, line));
        return c.instantiateGenericMethod(fn, fn->className, {}, own, line);
      }
      return fn;
    }
    if (info->isInstance) {
      ClassInfo* templ = c.findClass(info->templateName);
      if (templ) {
        for (FunctionDecl* fn : templ->methods) {
          if (fn->name != name || !accepts(fn)) continue;
          std::vector<std::pair<std::string, Type>> bindings;
          // Pairs the class's type parameters with the types of this instance. For a Box<T>
          // instantiated with int, a method's T is bound to int, while the types of the method's
          // own parameters go into `own` below.
          for (size_t i = 0; i < info->typeParams.size() && i < info->typeArgs.size(); ++i) {
            bindings.emplace_back(info->typeParams[i], info->typeArgs[i]);
          }
          std::vector<Type> own;
          if (fn->typeParams.empty()) {
            if (explicitArgs) c.error(line, "'" + name + "' não é genérico (remova <...>)");
          } else {
            // In a generic class, a generic method needs its types written out, unlike in an
            // ordinary class, where they are inferred. With parameters U and V the message asks
            // for <U,V>.
            if (!explicitArgs) {
              std::string names;
              for (size_t i = 0; i < fn->typeParams.size(); ++i) {
                if (i) names += ",";
                names += fn->typeParams[i].name;
              }
              c.error(line, "método genérico '" + name + "' exige os tipos: <" + names + ">");
            }
            // typeArgs can be dereferenced here: a null pointer makes explicitArgs false, and that
            // case has ended in the error above.
            for (const Type& t : *typeArgs) own.push_back(c.resolveType(t, line));
          }
          std::string instanceName = c.genericInstanceName(info->templateName, info->typeArgs);
          return c.instantiateGenericMethod(fn, instanceName, bindings, own, line);
        }
      }
    }
    // Without a base the search is over, and null leaves the error to the caller, who can tell a
    // wrong count from an unknown name.
    if (info->base.empty()) return nullptr;
    info = c.findClass(info->base);
  }
  return nullptr;
}

// Accepts only expressions that stand for storage: an indexed element, a variable, a field or a
// module variable. The expression must have been checked before, since the answer comes from its
// binding and its marks. `use` is the quoted word that appears in the messages.
void requireLvalueArg(Checker& c, Expr* arg, const std::string& use) {
  if (arg->kind == ExprKind::Index) return;
  if (arg->kind == ExprKind::Ident) {
    auto* id = static_cast<IdentExpr*>(arg);
    int32_t k = id->binding.kind;
    // A property can be written as a bare name but has no storage of its own, so it is kept out
    // and falls through to the error at the end.
    if (!id->isProperty && (k == BindingKind::Local || k == BindingKind::Param || k == BindingKind::Global ||
                            k == BindingKind::Field)) {
      // An atomic variable does have an address, but handing it out would allow plain reads and
      // writes that bypass the atomic ones. It therefore gets its own message and not the general
      // one.
      if (id->binding.isAtomic) {
        c.error(arg->line,
                "não é possível passar endereço de variável 'atomic' em " + use + " (quebraria a atomicidade)");
      }
      return;
    }
  }
  if (arg->kind == ExprKind::Member) {
    auto* m = static_cast<MemberExpr*>(arg);
    // These members look like fields but are computed, constant or resolved in another way, so
    // there is no field address to pass. They are ruled out before the offset is tested, and
    // `list.length`-like forms end in the general error.
    bool computed = m->isProperty || m->isEnumConst || m->isArrayLength || m->isListLength || m->isModuleMember ||
                    m->isPayloadVariant || m->isVariantValue;
    if (!computed && (m->hasFieldOffset || m->isModuleVar)) {
      if (m->isAtomicField) {
        c.error(arg->line, "não é possível passar endereço de campo 'atomic' em " + use + " (quebraria a atomicidade)");
      }
      return;
    }
  }
  c.error(arg->line, "argumento " + use + " precisa ser uma variável, campo ou elemento de array (lvalue)");
}

}  // namespace kvor
