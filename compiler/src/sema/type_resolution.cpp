// Type resolution: turning types as written into resolved types (qualified class and enum
// names, generic class instances, container slot rules), and the mangled names of generic
// instances.
#include <algorithm>
#include <cstdio>

#include "sema/checker.h"

namespace kvor {

// Resolves a written type by recursive descent: composite types are rebuilt around their resolved
// parts, and class and enum names go to one of three helpers, chosen by whether the type has
// arguments or a dot in its name. The helpers come back into resolveType for arguments, aliases
// and reexports, and share resolutionStack to catch cycles. A generic use ends as a plain class
// type named by a symbol built from its mangled arguments. The code counts on error not returning,
// since later lines use what the failed test ruled out, such as a null template or an empty
// candidate list.
static Type resolveGenericClassUse(Checker& c, const Type& type, int32_t line);
static Type resolveShortTypeName(Checker& c, const Type& type, int32_t line);
static Type resolveQualifiedTypeName(Checker& c, const Type& type, int32_t line);

namespace {

// Alias names and reexport keys share one stack, so a cycle that runs through both is caught as
// soon as either name comes round again.
bool onStack(const std::vector<std::string>& stack, const std::string& name) {
  return std::find(stack.begin(), stack.end(), name) != stack.end();
}

}  // namespace

Type Checker::resolveType(const Type& type, int32_t line) {
  // Comes before the switch so that the type is noted as written. Parts resolved by recursion pass
  // through here too and are noted in turn.
  if (templateCheck != nullptr) noteTemplateType(type);
  switch (type.kind) {
    case TypeKind::Class:
    case TypeKind::Enum:
      // Arguments are tested before the dot: resolveGenericClassUse strips them and sends the bare
      // name back here, where it takes the short or the qualified path.
      if (!type.args.empty()) return resolveGenericClassUse(*this, type, line);
      if (type.name.find('.') == std::string::npos) return resolveShortTypeName(*this, type, line);
      return resolveQualifiedTypeName(*this, type, line);
    case TypeKind::Array:
    case TypeKind::Option: {
      if (!type.elem) return type;
      Type elem = resolveType(*type.elem, line);
      // With nothing changed the input is returned, so its element stays shared instead of being
      // allocated again.
      if (elem == *type.elem) return type;
      // Copying the whole type keeps an array's count; only the element is replaced.
      Type result = type;
      result.elem = makeSharedType(std::move(elem));
      return result;
    }
    case TypeKind::List: {
      if (!type.elem) return type;
      // The size check needs the resolved element, because an alias has to be followed before its
      // size means anything.
      Type elem = resolveType(*type.elem, line);
      // A type parameter is checked in each instance, once it is bound.
      if (typeSize(elem) != 8 && elem.kind != TypeKind::TypeParam) {
        error(line, "elemento de 'list' deve ocupar 8 bytes (use classe, string, list aninhada ou primitivo)");
      }
      Type result = type;
      result.elem = makeSharedType(std::move(elem));
      return result;
    }
    case TypeKind::Map: {
      // A missing key or value becomes a default Type. The tests below look at type.elem and
      // type.second first, so that placeholder is not checked or stored.
      Type key = type.elem ? resolveType(*type.elem, line) : Type();
      Type value = type.second ? resolveType(*type.second, line) : Type();
      const auto wordSized = [](const Type& t) { return typeSize(t) == 8 || t.kind == TypeKind::TypeParam; };
      if ((type.elem && !wordSized(key)) || (type.second && !wordSized(value))) {
        error(line, "chave e valor de 'map' devem ocupar 8 bytes");
      }
      // A type-parameter key is checked again in each instance, once it is bound.
      if (type.elem && key.kind != TypeKind::Int && key.kind != TypeKind::UInt && key.kind != TypeKind::Bool &&
          key.kind != TypeKind::Char && key.kind != TypeKind::String && key.kind != TypeKind::TypeParam) {
        // The key rule is narrower than the size rule: a class, enum, list or float key is refused
        // here even when it takes 8 bytes.
        error(line, "chave de 'map' deve ser int, string, bool ou char");
      }
      Type result = type;
      if (type.elem) result.elem = makeSharedType(std::move(key));
      if (type.second) result.second = makeSharedType(std::move(value));
      return result;
    }
    case TypeKind::Tuple: {
      Type result(TypeKind::Tuple, 64);
      for (const Type& member : type.elems) {
        Type resolved = resolveType(member, line);
        // Tuples and arrays are refused by kind, whatever their size. There is no exemption for
        // type parameters as in list and map, so one passes only if typeSize gives 8 for it.
        if (resolved.kind == TypeKind::Tuple || resolved.kind == TypeKind::Array || typeSize(resolved) != 8) {
          error(line,
                "elemento de tupla deve ser escalar/ponteiro de 8 bytes (arrays e tuplas aninhadas não são "
                "suportados)");
        }
        result.elems.push_back(std::move(resolved));
      }
      return result;
    }
    case TypeKind::Result: {
      Type ok = type.elem ? resolveType(*type.elem, line) : Type();
      Type err = type.second ? resolveType(*type.second, line) : Type();
      // An absent side counts as unchanged, so a result type with one part missing can still be
      // returned as it came.
      bool same = (!type.elem || ok == *type.elem) && (!type.second || err == *type.second);
      if (same) return type;
      Type result = type;
      if (type.elem) result.elem = makeSharedType(std::move(ok));
      if (type.second) result.second = makeSharedType(std::move(err));
      return result;
    }
    case TypeKind::Channel: {
      if (!type.elem) return type;
      Type elem = resolveType(*type.elem, line);
      if (elem == *type.elem) return type;
      Type result(TypeKind::Channel, 64);
      // An element that turns into void on resolution, for example through an alias, is dropped
      // and leaves elem null.
      if (elem.kind != TypeKind::Void) result.elem = makeSharedType(std::move(elem));
      return result;
    }
    case TypeKind::Function: {
      Type result = type;
      bool changed = false;
      if (type.elem) {
        Type ret = resolveType(*type.elem, line);
        if (!(ret == *type.elem)) {
          result.elem = makeSharedType(std::move(ret));
          changed = true;
        }
      }
      // Walks the arguments of the copy, so the input stays intact and can be returned when
      // neither the return type nor a parameter changed.
      for (Type& param : result.args) {
        Type resolved = resolveType(param, line);
        if (!(resolved == param)) {
          param = std::move(resolved);
          changed = true;
        }
      }
      return changed ? result : type;
    }
    default:
      return type;
  }
}

// Finds or creates the instance for a use such as Box<int>. If Box resolves to main.Box, the
// argument mangles to i32, the text is main.Box[i32] and the symbol main.Box_x5bi32_x5d.
static Type resolveGenericClassUse(Checker& c, const Type& type, int32_t line) {
  Type base = type;
  // Without this the call below would come straight back to this function and recurse without end.
  base.args.clear();
  Type resolvedBase = c.resolveType(base, line);
  if (resolvedBase.kind != TypeKind::Class) c.error(line, "'" + type.name + "' não é classe (não aceita <...>)");
  const ClassInfo* templ = c.findClass(resolvedBase.name);
  if (!templ || !templ->isGenericTemplate) {
    c.error(line, "'" + type.name + "' não é classe genérica (não aceita <...>)");
  }
  std::vector<Type> args;
  for (const Type& arg : type.args) {
    Type resolved = c.resolveType(arg, line);
    if (resolved.kind == TypeKind::Void) c.error(line, "argumento de tipo inválido (void) para '" + type.name + "'");
    args.push_back(std::move(resolved));
  }
  // Re-read the template: resolving the arguments may have created other instances.
  templ = c.findClass(resolvedBase.name);
  if (args.size() != templ->typeParams.size()) {
    c.error(line, "'" + type.name + "' espera " + std::to_string(templ->typeParams.size()) +
                      " argumento(s) de tipo, veio " + std::to_string(args.size()));
  }
  std::string instanceName = c.genericInstanceName(resolvedBase.name, args);
  // Arguments are resolved before they are mangled, so Box<int> and Box<Id>, with Id an alias of
  // int, reach the same symbol and the class is instantiated once.
  if (!c.classes.count(instanceName)) c.instantiateGenericClass(resolvedBase.name, args, line);
  // The result carries no arguments, only the symbol. Resolving it again therefore takes a name
  // path, not this one.
  return Type::makeClass(instanceName);
}

// Looks up a name without a dot in a fixed order: nested enums in scope, then aliases, then
// classes and enums together. An earlier match hides later ones and is never reported as
// ambiguous.
static Type resolveShortTypeName(Checker& c, const Type& type, int32_t line) {
  const std::string& name = type.name;
  const std::string nested = c.nestedEnumInScope(name);
  if (!nested.empty()) {
    Type result(TypeKind::Enum, 64);
    result.name = nested;
    return result;
  }
  auto alias = c.typeAliases.find(name);
  if (alias != c.typeAliases.end()) {
    // With A an alias of B and B of A, the stack holds A and B when A is met again, and the error
    // is raised instead of endless recursion.
    if (onStack(c.resolutionStack, name)) c.error(line, "alias cíclico envolvendo '" + name + "'");
    c.resolutionStack.push_back(name);
    Type result = c.resolveType(alias->second, line);
    // The pop keeps the stack to aliases still being followed, so map<Id, Id> may use Id twice
    // without looking like a cycle.
    c.resolutionStack.pop_back();
    return result;
  }
  std::vector<std::string> candidates;
  // Tells a name that exists but is hidden from one that is unknown, so the right error can be
  // given when no candidate is left.
  bool anyListed = false;
  auto classList = c.classShortNames.find(name);
  if (classList != c.classShortNames.end()) {
    anyListed = anyListed || !classList->second.empty();
    for (const auto& q : classList->second) {
      const ClassInfo* info = c.findClass(q);
      // Hidden declarations are left out before the ambiguity test, so an internal class elsewhere
      // cannot clash with a visible one of the same short name.
      if (info && info->decl && c.isDeclVisible(info->decl->module, info->decl->file, info->decl->visibility)) {
        candidates.push_back(q);
      }
    }
  }
  auto enumList = c.enumShortNames.find(name);
  if (enumList != c.enumShortNames.end()) {
    anyListed = anyListed || !enumList->second.empty();
    for (const auto& q : enumList->second) {
      auto en = c.enums.find(q);
      if (en != c.enums.end() && c.isDeclVisible(en->second->module, en->second->file, en->second->visibility)) {
        candidates.push_back(q);
      }
    }
  }
  if (candidates.empty()) {
    if (anyListed) c.error(line, "tipo '" + name + "' é internal (não visível fora de seu módulo)");
    c.error(line, "tipo desconhecido '" + name + "'");
  }
  // unique removes only adjacent duplicates, so the sort must come first. It also lists the
  // modules in a stable order in the message.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  if (candidates.size() > 1) {
    std::string list;
    // Cuts the type name off each key: a.Item and b.Item are listed as 'a' 'b'.
    for (const auto& q : candidates) list += " '" + q.substr(0, q.rfind('.')) + "'";
    c.error(line,
            "tipo '" + name + "' é ambíguo (definido em" + list + "); use nome qualificado (ex.: 'A.B." + name + "')");
  }
  Type result = type;
  result.name = candidates.front();
  // The kind comes from the table that holds the key, not from the written type, which may say
  // Class for an enum.
  result.kind = c.classes.count(result.name) ? TypeKind::Class : TypeKind::Enum;
  return result;
}

