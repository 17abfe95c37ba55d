// Type-argument inference for calls of generic functions written without explicit type
// arguments: parameter types are unified with the argument types.
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "sema/check_helpers.h"
#include "sema/semantic.h"

namespace kvor {

using namespace check;

namespace {

// True when the qualified class name `qualified` ("main.ISrc") is the class that a
// parameter type writes as `written` ("ISrc" or "main.ISrc").
bool namesSameClass(const std::string& qualified, const std::string& written) {
  if (qualified == written) return true;
  return qualified.size() > written.size() && qualified.compare(qualified.size() - written.size(), written.size(), written) == 0 &&
         qualified[qualified.size() - written.size() - 1] == '.';
}

// An integer or floating literal whose width the context has not fixed yet.
bool isUntypedLiteral(const Type& t) {
  return (t.kind == TypeKind::Int || t.kind == TypeKind::Float) && t.bits == 0;
}

}  // namespace

std::optional<std::vector<Type>> Semantic::ancestorTypeArgs(const Type& type, const std::string& written) const {
  if (type.kind != TypeKind::Class) return std::nullopt;
  // Each step is a class named by its template (or plain) name with the arguments it is
  // taken over; an instance is read as its template over its arguments, so the base and
  // interface lists of the template apply after substitution.
  struct Step {
    std::string name;
    std::vector<Type> args;
  };
  auto stepOf = [this](const std::string& name, const std::vector<Type>& args) {
    const ClassInfo* info = findClass(name);
    if (info && info->isInstance && args.empty()) return Step{info->templateName, info->typeArgs};
    return Step{name, args};
  };
  std::deque<Step> pending{stepOf(type.name, {type.args.begin(), type.args.end()})};
  std::set<std::string> seen;
  for (int examined = 0; !pending.empty() && examined < 256; ++examined) {
    Step step = std::move(pending.front());
    pending.pop_front();
    if (namesSameClass(step.name, written)) return step.args;
    const ClassInfo* info = findClass(step.name);
    if (!info || !info->decl || !seen.insert(genericInstanceName(step.name, step.args)).second) continue;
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

std::vector<Type> Semantic::inferTypeArgs(FunctionDecl* templ, const std::vector<ExprPtr>& args, int32_t line) {
  const std::string& f = templ->name;
  if (templ->params.size() != args.size()) {
    error(line, "esperava " + std::to_string(templ->params.size()) + " argumento(s) em '" + f + "', veio " +
                    std::to_string(args.size()));
  }
  // What fixed a type parameter: the Type, the argument (0-based) it came from, and
  // whether that was an untyped literal, which any later argument of a concrete type
  // the literal converts to replaces (times(f, 0, n) with f a func<int<64>, int<64>>).
  struct Binding {
    Type type;
    size_t argument = 0;
    bool fromLiteral = false;
  };
  std::map<std::string, Binding> bindings;
  // The first argument whose parameter names each type parameter, for the message when
  // none of them fixes it.
  std::map<std::string, size_t> mentionedBy;
  size_t current = 0;
  auto argText = [](size_t index) { return "argumento " + std::to_string(index + 1); };
  // Records the type parameters that a part of a parameter Type names where the argument's
  // Type has nothing to match it.
  std::function<void(const Type&)> mention = [&](const Type& p) {
    if (p.kind == TypeKind::TypeParam) mentionedBy.emplace(p.name, current);
    for (const Type& x : p.args) mention(x);
    if (p.elem) mention(*p.elem);
    if (p.second) mention(*p.second);
  };
  std::function<void(const Type&, const Type&)> unify = [&](const Type& p, const Type& a) {
    switch (p.kind) {
      case TypeKind::TypeParam: {
        mentionedBy.emplace(p.name, current);
        auto it = bindings.find(p.name);
        const bool literal = isUntypedLiteral(a);
        if (it == bindings.end()) {
          bindings[p.name] = Binding{a, current, literal};
          return;
        }
        Binding& bound = it->second;
        if (bound.type == a) return;
        if (bound.fromLiteral && !literal && isAssignable(a, bound.type)) {
          bound = Binding{a, current, false};
          return;
        }
        if (!bound.fromLiteral && literal && isAssignable(bound.type, a)) return;
        error(line, "inferência inconsistente para '" + p.name + "': " + argText(current) + " é '" + typeText(a) +
                        "', mas o " + argText(bound.argument) + " fixou '" + typeText(bound.type) + "'");
      }
      case TypeKind::Class:
        if (a.kind == TypeKind::Class && !p.args.empty()) {
          // The argument's class, or the base class or interface through which it is the
          // parameter's class (Tagged<string, int> : ISrc<int> passed as ISrc<T>).
          std::optional<std::vector<Type>> found = ancestorTypeArgs(a, p.name);
          std::vector<Type> aa = found ? *found : std::vector<Type>{};
          for (size_t i = 0; i < p.args.size(); ++i) {
            if (i < aa.size()) {
              unify(p.args[i], aa[i]);
            } else {
              mention(p.args[i]);
            }
          }
        } else {
          mention(p);
        }
        return;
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
      case TypeKind::Function: {
        // func<R, P1, ...>: the return Type, then the parameter Types pairwise.
        if (a.kind != TypeKind::Function || a.args.size() != p.args.size()) {
          mention(p);
          return;
        }
        if (p.elem && a.elem) unify(*p.elem, *a.elem);
        for (size_t i = 0; i < p.args.size(); ++i) unify(p.args[i], a.args[i]);
        return;
      }
      default: return;  // a type without parameters binds nothing
    }
  };
  std::set<std::string> typeParamNames;
  for (const TypeParam& tp : templ->typeParams) typeParamNames.insert(tp.name);
  // The parser writes a type parameter as a class or enum name; read it as one here.
  std::function<Type(const Type&)> mark = [&](const Type& t) -> Type {
    Type r = t;
    if ((r.kind == TypeKind::Class || r.kind == TypeKind::Enum) && r.args.empty() && typeParamNames.count(r.name)) {
      r.kind = TypeKind::TypeParam;
      return r;
    }
    for (Type& x : r.args) x = mark(x);
    if (r.elem) r.elem = makeSharedType(mark(*r.elem));
    if (r.second) r.second = makeSharedType(mark(*r.second));
    return r;
  };
  // A lambda with a parameter of no written type, passed for a function parameter, waits
  // for the other arguments: its parameters take the type arguments they fix.
  auto waitsForOthers = [&](size_t i) {
    if (args[i]->kind != ExprKind::Lambda || mark(templ->params[i]->type).kind != TypeKind::Function) return false;
    for (const LambdaParam& param : static_cast<const LambdaExpr*>(args[i].get())->params) {
      if (!param.hasType) return true;
    }
    return false;
  };
  std::vector<Type> argTypes(args.size());
  std::vector<size_t> waiting;
  for (size_t i = 0; i < args.size(); ++i) {
    if (waitsForOthers(i)) {
      waiting.push_back(i);
      continue;
    }
    Expr* arg = args[i].get();
    Type a = arg->type;
    if (a.kind == TypeKind::Unknown) {
      if (arg->kind == ExprKind::OptCtor) {
        error(line, "não foi possível inferir os tipos de '" + f + "' (Some/Ok sem tipo): informe-os explicitamente, ex.: '" +
                        f + "<int>(...)'");
      }
      a = checkExpr(arg, noExpectation());
    }
    current = i;
    unify(mark(templ->params[i]->type), a);
    argTypes[i] = a;
  }
  // Each waiting lambda whose parameter types are all fixed (by a typed argument, not by a
  // bare literal) is checked against them, and its return type may fix more; when none is
  // ready, the first one is read on its own as before.
  std::function<bool(const Type&)> hasTypeParam = [&](const Type& t) {
    if (t.kind == TypeKind::TypeParam) return true;
    for (const Type& x : t.args) {
      if (hasTypeParam(x)) return true;
    }
    return (t.elem && hasTypeParam(*t.elem)) || (t.second && hasTypeParam(*t.second));
  };
  while (!waiting.empty()) {
    std::map<std::string, Type> fixed;
    for (const auto& [name, bound] : bindings) {
      if (!bound.fromLiteral) fixed[name] = bound.type;
    }
    size_t ready = waiting.size();
    Type expected(TypeKind::Function, 64);
    for (size_t w = 0; w < waiting.size() && ready == waiting.size(); ++w) {
      const Type p = mark(templ->params[waiting[w]]->type);
      expected.args.clear();
      expected.elem.reset();
      bool complete = true;
      for (const Type& part : p.args) {
        expected.args.push_back(substituteType(part, fixed));
        complete = complete && !hasTypeParam(expected.args.back());
      }
      if (!complete) continue;
      if (p.elem) {
        Type r = substituteType(*p.elem, fixed);
        if (!hasTypeParam(r)) expected.elem = makeSharedType(r);
      }
      ready = w;
    }
    const bool found = ready < waiting.size();
    const size_t i = waiting[found ? ready : 0];
    waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(found ? ready : 0));
    current = i;
    argTypes[i] = checkExpr(args[i].get(), found ? expected : noExpectation());
    unify(mark(templ->params[i]->type), argTypes[i]);
  }
  std::vector<Type> result;
  for (const TypeParam& tp : templ->typeParams) {
    auto it = bindings.find(tp.name);
    if (it == bindings.end()) {
      auto by = mentionedBy.find(tp.name);
      if (by != mentionedBy.end()) {
        // A parameter names it, but the argument's Type has no part in that place.
        const size_t k = by->second;
        error(line, "não foi possível inferir o tipo paramétrico '" + tp.name + "' do " + argText(k) + " ('" +
                        typeText(argTypes[k]) + "' não corresponde a '" + typeText(mark(templ->params[k]->type)) +
                        "') — informe os argumentos de tipo explicitamente: '" + f + "<...>(...)'");
      }
      error(line, "não foi possível inferir o tipo paramétrico '" + tp.name +
                      "' — informe os argumentos de tipo explicitamente: '" + f + "<...>(...)'");
    }
    result.push_back(it->second.type);
  }
  return result;
}

}  // namespace kvor
