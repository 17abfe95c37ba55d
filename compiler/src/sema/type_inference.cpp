// Type-argument inference for calls of generic functions written without explicit type
// arguments: parameter types are unified with the argument types.
#include <deque>
#include <optional>
#include <string>

#include "sema/call_check.h"
#include "sema/check_helpers.h"
#include "sema/checker.h"

namespace kvor {

using namespace check;

// The type arguments with which a class Type, or one of its base classes or (through
// them) implemented interfaces, is the class that a parameter Type writes as `written`
// ("ISrc", "mod.ISrc"): ISrc<int> for a Tagged<string, int> declared `: ISrc<B>`.
// Nothing when no ancestor is that class.
static std::optional<std::vector<Type>> ancestorTypeArgs(const Checker& c, const Type& type,
                                                         const std::string& written);

namespace {

// True when the qualified class name `qualified` ("main.ISrc") is the class that a
// parameter type writes as `written` ("ISrc" or "main.ISrc").
bool namesSameClass(const std::string& qualified, const std::string& written) {
  if (qualified == written) return true;
  return qualified.size() > written.size() && qualified.compare(qualified.size() - written.size(), written.size(), written) == 0 &&
         qualified[qualified.size() - written.size() - 1] == '.';
}

}  // namespace

static std::optional<std::vector<Type>> ancestorTypeArgs(const Checker& c, const Type& type,
                                                         const std::string& written) {
  if (type.kind != TypeKind::Class) return std::nullopt;
  // Each step is a class named by its template (or plain) name with the arguments it is
  // taken over; an instance is read as its template over its arguments, so the base and
  // interface lists of the template apply after substitution.
  struct Step {
    std::string name;
    std::vector<Type> args;
  };
  auto stepOf = [&c](const std::string& name, const std::vector<Type>& args) {
    const ClassInfo* info = c.findClass(name);
    if (info && info->isInstance && args.empty()) return Step{info->templateName, info->typeArgs};
    return Step{name, args};
  };
  std::deque<Step> pending{stepOf(type.name, {type.args.begin(), type.args.end()})};
  std::set<std::string> seen;
  for (int examined = 0; !pending.empty() && examined < 256; ++examined) {
    Step step = std::move(pending.front());
    pending.pop_front();
    if (namesSameClass(step.name, written)) return step.args;
    const ClassInfo* info = c.findClass(step.name);
    if (!info || !info->decl || !seen.insert(c.genericInstanceName(step.name, step.args)).second) continue;
    std::map<std::string, Type> map;
    for (size_t i = 0; i < info->typeParams.size() && i < step.args.size(); ++i) map[info->typeParams[i]] = step.args[i];
    if (!info->base.empty()) pending.push_back(stepOf(info->base, {}));
    const auto& argLists = info->interfaceTypeArgs.empty() ? info->decl->baseTypeArgs : info->interfaceTypeArgs;
    const auto& names = info->decl->bases;
    for (size_t k = 0; k < names.size(); ++k) {
      std::vector<Type> args;
      if (k < argLists.size()) {
        for (const Type& t : argLists[k]) args.push_back(map.empty() ? t : substituteType(t, map));
      }
      pending.push_back(stepOf(names[k], args));
    }
  }
  return std::nullopt;
}

namespace {

// Whether a part of the type is a type parameter still unbound.
bool hasTypeParam(const Type& t) {
  if (t.kind == TypeKind::TypeParam) return true;
  for (const Type& x : t.args) {
    if (hasTypeParam(x)) return true;
  }
  return (t.elem && hasTypeParam(*t.elem)) || (t.second && hasTypeParam(*t.second));
}

std::string argumentText(size_t index) { return "argumento " + std::to_string(index + 1); }

// The inference of the type arguments of one call: each argument's type is unified with
// its parameter's type, the arguments first, then the lambdas that wait for them.
class TypeArgInference {
 public:
  TypeArgInference(Checker& sema, const FunctionDecl& templ, const std::vector<ExprPtr>& args, int32_t line)
      : sema_(sema), templ_(templ), args_(args), line_(line), argTypes_(args.size()) {
    for (const TypeParam& tp : templ.typeParams) typeParamNames_.insert(tp.name);
  }

  // Every argument but the lambdas that wait for the others.
  void unifyArguments() {
    for (size_t i = 0; i < args_.size(); ++i) {
      if (waitsForOthers(i)) {
        waiting_.push_back(i);
        continue;
      }
      Expr* arg = args_[i].get();
      Type a = arg->type;
      if (a.kind == TypeKind::Unknown) {
        if (arg->kind == ExprKind::OptCtor) {
          sema_.error(line_, "não foi possível inferir os tipos de '" + templ_.name +
                                 "' (Some/Ok sem tipo): informe-os explicitamente, ex.: '" + templ_.name + "<int>(...)'");
        }
        a = sema_.checkExpr(arg, Checker::noExpectation());
      }
      current_ = i;
      unify(parameterType(i), a);
      argTypes_[i] = a;
    }
  }

