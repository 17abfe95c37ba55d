// Type-argument inference for calls of generic functions written without explicit type
// arguments: parameter types are unified with the argument types.
#include <functional>
#include <string>

#include "sema/check_helpers.h"
#include "sema/semantic.h"

namespace kvor {

using namespace check;

std::vector<Type> Semantic::inferTypeArgs(FunctionDecl* templ, const std::vector<ExprPtr>& args, int32_t line) {
  const std::string& f = templ->name;
  if (templ->params.size() != args.size()) {
    error(line, "esperava " + std::to_string(templ->params.size()) + " argumento(s) em '" + f + "', veio " +
                    std::to_string(args.size()));
  }
  std::map<std::string, Type> bindings;
  // Type arguments of a class type: its own list, or, for a generic instance whose type
  // carries only the instance name, the arguments recorded for the instance.
  auto classArgs = [this](const Type& t) -> std::vector<Type> {
    if (!t.args.empty()) return t.args;
    if (const ClassInfo* info = findClass(t.name)) {
      if (info->isInstance) return info->typeArgs;
    }
    return {};
  };
  std::function<void(const Type&, const Type&)> unify = [&](const Type& p, const Type& a) {
    switch (p.kind) {
      case TypeKind::TypeParam: {
        auto it = bindings.find(p.name);
        if (it == bindings.end()) {
          bindings[p.name] = a;
        } else if (!(it->second == a)) {
          error(line, "inferência inconsistente para '" + p.name + "'");
        }
        return;
      }
      case TypeKind::Class:
        if (a.kind == TypeKind::Class) {
          std::vector<Type> aa = classArgs(a);
          for (size_t i = 0; i < p.args.size() && i < aa.size(); ++i) unify(p.args[i], aa[i]);
        }
        return;
      case TypeKind::List:
      case TypeKind::Option:
        if (a.kind == p.kind && p.elem && a.elem) unify(*p.elem, *a.elem);
        return;
      case TypeKind::Result:
        if (a.kind == TypeKind::Result) {
          if (p.elem && a.elem) unify(*p.elem, *a.elem);
          if (p.second && a.second) unify(*p.second, *a.second);
        }
        return;
      default: return;  // a type without parameters binds nothing
    }
  };
  std::set<std::string> typeParamNames;
  for (const TypeParam& tp : templ->typeParams) typeParamNames.insert(tp.name);
  for (size_t i = 0; i < args.size(); ++i) {
    Expr* arg = args[i].get();
    Type a = arg->type;
    if (a.kind == TypeKind::Unknown) {
      if (arg->kind == ExprKind::OptCtor) {
        error(line, "não foi possível inferir os tipos de '" + f + "' (Some/Ok sem tipo): informe-os explicitamente, ex.: '" +
                        f + "<int>(...)'");
      }
      a = checkExpr(arg, noExpectation());
    }
    // The parser writes a type parameter as a class or enum name; read it as one here.
    Type p = templ->params[i]->type;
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
    unify(mark(p), a);
  }
  std::vector<Type> result;
  for (const TypeParam& tp : templ->typeParams) {
    auto it = bindings.find(tp.name);
    if (it == bindings.end()) {
      error(line, "não foi possível inferir o tipo paramétrico '" + tp.name +
                      "' — informe os argumentos de tipo explicitamente: '" + f + "<...>(...)'");
    }
    result.push_back(it->second);
  }
  return result;
}

}  // namespace kvor