// Tries a nested enum first, then a class, an enum and last a reexport under the qualified key.
static Type resolveQualifiedTypeName(Checker& c, const Type& type, int32_t line) {
  const std::string& name = type.name;
  std::string ownerClass;
  const std::string nested = c.resolveNestedEnumName(name, &ownerClass);
  if (!nested.empty()) {
    Type result(TypeKind::Enum, 64);
    result.name = nested;
    return result;
  }
  // The prefix named a class but no enum was found in it, so Car.Color reports Color as missing in
  // Car. A full name that is itself a known key goes on to the normal lookup.
  if (!ownerClass.empty() && !c.enums.count(name) && !c.classes.count(name)) {
    c.error(line, "tipo '" + name.substr(name.rfind('.') + 1) + "' não existe em '" + name.substr(0, name.rfind('.')) +
                      "' (a classe não declara esse enum)");
  }
  std::string q = c.tryQualifyName(name);
  // A type that was already resolved (a qualified class, enum or instance name written
  // back into a declaration) resolves to itself when the written form names nothing.
  const bool found = !q.empty() && (c.classes.count(q) || c.enums.count(q) || c.reexports.count(q));
  if (!found && (c.classes.count(name) || c.enums.count(name))) q = name;
  if (q.empty()) q = c.qualifyName(name, line);
  if (const ClassInfo* info = c.findClass(q)) {
    // A class without a declaration skips the visibility test here, whereas the short-name path
    // does not accept it as a candidate.
    if (info->decl && !c.isDeclVisible(info->decl->module, info->decl->file, info->decl->visibility)) {
      c.error(line, "tipo '" + name + "' é internal (não visível fora de seu módulo)");
    }
    Type result(TypeKind::Class, 64);
    result.name = q;
    return result;
  }
  auto en = c.enums.find(q);
  if (en != c.enums.end()) {
    if (!c.isDeclVisible(en->second->module, en->second->file, en->second->visibility)) {
      c.error(line, "tipo '" + name + "' é internal (não visível fora de seu módulo)");
    }
    Type result(TypeKind::Enum, 64);
    result.name = q;
    return result;
  }
  auto re = c.reexports.find(q);
  // Reached only when no class or enum has this key, so a real declaration wins over a reexport.
  if (re != c.reexports.end()) return c.resolveReexport(q, re->second, line);
  size_t cut = q.rfind('.');
  c.error(line, "tipo '" + name + "' não existe no módulo '" + (cut == std::string::npos ? q : q.substr(0, cut)) + "'");
}

