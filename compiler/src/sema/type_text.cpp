// The text that names a Type in diagnostics and in the language server: the type as the
// program writes it, never the symbol of a generic instance.
#include <string>

#include "sema/checker.h"

namespace kvor {

namespace {

// The declared name of a class or enum key without its module ("main.Stack" is "Stack").
std::string withoutModule(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

// A class or enum key as the root file writes it: without the root module "main",
// with any other module ("inv.Item").
std::string withoutRootModule(const std::string& name) {
  return name.starts_with("main.") ? name.substr(5) : name;
}

// Whom a type text is for: messages name classes and enums alone and spell Option and
// Result with a capital; the debugger keeps imported modules and spells them as programs do.
enum class TextFor { Messages, Debugger };

std::string keyText(const std::string& name, TextFor modules) {
  return modules == TextFor::Debugger ? withoutRootModule(name) : withoutModule(name);
}

// Formats `type`; with an analyser, a generic instance (a class Type carrying only the
// instance's symbol) shows as its template over its type arguments.
std::string formatType(const Type& type, const Semantic* sema, TextFor modules = TextFor::Messages) {
  auto text = [sema, modules](const Type& t) { return formatType(t, sema, modules); };
  auto part = [&text](const SharedType& t) { return t ? text(*t) : std::string("?"); };
  auto joined = [&text](const auto& list) {
    std::string out;
    for (const Type& t : list) out += (out.empty() ? "" : ", ") + text(t);
    return out;
  };
  const std::string width = std::to_string(type.bits);
  switch (type.kind) {
    case TypeKind::Void: return "void";
    // An untyped literal (width 0) reads as the type the literal has by default.
    case TypeKind::Int: return type.bits == 32 || type.isUntypedLiteral() ? "int" : "int<" + width + ">";
    case TypeKind::UInt: return "u" + width;
    case TypeKind::Float:
      if (type.bits == 32) return "float";
      return type.bits == 64 || type.isUntypedLiteral() ? "double" : "float<" + width + ">";
    case TypeKind::Bool: return "bool";
    case TypeKind::Char: return "char";
    case TypeKind::String: return "string";
    case TypeKind::Ptr: return "ptr";
    case TypeKind::Function: {
      std::string out = "func<" + (type.elem ? text(*type.elem) : std::string("void"));
      for (const Type& param : type.args) out += ", " + text(param);
      return out + ">";
    }
    case TypeKind::Array:
      return part(type.elem) + "[" + (type.count < 0 && !type.countName.empty() ? type.countName.str() : std::to_string(type.count)) +
             "]";
    case TypeKind::List: return "list<" + part(type.elem) + ">";
    // Messages and the debugger spell them as programs do.
    case TypeKind::Option: return "option<" + part(type.elem) + ">";
    case TypeKind::Channel: return "channel<" + part(type.elem) + ">";
    case TypeKind::Task: return type.elem ? "task<" + text(*type.elem) + ">" : std::string("task");
    case TypeKind::Map: return "map<" + part(type.elem) + ", " + part(type.second) + ">";
    case TypeKind::Result:
      return "result<" + part(type.elem) + ", " + part(type.second) + ">";
    case TypeKind::Tuple: return "(" + joined(type.elems) + ")";
    case TypeKind::Mutex: return "mutex";
    case TypeKind::Semaphore: return "semaphore";
    case TypeKind::Event: return "event";
    case TypeKind::Barrier: return "barrier";
    case TypeKind::ConstInt: return std::to_string(type.count);
    case TypeKind::Module: return type.name;
    case TypeKind::TypeParam: return type.name;
    case TypeKind::Enum: return keyText(type.name, modules);
    case TypeKind::Class: {
      // Messages leave module prefixes out; the debugger keeps them.
      if (sema && type.args.empty()) {
        const ClassInfo* info = sema->findClass(type.name);
        if (info && info->isInstance) return keyText(info->templateName, modules) + "<" + joined(info->typeArgs) + ">";
      }
      const std::string name = keyText(type.name, modules);
      return type.args.empty() ? name : name + "<" + joined(type.args) + ">";
    }
    default: return "?";
  }
}

}  // namespace

std::string typeToText(const Type& type) { return formatType(type, nullptr); }

std::string Semantic::typeText(const Type& type) const { return formatType(type, this); }

std::string Semantic::qualifiedTypeText(const Type& type) const { return formatType(type, this, TextFor::Debugger); }

std::string Semantic::qualifiedClassText(const std::string& name) const {
  const ClassInfo* info = findClass(name);
  if (!info || !info->isInstance) return withoutRootModule(name);
  std::string text = withoutRootModule(info->templateName) + "<";
  for (size_t i = 0; i < info->typeArgs.size(); ++i) text += (i ? ", " : "") + qualifiedTypeText(info->typeArgs[i]);
  return text + ">";
}

std::string Semantic::classText(const std::string& name) const {
  const ClassInfo* info = findClass(name);
  if (!info || !info->isInstance) return name;
  // The template keeps the module prefix the name had: "main.Stack<int>" for
  // "main.Stack_x5bi32_x5d", like the messages that name a plain class "main.C".
  std::string text = name.find('.') == std::string::npos ? withoutModule(info->templateName) : info->templateName;
  text += "<";
  for (size_t i = 0; i < info->typeArgs.size(); ++i) text += (i ? ", " : "") + typeText(info->typeArgs[i]);
  return text + ">";
}

}  // namespace kvor
