// Parser: bodies of classes, structs, interfaces and actors (members with their
// modifiers) and of enums (variants with payloads and values).
#include <string>
#include <utility>

#include "frontend/parser.h"

namespace kvor {

namespace TK = TokenKind;

// class_body = [ type_params { "where" where_clause } ] [ ":" base { "," base } ]
//              [ "where" where_clause { "where" where_clause } ]  (type parameters only)
//              "{" { "enum" name enum_body | member } "}"
// base       = name { "." name } [ "<" type { "," type } ">" ]
std::unique_ptr<ClassDecl> Parser::parseClass(bool isStruct, bool isInterface, const Token& nameToken) {
  auto cls = std::make_unique<ClassDecl>();
  cls->line = nameToken.line;
  cls->name = nameToken.text;
  placeName(*cls, nameToken);
  cls->isStruct = isStruct;
  cls->isInterface = isInterface;
  if (check(TK::Less)) {
    cls->typeParams = parseTypeParams();
    while (match(TK::KwWhere)) parseWhereClause(cls->typeParams);
  }
  if (match(TK::Colon)) {
    while (!check(TK::EndOfInput) && !check(TK::LBrace)) {
      std::string base = expectIdentifier("tipo base ou interface").text;
      while (match(TK::Dot)) base += "." + expectIdentifier("tipo base ou interface").text;
      cls->bases.push_back(std::move(base));
      std::vector<Type> args;
      if (match(TK::Less)) {
        args.push_back(parseType());
        while (match(TK::Comma)) args.push_back(parseType());
        if (check(TK::Greater)) {
          pos++;
        } else if (check(TK::ShiftRight)) {
          splitShiftRight();
        } else {
          error(current(), "'>' esperado para fechar 'Interface<'");
        }
      }
      cls->baseTypeArgs.push_back(std::move(args));
      if (!match(TK::Comma)) break;
    }
  }
  // The constraints may also follow the base list, where the bases they constrain stand.
  if (!cls->typeParams.empty()) {
    while (match(TK::KwWhere)) parseWhereClause(cls->typeParams);
  }
  expect(TK::LBrace, "'{' para abrir classe");

  // The class's type parameters stay in scope for every member; popped on every exit.
  const TypeParamScope scope(*this, cls->typeParams);

  while (!check(TK::RBrace) && !check(TK::EndOfInput)) {
    if (match(TK::KwEnum)) {
      const Token name = expectIdentifier("enum aninhado");
      std::unique_ptr<EnumDecl> nested = parseEnum(name);
      nested->name = cls->name + "." + nested->name;
      cls->nestedEnums.push_back(std::move(nested));
      continue;
    }
    DeclPtr member = parseClassMember(Visibility::Public, cls->name, isInterface);
    switch (member->kind) {
      case DeclKind::Function:
        cls->methods.emplace_back(static_cast<FunctionDecl*>(member.release()));
        break;
      case DeclKind::Var:
        cls->fields.emplace_back(static_cast<VarDecl*>(member.release()));
        break;
      default:
        cls->properties.emplace_back(static_cast<PropertyDecl*>(member.release()));
        break;
    }
  }
  expect(TK::RBrace, "'}' para fechar classe");
  return cls;
}

// member = attributes [ visibility ] [ attributes ] { "static" | "inline" } [ attributes ]
//          [ "async" ] ( "atomic" field ";" | type name function_rest | type name property_body
//          | field ";" | name function_rest )
DeclPtr Parser::parseClassMember(int32_t defaultVisibility, const std::string& className,
                                 bool signatureAllowed) {
  Attributes attrs = parseAttributes();
  int32_t visibility = defaultVisibility;
  switch (current().kind) {
    case TK::KwPrivate: visibility = Visibility::Private; pos++; break;
    case TK::KwProtected: visibility = Visibility::Protected; pos++; break;
    case TK::KwInternal: visibility = Visibility::Internal; pos++; break;
    case TK::KwPublic: pos++; break;
    default: break;
  }
  auto moreAttributes = [&] {
    if (attrs.any()) return;
    Attributes again = parseAttributes();
    if (again.any()) attrs = std::move(again);
  };
  moreAttributes();
  bool isStatic = false;
  bool isInline = false;
  const Mark modifiers = mark();
  parseStaticInline(isStatic, isInline);
  // Fields belong to each object: a static field would silently be one copy per object.
  auto refuseStaticField = [&] {
    if (!isStatic) return;
    for (size_t i = modifiers.pos; i < pos; ++i) {
      if (tokens[i].kind == TK::KwStatic) {
        error(tokens[i], "campo 'static' não suportado (cada objeto tem sua própria cópia); use uma variável global");
      }
    }
  };
  moreAttributes();
  const bool isAsync = match(TK::KwAsync);
  const bool inlineMethod = isInline || attrs.inlineAttr;

  auto finish = [&](DeclPtr decl) -> DeclPtr {
    if (attrs.deprecated) {
      decl->deprecated = true;
      decl->deprecationMessage = attrs.deprecationMessage;
    }
    return decl;
  };
  auto field = [&](int32_t line) -> DeclPtr {
    refuseStaticField();
    std::vector<std::unique_ptr<VarDecl>> decls = parseVarDeclList(false, false);
    expect(TK::Semicolon, "';' após campo");
    std::unique_ptr<VarDecl> var = std::move(decls.front());
    var->visibility = visibility;
    var->line = line;
    return finish(std::move(var));
  };

  if (check(TK::KwAtomic)) return field(current().line);

  // A member that starts with a type: a method (generic when '<' follows its name), a
  // property or a field. A tuple type, written in parentheses, starts one as well.
  if (looksLikeDeclaration() || startsTupleType()) {
    const Mark saved = mark();
    const int32_t markLine = current().line;
    Type type = parseType();
    if (misusedNameAt(pos)) expectIdentifier("nome do membro");
    if (isIdentifier()) {
      if (peek(1).kind == TK::LParen || peek(1).kind == TK::Less) {
        const Token name = current();
        pos++;
        return finish(parseFunction(visibility, isStatic, inlineMethod, className, true, name, true,
                                    type, signatureAllowed, isAsync));
      }
      if (peek(1).kind == TK::LBrace) {
        const Token name = current();
        pos++;
        return finish(parseProperty(visibility, name, type, isStatic));
      }
      if (type.kind == TypeKind::Tuple) {
        // The declarator reads the name and initializer after the type already read.
        refuseStaticField();
        VarDecl shape;
        shape.hasType = true;
        shape.type = type;
        std::unique_ptr<VarDecl> var = parseVarDeclarator(&shape, false);
        expect(TK::Semicolon, "';' após campo");
        var->visibility = visibility;
        var->line = markLine;
        return finish(std::move(var));
      }
      rewind(saved);
      return field(markLine);
    }
    rewind(saved);
  }
  if (isIdentifier() && peek(1).kind == TK::LParen) {
    const Token name = current();
    pos++;
    return finish(parseFunction(visibility, isStatic, inlineMethod, className, true, name, false,
                                Type(TypeKind::Void), signatureAllowed, isAsync));
  }
  error(current(), "esperava membro de classe (campo, método ou construtor)");
}

// enum_body = [ ":" primitive ] "{" [ variant { "," variant } [ "," ] ] "}"
// variant   = name [ "(" [ type name { "," type name } [ "," ] ] ")" ] [ "=" int ]
std::unique_ptr<EnumDecl> Parser::parseEnum(const Token& nameToken) {
  auto decl = std::make_unique<EnumDecl>();
  decl->line = nameToken.line;
  decl->name = nameToken.text;
  decl->underlying = Type(TypeKind::Int, 32);
  if (match(TK::Colon)) {
    decl->underlying = primitiveType();
    pos++;
  }
  expect(TK::LBrace, "'{' para abrir enum");
  int64_t running = 0;
  while (!check(TK::RBrace) && !check(TK::EndOfInput)) {
    EnumVariant variant;
    variant.name = expectIdentifier("variante do enum").text;
    if (match(TK::LParen)) {
      variant.hasPayload = true;
      while (!check(TK::RParen)) {
        PayloadField payload;
        payload.line = current().line;
        payload.type = parseType();
        payload.name = expectIdentifier("nome do parâmetro do payload").text;
        variant.payload.push_back(std::move(payload));
        if (!match(TK::Comma)) break;
      }
      expect(TK::RParen, "')' para fechar payload");
    }
    if (match(TK::Assign)) {
      variant.value = expect(TK::IntLiteral, "valor inteiro").intValue;
    } else {
      variant.value = running;
    }
    // The next implicit value; wraps instead of overflowing past the largest value.
    running = static_cast<int64_t>(static_cast<uint64_t>(variant.value) + 1);
    decl->variants.push_back(std::move(variant));
    if (!match(TK::Comma)) break;
  }
  expect(TK::RBrace, "'}' para fechar enum");
  return decl;
}

}  // namespace kvor