// Follows a reexport to its target through resolveType, so chains of reexports work and visibility
// is tested on the final declaration. A chain that returns to q is caught by the stack.
Type Checker::resolveReexport(const std::string& q, const std::string& target, int32_t line) {
  if (onStack(resolutionStack, q)) error(line, "reexportação cíclica envolvendo '" + q + "'");
  resolutionStack.push_back(q);
  // Class serves for enum targets too, since resolveType treats both kinds alike and the lookup
  // sets the real one.
  Type named(TypeKind::Class, 64);
  named.name = target;
  Type result = resolveType(named, line);
  resolutionStack.pop_back();
  return result;
}

// Builds a compact text for a type by recursion; its brackets and commas are escaped later by
// sanitizeSymbol. A list of int gives l(i32), an array of four gives [i32x4].
std::string Semantic::mangleType(const Type& type) const {
  // A missing part reads the same as void, so a function type with no return type and one
  // returning void share a text.
  auto nested = [this](const SharedType& t) { return t ? mangleType(*t) : std::string("v"); };
  switch (type.kind) {
    case TypeKind::Void: return "v";
    case TypeKind::Int: return "i" + std::to_string(type.bits);
    case TypeKind::UInt: return "u" + std::to_string(type.bits);
    case TypeKind::Float: return "f" + std::to_string(type.bits);
    // The usual 8-bit width is left out, so bool is b while another width is spelled out.
    case TypeKind::Bool: return type.bits == 8 ? "b" : "b" + std::to_string(type.bits);
    case TypeKind::Char: return type.bits == 8 ? "c" : "c" + std::to_string(type.bits);
    case TypeKind::String: return type.bits > 0 ? "s" + std::to_string(type.bits) : "s";
    case TypeKind::Class: {
      std::string text = "C" + type.name;
      if (!type.args.empty()) text += "(" + mangleTypeList(type.args) + ")";
      return text;
    }
    case TypeKind::Enum: return "E:" + type.name;
    case TypeKind::Array: return "[" + nested(type.elem) + "x" + std::to_string(type.count) + "]";
    case TypeKind::List: return "l(" + nested(type.elem) + ")";
    case TypeKind::ConstInt: return "lit" + std::to_string(type.count);
    case TypeKind::Module: return "M:" + type.name;
    case TypeKind::Option: return "o(" + nested(type.elem) + ")";
    case TypeKind::Result: return "r(" + nested(type.elem) + "," + nested(type.second) + ")";
    case TypeKind::Task: return "k(" + nested(type.elem) + ")";
    case TypeKind::Channel: return "ch(" + nested(type.elem) + ")";
    case TypeKind::Mutex: return "mutex";
    case TypeKind::Semaphore: return "semaphore";
    case TypeKind::Event: return "event";
    case TypeKind::Barrier: return "barrier";
    case TypeKind::TypeParam: return "T:" + type.name;
    case TypeKind::Function: {
      // The return type comes first: a function from int to void gives f(v)(i32), and one without
      // parameters just f(v).
      std::string text = "f(" + nested(type.elem) + ")";
      if (!type.args.empty()) text += "(" + mangleTypeList(type.args) + ")";
      return text;
    }
    default: return "?";
  }
}