  // Each waiting lambda whose parameter types are all fixed (by a typed argument, not by
  // a bare literal) is checked against them, and its return type may fix more. When none
  // is ready, a bare literal's own type counts too (fold(words, 0, (n, w) => ...) makes n
  // an int); when still none is, the first one is read on its own.
  void unifyWaitingLambdas() {
    while (!waiting_.empty()) {
      Type expected;
      size_t ready = 0;
      const bool found = readyLambda(ready, expected, false) || readyLambda(ready, expected, true);
      const size_t i = waiting_[ready];
      waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(ready));
      current_ = i;
      argTypes_[i] = sema_.checkExpr(args_[i].get(), found ? expected : Checker::noExpectation());
      unify(parameterType(i), argTypes_[i]);
    }
  }

  // The type arguments in the order of the type parameters; a parameter nothing fixed is
  // an error.
  std::vector<Type> typeArguments() {
    std::vector<Type> result;
    for (const TypeParam& tp : templ_.typeParams) {
      auto it = bindings_.find(tp.name);
      if (it == bindings_.end()) refuseUnbound(tp.name);
      result.push_back(it->second.type);
    }
    return result;
  }

 private:
  // What fixed a type parameter: the Type, the argument (0-based) it came from, and
  // whether that was an untyped literal, which any later argument of a concrete type
  // the literal converts to replaces (times(f, 0, n) with f a func<int<64>, int<64>>).
  struct Binding {
    Type type;
    size_t argument = 0;
    bool fromLiteral = false;
  };

  // The parser writes a type parameter as a class or enum name; read it as one here.
  Type markTypeParams(const Type& t) const {
    Type r = t;
    if ((r.kind == TypeKind::Class || r.kind == TypeKind::Enum) && r.args.empty() && typeParamNames_.count(r.name)) {
      r.kind = TypeKind::TypeParam;
      return r;
    }
    for (Type& x : r.args) x = markTypeParams(x);
    if (r.elem) r.elem = makeSharedType(markTypeParams(*r.elem));
    if (r.second) r.second = makeSharedType(markTypeParams(*r.second));
    return r;
  }

  Type parameterType(size_t i) const { return markTypeParams(templ_.params[i]->type); }

  // A lambda with a parameter of no written type, passed for a function parameter, waits
  // for the other arguments: its parameters take the type arguments they fix.
  bool waitsForOthers(size_t i) const {
    if (args_[i]->kind != ExprKind::Lambda || parameterType(i).kind != TypeKind::Function) return false;
    for (const LambdaParam& param : static_cast<const LambdaExpr*>(args_[i].get())->params) {
      if (!param.hasType) return true;
    }
    return false;
  }

  // The first waiting lambda whose parameter types the bindings fix (those a bare literal
  // made only `withLiterals`, as the literal's own type), with the function type it is
  // checked against; false (and the first one) when none is ready.
  bool readyLambda(size_t& ready, Type& expected, bool withLiterals) const {
    std::map<std::string, Type> fixed;
    for (const auto& [name, bound] : bindings_) {
      if (!bound.fromLiteral) {
        fixed[name] = bound.type;
      } else if (withLiterals) {
        fixed[name] = bound.type.kind == TypeKind::Float ? floatType() : intType(32);
      }
    }
    for (size_t w = 0; w < waiting_.size(); ++w) {
      const Type p = parameterType(waiting_[w]);
      Type candidate(TypeKind::Function, 64);
      bool complete = true;
      for (const Type& part : p.args) {
        candidate.args.push_back(substituteType(part, fixed));
        complete = complete && !hasTypeParam(candidate.args.back());
      }
      if (!complete) continue;
      // A return the bindings do not fix yet is left to the lambda (an unknown return, not
      // an absent one: that would say the lambda returns nothing).
      if (p.elem) {
        Type r = substituteType(*p.elem, fixed);
        candidate.elem = makeSharedType(hasTypeParam(r) ? Type() : r);
      }
      ready = w;
      expected = std::move(candidate);
      return true;
    }
    ready = 0;
    return false;
  }

  // Records the type parameters that a part of a parameter Type names where the
  // argument's Type has nothing to match it.
  void mention(const Type& p) {
    if (p.kind == TypeKind::TypeParam) mentionedBy_.emplace(p.name, current_);
    for (const Type& x : p.args) mention(x);
    if (p.elem) mention(*p.elem);
    if (p.second) mention(*p.second);
  }

