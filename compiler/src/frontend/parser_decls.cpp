// Parser: the whole file, module blocks, top-level declarations with their prefixes,
// and function headers (parameters, where, require/ensure) with their bodies.
#include <string>
#include <utility>

#include "foundation/check.h"
#include "frontend/parser.h"

namespace kvor {

namespace TK = TokenKind;

// program = { module_decl | top_level_decl } EOF
std::unique_ptr<Program> Parser::parseProgram() {
  auto program = std::make_unique<Program>();
  // "main" is the default name and also serves as the mark for "not named yet".
  program->moduleName = "main";
  while (!check(TK::EndOfInput)) {
    if (check(TK::KwModule)) {
      std::unique_ptr<ModuleDecl> module = parseModule();
      // The first module with another name gives the program its name, and later ones do not
      // change it. A module that is itself called main leaves the place open for the next.
      if (program->moduleName == "main") program->moduleName = module->name;
      // Dependencies stay tied to their module's name, since the declarations below lose that
      // grouping.
      if (!module->dependsOn.empty()) program->moduleDeps.push_back({module->name, module->dependsOn});
      // Module contents are flattened into the program's single list in source order. The
      // declarations are moved, so the module keeps only empty pointers and is dropped.
      for (DeclPtr& decl : module->decls) program->decls.push_back(std::move(decl));
    } else {
      for (DeclPtr& decl : parseTopLevelDecls()) program->decls.push_back(std::move(decl));
    }
  }
  return program;
}

// module_decl = "module" name { "." name } [ "depends" "on" dotted { "," dotted } ]
//               ( ";" | "{" { top_level_decl } "}" )
std::unique_ptr<ModuleDecl> Parser::parseModule() {
  expect(TK::KwModule, "'module'");
  auto module = std::make_unique<ModuleDecl>();
  module->name = expectName("nome do módulo");
  while (match(TK::Dot)) module->name += "." + expectName("nome do módulo");
  if (match(TK::KwDepends)) {
    // `on` is not a keyword. It is read as an identifier and compared by text, so it stays usable
    // as a name elsewhere.
    const Token on = expectIdentifier("'on' após 'depends'");
    if (on.text != "on") error(on, "esperava 'on' após 'depends'");
    do {
      std::string dep = expectName("nome do módulo dependido");
      while (match(TK::Dot)) dep += "." + expectName("nome do módulo dependido");
      // `module a.b depends on c.d, e;` gives the name "a.b" and the list "c.d", "e".
      module->dependsOn.push_back(std::move(dep));
    } while (match(TK::Comma));
  }
  // The form with ';' returns with no declarations. Those that follow it are read by parseProgram
  // and land in the same program list as the contents of a block.
  if (match(TK::Semicolon)) return module;
  expect(TK::LBrace, "'{' após nome do módulo");
  // Stopping at EndOfInput as well turns an unclosed block into the error for a missing '}'
  // instead of an endless loop.
  while (!check(TK::RBrace) && !check(TK::EndOfInput)) {
    for (DeclPtr& decl : parseTopLevelDecls()) module->decls.push_back(std::move(decl));
  }
  expect(TK::RBrace, "'}' para fechar módulo");
  return module;
}

// extern_decl = "extern" [ string ] ( type name | name ) function_rest
DeclPtr Parser::parseExtern(int32_t visibility) {
  // The caller has already seen `extern`, so it is skipped without a check.
  pos++;  // extern
  std::string library;
  if (check(TK::StringLiteral)) {
    library = current().text;
    pos++;
  }
  std::unique_ptr<FunctionDecl> fn;
  Token name;
  if (looksLikeDeclaration()) {
    // The type is read on trial. In `extern Foo<T>(T x);` the '<' makes looksLikeDeclaration say
    // yes, but after the type `Foo<T>` comes '(' and no name. The cursor then goes back and Foo is
    // read as the function's name.
    const Mark saved = mark();
    Type returnType = parseType();
    if (isIdentifier() && (peek(1).kind == TK::LParen || peek(1).kind == TK::Less)) {
      name = expectIdentifier("nome da função externa");
      fn = parseFunction(visibility, false, false, "", false, name, true, returnType, true, false);
    } else {
      rewind(saved);
    }
  }
  // Still null when no return type was written or the trial failed. The function is then parsed as
  // returning Void.
  if (!fn) {
    name = expectIdentifier("nome da função externa");
    fn = parseFunction(visibility, false, false, "", false, name, false, Type(TypeKind::Void), true,
                       false);
  }
  // parseFunction was told that a signature is allowed, but it still accepts a body, so the body
  // is refused here. The error points at the function's name.
  if (fn->body) error(name, "função extern não pode ter corpo");
  fn->isExtern = true;
  fn->externLib = library;
  return fn;
}

// derive = "derive" ( "(" [ name { "," name } ] ")" | name { "," name } )
// Sets `hasDerive` when any `derive` was written (even an empty list).
std::vector<std::string> Parser::parseDeriveList(bool& hasDerive) {
  std::vector<std::string> derives;
  // Repeated `derive` lists are joined into one, in order, with duplicates kept.
  while (check(TK::KwDerive)) {
    // Set apart from the list so that an empty `derive()` can still be refused in front of a
    // function. It is never reset here, so it must start as false.
    hasDerive = true;
    pos++;
    if (match(TK::LParen)) {
      if (!check(TK::RParen)) {
        derives.push_back(expectIdentifier("traço derivado").text);
        while (match(TK::Comma)) {
          // Allows a comma before the ')'.
          if (check(TK::RParen)) break;
          derives.push_back(expectIdentifier("traço derivado").text);
        }
      }
      expect(TK::RParen, "')' para fechar derive(...)");
    } else {
      derives.push_back(expectIdentifier("traço derivado").text);
      while (match(TK::Comma)) {
        // Without parentheses, a comma followed by something other than a name ends the list. In
        // `derive A, enum E` the comma is consumed and `enum` is left for the declaration.
        if (!isIdentifier()) break;
        derives.push_back(current().text);
        pos++;
      }
    }
  }
  return derives;
}

// visibility = [ "public" | "private" | "protected" | "internal" ]
int32_t Parser::parseVisibility() {
  // Public is the default. At most one word is consumed, and a second one is left for the next
  // step to deal with.
  int32_t visibility = Visibility::Public;
  switch (current().kind) {
    case TK::KwPublic: visibility = Visibility::Public; pos++; break;
    case TK::KwPrivate: visibility = Visibility::Private; pos++; break;
    case TK::KwProtected: visibility = Visibility::Protected; pos++; break;
    case TK::KwInternal: visibility = Visibility::Internal; pos++; break;
    default: break;
  }
  return visibility;
}

// Classes, structs, interfaces, actors, enums and globals keep their visibility like
// functions do: analysis refuses an `internal` one outside its module and file.
template <typename D>
std::vector<DeclPtr> Parser::withDerives(DeclPrefix& prefix, D decl) {
  // D keeps the concrete declaration type, which gives access to `visibility` and `derives` before
  // the pointer is converted for applyAttributes.
  decl->visibility = prefix.visibility;
  // Moves the names out of the prefix, so a prefix can serve only one declaration.
  for (std::string& d : prefix.derives) decl->derives.push_back(std::move(d));
  return applyAttributes(std::move(decl), prefix.attrs);
}

void Parser::deriveNotAllowed(const DeclPrefix& prefix) {
  // The error is placed at the current token, where the declaration starts, not at the word
  // `derive`.
  if (prefix.hasDerive) error(current(), "'derive' exige uma declaração de enum ou tipo");
}

bool Parser::startsTypeDecl(int32_t kind) {
  // This list must agree with the branches of parseTypeDecl. A kind added here without a branch
  // there would reach its KVOR_UNREACHABLE.
  return kind == TK::KwActor || kind == TK::KwReflect || kind == TK::KwSpecialize || kind == TK::KwInterface ||
         kind == TK::KwEnum || kind == TK::KwClass || kind == TK::KwStruct;
}

// type_decl = "actor" class | "reflect" name { "." name } ";" | "specialize" type ";"
//           | "interface" class | "enum" enum | ("class" | "struct") class
std::vector<DeclPtr> Parser::parseTypeDecl(DeclPrefix& prefix) {
  // Copied because the branches advance the cursor. The last one still needs it afterwards to tell
  // `struct` from `class`.
  const int32_t kind = current().kind;
  if (kind == TK::KwActor) {
    pos++;
    const Token name = expectIdentifier("nome do actor");
    // An actor has the syntax of a class and differs only by the flag set below.
    auto cls = parseClass(false, false, name);
    cls->isActor = true;
    return withDerives(prefix, std::move(cls));
  }
  if (kind == TK::KwReflect) {
    pos++;
    auto decl = std::make_unique<ReflectDecl>();
    const Token first = expectIdentifier("nome do tipo refletido");
    decl->line = first.line;
    // Only a dotted name is accepted here, kept as text, whereas `specialize` takes a full type.
    decl->className = first.text;
    while (match(TK::Dot)) decl->className += "." + expectIdentifier("nome do tipo refletido").text;
    expect(TK::Semicolon, "';' após 'reflect <Tipo>'");
    return applyAttributes(std::move(decl), prefix.attrs);
  }
  if (kind == TK::KwSpecialize) {
    pos++;
    auto decl = std::make_unique<SpecializeDecl>();
    // Read before parseType moves the cursor, so the declaration carries the line where its type
    // begins.
    decl->line = current().line;
    decl->type = parseType();
    expect(TK::Semicolon, "';' após 'specialize <Tipo>'");
    return applyAttributes(std::move(decl), prefix.attrs);
  }
  if (kind == TK::KwInterface) {
    pos++;
    const Token name = expectIdentifier("nome da interface");
    return withDerives(prefix, parseClass(false, true, name));
  }
  if (kind == TK::KwEnum) {
    pos++;
    const Token name = expectIdentifier("nome do enum");
    return withDerives(prefix, parseEnum(name));
  }
  if (kind == TK::KwClass || kind == TK::KwStruct) {
    pos++;
    const Token name = expectIdentifier("nome da classe");
    return withDerives(prefix, parseClass(kind == TK::KwStruct, false, name));
  }
  KVOR_UNREACHABLE("a type declaration keyword without its parse step");
}

// Every remaining form is a function or a global variable list.
std::vector<DeclPtr> Parser::parseFunctionOrGlobals(DeclPrefix& prefix) {
  const int32_t kind = current().kind;
  // Fixes what is common to functions at the top level: no class, not a method and no signature
  // without a body, so each of them must have a block.
  auto function = [&](bool isStatic, bool isInline, const Token& name, bool hasReturn,
                      const Type& returnType, bool isAsync) -> std::vector<DeclPtr> {
    return applyAttributes(parseFunction(prefix.visibility, isStatic, isInline, "", false, name, hasReturn,
                                         returnType, false, isAsync),
                           prefix.attrs);
  };
  // A reserved word in the name's place is taken too, for expectIdentifier to report.
  auto startsFunctionName = [&] {
    return (isIdentifier() || isReservedWordAt(pos)) && (peek(1).kind == TK::LParen || peek(1).kind == TK::Less);
  };

  if (kind == TK::LParen) {
    deriveNotAllowed(prefix);
    // A '(' may open the return type of `(int, int) f()` or the type of a global. Only a tuple
    // followed by a name and '(' is a function.
    const Mark saved = mark();
    Type type = parseType();
    if (type.kind == TypeKind::Tuple && isIdentifier() && peek(1).kind == TK::LParen) {
      const Token name = expectIdentifier("nome da função");
      return function(false, false, name, true, type, false);
    }
    // Falls through to the general case. looksLikeDeclaration answers false on '(', so
    // parseGlobalVarDecl gets the text from the parenthesis on.
    rewind(saved);
  } else if (kind == TK::KwAsync) {
    deriveNotAllowed(prefix);
    pos++;
    bool isStatic = false;
    bool isInline = false;
    parseStaticInline(isStatic, isInline);
    // Marked after `static` and `inline`, so a rewind keeps those flags and returns to the first
    // word behind them.
    const Mark saved = mark();
    if (looksLikeDeclaration()) {
      Type type = parseType();
      if (startsFunctionName()) {
        const Token name = expectIdentifier("nome da função");
        return function(isStatic, isInline, name, true, type, true);
      }
      rewind(saved);
    }
    // `async` leads only to a function. If no type and name were found, the word at the cursor
    // must be the name and the result is Void.
    const Token name = expectIdentifier("nome da função");
    return function(isStatic, isInline, name, false, Type(TypeKind::Void), true);
  } else if (kind == TK::KwStatic || kind == TK::KwInline) {
    deriveNotAllowed(prefix);
    bool isStatic = false;
    bool isInline = false;
    // These words lead only to functions here; a list of globals is not tried after them.
    parseStaticInline(isStatic, isInline);
    if (looksLikeDeclaration()) {
      Type type = parseType();
      const Token name = expectIdentifier("nome da função");
      return function(isStatic, isInline, name, true, type, false);
    }
    const Token name = expectIdentifier("nome da função");
    return function(isStatic, isInline, name, false, Type(TypeKind::Void), false);
  }

  // General case.
  deriveNotAllowed(prefix);
  if (looksLikeDeclaration()) {
    // `int add(` becomes a function, while `int total = 0;` shows no '(' or '<' after the name.
    // The cursor then returns to `int`, because parseGlobalVarDecl reads the type itself.
    const Mark saved = mark();
    Type type = parseType();
    if (startsFunctionName()) {
      const Token name = expectIdentifier("nome da função");
      return function(false, false, name, true, type, false);
    }
    rewind(saved);
  } else if (isIdentifier() && peek(1).kind == TK::LParen) {
    const Token name = expectIdentifier("nome da função");
    return function(false, false, name, false, Type(TypeKind::Void), false);
  }
  std::vector<std::unique_ptr<VarDecl>> vars = parseGlobalVarDecl();
  std::vector<DeclPtr> out;
  // One declaration may produce several variables, and each gets the same visibility and
  // deprecation. applyAttributes handles a single declaration, so the deprecation fields are
  // copied here.
  for (auto& var : vars) {
    var->visibility = prefix.visibility;
    if (prefix.attrs.deprecated) {
      var->deprecated = true;
      var->deprecationMessage = prefix.attrs.deprecationMessage;
    }
    out.push_back(std::move(var));
  }
  return out;
}

// top_level_decl = attributes ( import | using | [derive] [visibility] [attributes]
//                  ( extern_decl | { "compiletime" } [attributes] declaration ) )
std::vector<DeclPtr> Parser::parseTopLevelDecls() {
  DeclPrefix prefix;
  prefix.attrs = parseAttributes();
  // Tested before `derive` and visibility are read, so neither of those may stand in front of
  // `import` or `using`.
  if (check(TK::KwImport)) return applyAttributes(parseImport(), prefix.attrs);
  if (check(TK::KwUsing)) return applyAttributes(parseUsing(), prefix.attrs);
  prefix.derives = parseDeriveList(prefix.hasDerive);
  prefix.visibility = parseVisibility();
  auto moreAttributes = [&] {
    // Attributes may also come after the visibility or after `compiletime`, but a later place is
    // read only if the earlier ones gave none. The sets are replaced, not merged.
    if (prefix.attrs.any()) return;
    Attributes again = parseAttributes();
    if (again.any()) prefix.attrs = std::move(again);
  };
  moreAttributes();

  if (check(TK::KwExtern)) return applyAttributes(parseExtern(prefix.visibility), prefix.attrs);

  bool compileTime = false;
  while (match(TK::KwCompiletime)) compileTime = true;
  // Passed on through a parser member instead of a parameter. The next parseFunction call picks it
  // up and clears it.
  if (compileTime) compileTimePending = true;
  moreAttributes();

  const int32_t kind = current().kind;
  // `use` is an ordinary identifier, recognised by its text. The test comes after parseVisibility,
  // which is what makes `public use Mod.Name;` possible.
  if (kind == TK::Identifier && current().text == "use") return applyAttributes(parseUsing(), prefix.attrs);
  if (startsTypeDecl(kind)) return parseTypeDecl(prefix);
  return parseFunctionOrGlobals(prefix);
}

// function_rest = [ type_params ] "(" [ param { "," param } [ "," ] ] ")" { "where" where_clause }
//                 { ("require" | "ensure") expr } ( block | ";" )
// param = [ "ref" | "out" | "in" ] type name [ "=" expr ]
std::unique_ptr<FunctionDecl> Parser::parseFunction(int32_t visibility, bool isStatic, bool isInline,
                                                    const std::string& className, bool isMethod,
                                                    const Token& nameToken, bool hasReturnType,
                                                    const Type& returnType, bool signatureAllowed,
                                                    bool isAsync) {
  // The caller has already consumed the name, so the cursor is on the '<' or '(' after it.
  auto fn = std::make_unique<FunctionDecl>();
  fn->line = nameToken.line;
  fn->name = nameToken.text;
  fn->visibility = visibility;
  fn->isStatic = isStatic;
  fn->isInline = isInline;
  fn->className = className;
  fn->isMethod = isMethod;
  fn->isAsync = isAsync;
  fn->hasReturnType = hasReturnType;
  fn->returnType = hasReturnType ? returnType : Type(TypeKind::Void, 64);
  if (compileTimePending) {
    fn->isCompileTime = true;
    // Cleared at once, before parameters and body are parsed, so that only this function is
    // marked.
    compileTimePending = false;
  }

  // A method named like its class is a constructor. Its type parameters are not read, so a '<'
  // there fails at the '(' expected below.
  if (isMethod && fn->name == className) {
    fn->isConstructor = true;
  } else if (check(TK::Less)) {
    fn->typeParams = parseTypeParams();
  }
  // This function's type parameter names, popped on every exit.
  const TypeParamScope scope(*this, fn->typeParams);

  expect(TK::LParen, "'(' para parâmetros");
  while (!check(TK::RParen)) {
    auto param = std::make_unique<Param>();
    param->line = current().line;
    // At most one of the three modifiers is taken; a second would be read as the start of the
    // type.
    if (match(TK::KwRef)) {
      param->isRef = true;
    } else if (match(TK::KwOut)) {
      param->isOut = true;
    } else if (match(TK::KwIn)) {
      param->isIn = true;
    }
    param->type = parseType();
    param->name = expectVariableName("nome do parâmetro").text;
    if (match(TK::Assign)) param->defaultValue = parseExpression();
    fn->params.push_back(std::move(param));
    // After a comma the loop tests for ')' again, so `(int a,)` is accepted. In `(int a int b)`
    // the loop ends and the expect below reports the missing ')'.
    if (!match(TK::Comma)) break;
  }
  expect(TK::RParen, "')' após parâmetros");

  while (match(TK::KwWhere)) parseWhereClause(fn->typeParams);
  // `require` and `ensure` are plain identifiers compared by text. They may be mixed in any order,
  // and each kind keeps its own source order.
  while (isIdentifier() && (current().text == "require" || current().text == "ensure")) {
    const Token keyword = current();
    pos++;
    ExprPtr clause = parseExpression();
    // Replaces the expression's own line with that of the keyword, which matters when the
    // condition starts on a later line.
    clause->line = keyword.line;
    (keyword.text == "require" ? fn->requireClauses : fn->ensureClauses).push_back(std::move(clause));
  }
  if (signatureAllowed && check(TK::Semicolon)) {
    // Contract clauses need a body, so a bare signature that has them is refused.
    if (!fn->requireClauses.empty() || !fn->ensureClauses.empty()) {
      error(current(), "require/ensure exige corpo (não vale em assinatura)");
    }
    // A signature leaves `body` null, which is how parseExtern tells it from a function with a
    // block.
    pos++;
  } else {
    fn->body = parseBlock();
  }
  return fn;
}

}  // namespace kvor