std::string Semantic::mangleTypeList(const std::vector<Type>& types) const {
  std::string text;
  for (size_t i = 0; i < types.size(); ++i) {
    if (i) text += ",";
    text += mangleType(types[i]);
  }
  return text;
}

// Brackets each argument on its own, so main.Pair with int and list<string> becomes
// main.Pair[i32][l(s64)] before escaping. Equal bases and arguments give equal names, which the
// lookup in classes depends on.
std::string Semantic::genericInstanceName(const std::string& base, const std::vector<Type>& args) const {
  std::string text = base;
  for (const Type& arg : args) text += "[" + mangleType(arg) + "]";
  return sanitizeSymbol(text);
}

// Keeps ASCII letters, digits, dots and underscores and writes any other byte as _x and two hex
// digits. Text made only of kept characters, including an earlier result, comes back unchanged.
std::string sanitizeSymbol(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // unsigned char keeps bytes above 127 from turning negative, which would print more than two hex
  // digits. UTF-8 text is escaped byte by byte, so é becomes _xc3_xa9.
  for (unsigned char c : text) {
    if (c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "_x%02x", c);
      out += buf;
    }
  }
  return out;
}

// Expects a full key, as the tables are searched without qualifying the name. Enums are tried
// first, and an unknown type simply derives nothing.
bool Checker::derivesTrait(const std::string& typeName, const std::string& trait) const {
  auto en = enums.find(typeName);
  if (en != enums.end()) {
    const auto& list = en->second->derives;
    return std::find(list.begin(), list.end(), trait) != list.end();
  }
  if (const ClassInfo* info = findClass(typeName)) {
    return std::find(info->derives.begin(), info->derives.end(), trait) != info->derives.end();
  }
  return false;
}

// Void is the answer for a word that is not a primitive, and also for "void" itself, so a caller
// cannot tell the two apart from the result. The widths set here are the ones mangleType prints:
// int gives i32 and string s64.
Type primitiveTypeByName(const std::string& word) {
  if (word == "int") return Type(TypeKind::Int, 32);
  if (word == "float") return Type(TypeKind::Float, 32);
  if (word == "double") return Type(TypeKind::Float, 64);
  if (word == "bool") return Type(TypeKind::Bool, 8);
  if (word == "char") return Type(TypeKind::Char, 8);
  if (word == "string") return Type(TypeKind::String, 64);
  if (word == "u8") return Type(TypeKind::UInt, 8);
  if (word == "u16") return Type(TypeKind::UInt, 16);
  if (word == "u32") return Type(TypeKind::UInt, 32);
  if (word == "u64") return Type(TypeKind::UInt, 64);
  return Type(TypeKind::Void, 64);
}

}  // namespace kvor