  void unify(const Type& p, const Type& a) {
    switch (p.kind) {
      case TypeKind::TypeParam: bind(p, a); return;
      case TypeKind::Class: unifyClass(p, a); return;
      case TypeKind::List:
      case TypeKind::Option:
      case TypeKind::Channel:
      case TypeKind::Task:
      case TypeKind::Map:
      case TypeKind::Result:
        if (a.kind != p.kind) {
          mention(p);
          return;
        }
        if (p.elem && a.elem) unify(*p.elem, *a.elem);
        if (p.second && a.second) unify(*p.second, *a.second);
        return;
      case TypeKind::Function:
        // func<R, P1, ...>: the return Type, then the parameter Types pairwise.
        if (a.kind != TypeKind::Function || a.args.size() != p.args.size()) {
          mention(p);
          return;
        }
        if (p.elem && a.elem) {
          unify(*p.elem, *a.elem);
        } else if (p.elem) {
          mention(*p.elem);  // a lambda that returns nothing, where func<R, ...> wants R
        }
        for (size_t i = 0; i < p.args.size(); ++i) unify(p.args[i], a.args[i]);
        return;
      default: return;  // a type without parameters binds nothing
    }
  }

  void bind(const Type& p, const Type& a) {
    mentionedBy_.emplace(p.name, current_);
    auto it = bindings_.find(p.name);
    const bool literal = a.isUntypedLiteral();
    if (it == bindings_.end()) {
      bindings_[p.name] = Binding{a, current_, literal};
      return;
    }
    Binding& bound = it->second;
    if (bound.type == a) return;
    if (bound.fromLiteral && !literal && sema_.isAssignable(a, bound.type)) {
      bound = Binding{a, current_, false};
      return;
    }
    if (!bound.fromLiteral && literal && sema_.isAssignable(bound.type, a)) return;
    sema_.error(line_, "inferência inconsistente para '" + p.name + "': " + argumentText(current_) + " é '" +
                           sema_.typeText(a) + "', mas o " + argumentText(bound.argument) + " fixou '" +
                           sema_.typeText(bound.type) + "'");
  }

  void unifyClass(const Type& p, const Type& a) {
    if (a.kind != TypeKind::Class || p.args.empty()) {
      mention(p);
      return;
    }
    // The argument's class, or the base class or interface through which it is the
    // parameter's class (Tagged<string, int> : ISrc<int> passed as ISrc<T>).
    std::optional<std::vector<Type>> found = ancestorTypeArgs(sema_, a, p.name);
    const std::vector<Type> aa = found ? *found : std::vector<Type>{};
    for (size_t i = 0; i < p.args.size(); ++i) {
      if (i < aa.size()) {
        unify(p.args[i], aa[i]);
      } else {
        mention(p.args[i]);
      }
    }
  }

  [[noreturn]] void refuseUnbound(const std::string& name) const {
    const std::string& f = templ_.name;
    auto by = mentionedBy_.find(name);
    if (by != mentionedBy_.end()) {
      // A parameter names it, but the argument's Type has no part in that place.
      const size_t k = by->second;
      sema_.error(line_, "não foi possível inferir o tipo paramétrico '" + name + "' do " + argumentText(k) + " ('" +
                             sema_.typeText(argTypes_[k]) + "' não corresponde a '" +
                             sema_.typeText(parameterType(k)) + "') — informe os argumentos de tipo explicitamente: '" +
                             f + "<...>(...)'");
    }
    sema_.error(line_, "não foi possível inferir o tipo paramétrico '" + name +
                           "' — informe os argumentos de tipo explicitamente: '" + f + "<...>(...)'");
  }

  Checker& sema_;
  const FunctionDecl& templ_;
  const std::vector<ExprPtr>& args_;
  const int32_t line_;
  std::set<std::string> typeParamNames_;
  std::map<std::string, Binding> bindings_;
  // The first argument whose parameter names each type parameter, for the message when
  // none of them fixes it.
  std::map<std::string, size_t> mentionedBy_;
  size_t current_ = 0;  // the argument being unified
  std::vector<Type> argTypes_;
  std::vector<size_t> waiting_;
};

}  // namespace

std::vector<Type> inferTypeArgs(Checker& c, FunctionDecl* templ, const std::vector<ExprPtr>& args, int32_t line) {
  if (templ->params.size() != args.size()) {
    c.error(line, "esperava " + std::to_string(templ->params.size()) + " argumento(s) em '" + templ->name + "', veio " +
                      std::to_string(args.size()));
  }
  TypeArgInference inference(c, *templ, args, line);
  inference.unifyArguments();
  inference.unifyWaitingLambdas();
  return inference.typeArguments();
}

}  // namespace kvor
