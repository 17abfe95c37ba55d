// Parser: type syntax, generic parameter lists, constraints and where clauses.
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "frontend/compile_error.h"
#include "frontend/parser.h"

namespace kvor {

namespace TK = TokenKind;

namespace {

// The operators a `supports` constraint may name, each mapped to its spelling.
const std::map<int32_t, std::string>& constraintOperators() {
  // Built on the first call and shared by later ones. A token missing from the table is how
  // parseConstraint recognises an invalid operator.
  static const std::map<int32_t, std::string> table = {
      {TK::Plus, "+"},       {TK::Minus, "-"},    {TK::Star, "*"},         {TK::Slash, "/"},
      {TK::Percent, "%"},    {TK::EqualEqual, "=="}, {TK::NotEqual, "!="}, {TK::Less, "<"},
      {TK::Greater, ">"},    {TK::LessEqual, "<="}, {TK::GreaterEqual, ">="},
  };
  return table;
}

}  // namespace

// primitive = "int" | "float" | "double" | "bool" | "char" | "string" | "ptr" | "u8" | "u16" | "u32" | "u64" | "void"
Type Parser::primitiveType() const {
  // Reads the token without consuming it; parseBaseType advances afterwards. `float` and `double`
  // share one kind and differ only in bits, 32 against 64, and the same goes for `u8` to `u64`.
  switch (current().kind) {
    case TK::KwInt: return Type(TypeKind::Int, 32);
    case TK::KwFloat: return Type(TypeKind::Float, 32);
    case TK::KwDouble: return Type(TypeKind::Float, 64);
    case TK::KwBool: return Type(TypeKind::Bool, 8);
    case TK::KwChar: return Type(TypeKind::Char, 8);
    case TK::KwString: return Type(TypeKind::String, 64);
    case TK::KwPtr: return Type(TypeKind::Ptr, 64);
    case TK::KwU8: return Type(TypeKind::UInt, 8);
    case TK::KwU16: return Type(TypeKind::UInt, 16);
    case TK::KwU32: return Type(TypeKind::UInt, 32);
    case TK::KwU64: return Type(TypeKind::UInt, 64);
    case TK::KwVoid: return Type(TypeKind::Void, 64);
    // No value follows, so this relies on error never returning.
    default: error(current(), "tipo primitivo inválido");
  }
}

// type = ( "task" "<" type ">" | "channel" "<" type ">" | sync_kw | primitive
//        | "(" type [name] { "," type [name] } ")"
//        | ("list"|"map"|"func"|"Option"|"Result") "<" types ">"
//        | name { "." name } [ "<" type_args ">" ] )
//        [ "<" int [ "," policy ] ">" ] { "[" length "]" } [ "?" ]
Type Parser::parseType() {
  // Types nest through this method (arguments, tuple elements, constraints), so the guard is what
  // counts the depth of something like `list<list<int>>`.
  DepthGuard guard(*this);
  // A tuple returns before the suffixes are read, so '[', '<' or '?' after its ')' is left to the
  // caller.
  if (check(TK::LParen)) return parseTupleType();
  Type type = parseBaseType();
  // A '<' after a class name opens type arguments; after any other base it opens a bit width. The
  // class case must come first, because both begin with the same token.
  if (type.kind == TypeKind::Class && check(TK::Less)) parseClassTypeArgs(type);
  if (check(TK::Less)) parseWidthSuffix(type);
  type = parseArrayDims(std::move(type));
  // The '?' is read last and applies to everything before it: `int[4]?` is an optional array, not
  // an array of optional ints.
  if (match(TK::Question)) type = Type::makeOption(type);
  return type;
}

std::optional<Type> Parser::tryParseType() {
  // The mark records the state of a split '>>' besides the position, so rewinding also undoes a
  // half-consumed one. Exceptions other than CompileError pass through.
  const Mark saved = mark();
  try {
    return parseType();
  } catch (const CompileError&) {
    // Every nesting level the failed parse opened was closed by its guard on the way out.
    rewind(saved);
    return std::nullopt;
  }
}

// Consumes the '>' that closes a type list; of a '>>', the first half.
void Parser::closeTypeAngle(const char* what) {
  // In `list<list<int>>` the inner list takes the first half of the '>>', after which the outer
  // one finds an ordinary '>'.
  if (check(TK::Greater)) {
    pos++;
  } else if (check(TK::ShiftRight)) {
    splitShiftRight();
  } else {
    error(current(), what);
  }
}

// tuple_type = "(" type [name] { "," type [name] } ")"
Type Parser::parseTupleType() {
  pos++;
  Type type(TypeKind::Tuple, 64);
  type.elems.push_back(parseType());
  // Element names are accepted but not stored, so `(int x, int y)` and `(int, int)` give the same
  // type.
  if (isIdentifier()) pos++;
  while (match(TK::Comma)) {
    type.elems.push_back(parseType());
    if (isIdentifier()) pos++;
  }
  expect(TK::RParen, "')' para fechar o tipo tupla");
  return type;
}

// The type before its suffixes: task, channel, a synchronisation object, a primitive or
// a named type.
Type Parser::parseBaseType() {
  Type type;
  // Copied before the cursor moves, since the checks below need the kind of the first token.
  const int32_t kind = current().kind;
  switch (kind) {
    case TK::KwTask:
    case TK::KwChannel: {
      const bool isTask = kind == TK::KwTask;
      pos++;
      expect(TK::Less, isTask ? "'<' após 'task'" : "'<' após 'channel'");
      Type inner = parseType();
      closeTypeAngle(isTask ? "'>' esperado para fechar 'task<'" : "'>' esperado para fechar 'channel<'");
      type = Type(isTask ? TypeKind::Task : TypeKind::Channel, 64);
      // `task<void>` leaves elem null, which marks a task without a result. A channel always keeps
      // its element type, even `void`.
      if (!isTask || inner.kind != TypeKind::Void) type.elem = makeSharedType(std::move(inner));
      break;
    }
    case TK::KwMutex: pos++; type = Type(TypeKind::Mutex, 64); break;
    case TK::KwSemaphore: pos++; type = Type(TypeKind::Semaphore, 64); break;
    case TK::KwEvent: pos++; type = Type(TypeKind::Event, 64); break;
    case TK::KwBarrier: pos++; type = Type(TypeKind::Barrier, 64); break;
    default:
      // Depends on the primitive keywords forming one unbroken run in TokenKind; primitiveType
      // must have a case for each of them.
      if (kind >= TK::FirstPrimitiveType && kind <= TK::LastPrimitiveType) {
        type = primitiveType();
        pos++;
        break;
      }
      if (!isIdentifier()) error(current(), "tipo esperado");
      type = parseNamedType();
      break;
  }
  return type;
}

// named_type = ("list"|"map"|"func"|"Option"|"Result") "<" types ">" | name { "." name }
Type Parser::parseNamedType() {
  Type type;
  const std::string_view word = current().text;
  // The built-in names are special only with a '<' right after them; `list` on its own is an
  // ordinary type name.
  const bool angle = peek(1).kind == TK::Less;
  // `word<T>` and `word<K, V>`: the first argument is `elem`, a second one `second`.
  auto oneArgument = [&](int32_t kind, const char* closeMessage) {
    // Steps over the word and its '<', both already seen through `angle`.
    pos += 2;
    Type inner = parseType();
    closeTypeAngle(closeMessage);
    type = Type(kind, 64);
    type.elem = makeSharedType(std::move(inner));
  };
  auto twoArguments = [&](int32_t kind, const char* commaMessage, const char* closeMessage) {
    pos += 2;
    Type first = parseType();
    expect(TK::Comma, commaMessage);
    Type second = parseType();
    closeTypeAngle(closeMessage);
    type = Type(kind, 64);
    type.elem = makeSharedType(std::move(first));
    type.second = makeSharedType(std::move(second));
  };
  if (angle && word == "list") {
    oneArgument(TypeKind::List, "'>' esperado para fechar 'list<'");
  } else if (angle && word == "map") {
    twoArguments(TypeKind::Map, "',' entre os parâmetros de 'map<K, V>'", "'>' esperado para fechar 'map<'");
  } else if (angle && word == "func") {
    // The first argument is the return type and the rest are parameters: `func<int, string, bool>`
    // has elem int and args string and bool. With `func<void>`, elem stays null and args is empty.
    pos += 2;
    Type first = parseType();
    std::vector<Type> params;
    while (match(TK::Comma)) params.push_back(parseType());
    closeTypeAngle("'>' esperado para fechar 'func<'");
    type = Type(TypeKind::Function, 64);
    if (first.kind != TypeKind::Void) type.elem = makeSharedType(std::move(first));
    type.args = std::move(params);
  } else if (angle && (word == "Option" || word == "option")) {
    oneArgument(TypeKind::Option, "'>' esperado para fechar 'Option<'");
  } else if (angle && (word == "Result" || word == "result")) {
    twoArguments(TypeKind::Result, "',' entre os parâmetros de 'Result<T, E>'",
                 "'>' esperado para fechar 'Result<'");
  } else {
    std::string name(word);
    pos++;
    while (match(TK::Dot)) name += "." + expectIdentifier("nome do tipo").text;
    // Only an undotted name can be a type parameter. With T declared, `T` becomes a TypeParam
    // while `a.T` is a Class.
    if (name.find('.') == std::string::npos && isTypeParamName(name)) {
      type = Type(TypeKind::TypeParam, 64);
    } else {
      type = Type(TypeKind::Class, 64);
    }
    type.name = std::move(name);
  }
  return type;
}

// type_args = "<" (type | int) { "," (type | int) } ">"   (after a class type)
void Parser::parseClassTypeArgs(Type& type) {
  pos++;
  for (;;) {
    // Integer arguments are stored as ConstInt types, so types and values share one ordered list:
    // `Matrix<float, 3>` gets a Float and then a ConstInt with count 3.
    if (check(TK::IntLiteral)) {
      Type constant(TypeKind::ConstInt, 64);
      constant.count = static_cast<int32_t>(current().intValue);
      pos++;
      type.args.push_back(std::move(constant));
    } else {
      type.args.push_back(parseType());
    }
    if (!match(TK::Comma)) break;
  }
  // The shared closer is needed for nested arguments such as `Box<Box<int>>`, which end in a
  // single '>>' token.
  closeTypeAngle("'>' esperado para fechar 'Nome<'");
}

// width = "<" int [ "," policy ] ">": bit width and overflow policy, T<N> or T<N, policy>.
void Parser::parseWidthSuffix(Type& type) {
  pos++;
  if (!check(TK::IntLiteral)) error(current(), "tamanho inteiro esperado em tipo parametrizado");
  const uint32_t bits = static_cast<uint32_t>(current().intValue);
  // `fixed` and `none` are accepted below without changing this value, so `int<8, none>` equals
  // `int<8>`.
  int32_t policy = OverflowPolicy::Default;
  if (peek(1).kind == TK::Comma) {
    pos += 2;
    if (!isIdentifier() && !looksLikeDeclaration()) error(current(), "nome da overflow policy esperado");
    // A reference to the token is enough, because the word is compared before the cursor moves on.
    const Token& word = current();
    if (word.text == "wrap") {
      policy = OverflowPolicy::Wrap;
    } else if (word.text == "checked") {
      policy = OverflowPolicy::Checked;
    } else if (word.text == "saturate") {
      policy = OverflowPolicy::Saturate;
    } else if (word.text == "promote") {
      policy = OverflowPolicy::Promote;
    } else if (word.text != "fixed" && word.text != "none") {
      error(word, "overflow policy desconhecida '" + word.text + "'");
    }
    pos++;
  } else {
    pos++;
  }
  // A `>>` here closes the width list and an enclosing type list at once: list<int<64>>.
  Token closing;
  // The closing token is kept because the checks below report their errors there, once the whole
  // suffix has been read.
  if (check(TK::ShiftRight)) {
    splitShiftRight();
    closing = previous();
  } else {
    closing = expect(TK::Greater, "'>' para fechar tipo parametrizado");
  }
  const bool numeric = type.kind == TypeKind::Int || type.kind == TypeKind::UInt ||
                       type.kind == TypeKind::Float;
  // Both ends are included: 1 and 8192 pass, 0 and 8193 do not.
  const bool widthInRange = bits >= 1 && bits <= 8192;
  // A policy needs a numeric type, while a bare width is also allowed on `bool`, `char` and
  // `string`. So `string<16>` passes and `string<16, wrap>` is refused.
  if (policy != OverflowPolicy::Default) {
    if (!numeric) error(closing, "overflow policy só se aplica a tipos numéricos");
    if (!widthInRange) error(closing, "tamanho em bits inválido (deve ser entre 1 e 8192)");
  } else {
    if (!widthInRange) error(closing, "tamanho em bits inválido (deve ser entre 1 e 8192)");
    if (!numeric && type.kind != TypeKind::Bool && type.kind != TypeKind::Char &&
        type.kind != TypeKind::String) {
      error(closing, "tipo não aceita parâmetro de tamanho em bits");
    }
  }
  // Replaces the width set by the base type: `int<128>` is still an Int, with bits 128 instead of
  // 32.
  type.bits = static_cast<int32_t>(bits);
  type.policy = policy;
}

// { "[" length "]" }: fixed-array dimensions, outermost first.
Type Parser::parseArrayDims(Type type) {
  struct Dimension {
    int32_t length;
    std::string name;
  };
  std::vector<Dimension> dims;
  while (match(TK::LBracket)) {
    if (isIdentifier()) {
      const Token& name = current();
      if (!isTypeParamName(name.text)) {
        error(name, "tamanho de array deve ser literal inteiro ou parâmetro de valor ('" +
                        name.text + "' não é parâmetro de tipo)");
      }
      // A length given by a parameter is stored as -1 plus its name; a literal one is stored as
      // its value with an empty name.
      dims.push_back({-1, name.text});
      pos++;
    } else {
      const Token literal = expect(TK::IntLiteral, "tamanho do array");
      const int32_t length = static_cast<int32_t>(literal.intValue);
      if (length < 1) error(literal, "tamanho do array deve ser positivo");
      dims.push_back({length, ""});
    }
    expect(TK::RBracket, "']' para fechar array");
  }
  // Wrapping runs from the last dimension to the first so that the first ends up outermost:
  // `int[2][3]` first becomes an array of 3 ints, then an array of 2 of those. Without dimensions
  // the type is returned unchanged.
  for (size_t i = dims.size(); i-- > 0;) {
    Type array(TypeKind::Array, 64);
    array.elem = makeSharedType(std::move(type));
    array.count = dims[i].length;
    array.countName = dims[i].name;
    type = std::move(array);
  }
  return type;
}

// type_params = "<" type_param { "," type_param } ">"
std::vector<TypeParam> Parser::parseTypeParams() {
  expect(TK::Less, "'<' para parâmetros de tipo");
  std::vector<TypeParam> params;
  params.push_back(parseTypeParam());
  while (match(TK::Comma)) params.push_back(parseTypeParam());
  // The '>>' case arises when a '>' follows the list directly, and only its first half is consumed
  // here.
  if (check(TK::Greater)) {
    pos++;
  } else if (check(TK::ShiftRight)) {
    splitShiftRight();
  } else {
    error(current(), "'>' esperado para fechar parâmetros de tipo");
  }
  return params;
}

// type_param = [ "const" ] [ numeric_kw ] [ "out" | "in" ] name [ "where" ":" constraint { "," constraint } ]
TypeParam Parser::parseTypeParam() {
  TypeParam param;
  // `const` is optional and leaves no trace. The numeric keyword is what makes a value parameter,
  // so `const int N` and `int N` are the same.
  match(TK::KwConst);
  if (isNumericTypeKeyword(current().kind)) {
    param.isValue = true;
    pos++;
  }
  // Variance is stored as 1 for `out` and 2 for `in`; at most one of them is read.
  if (match(TK::KwOut)) {
    param.variance = 1;
  } else if (match(TK::KwIn)) {
    param.variance = 2;
  }
  param.name = expectIdentifier("nome do parâmetro de tipo").text;
  // Commas after an inline `where` belong to its constraints: in `<T where: class, U>`, U is read
  // as a second constraint on T, not as another parameter. Such a parameter therefore has to come
  // last.
  if (match(TK::KwWhere)) {
    expect(TK::Colon, "':' após o parâmetro em 'where'");
    addConstraint(param, parseConstraint());
    while (match(TK::Comma)) addConstraint(param, parseConstraint());
  }
  return param;
}

// constraint = "class" | "struct" | "new" "(" ")" | "supports" operator | type
Parser::Constraint Parser::parseConstraint() {
  DepthGuard guard(*this);
  // Keyword constraints are carried by their text alone and paired with a default Type.
  if (check(TK::KwClass) || check(TK::KwStruct)) {
    std::string text = current().text;
    pos++;
    return {text, Type()};
  }
  if (match(TK::KwNew)) {
    expect(TK::LParen, "'(' após 'new' em constraint");
    expect(TK::RParen, "')' em constraint 'new()'");
    return {"new()", Type()};
  }
  // Recognised by text on a plain identifier token, so a type with this name cannot itself serve
  // as a constraint.
  if (check(TK::Identifier) && current().text == "supports") {
    pos++;
    const auto& table = constraintOperators();
    auto it = table.find(current().kind);
    if (it == table.end()) {
      error(current(),
            "operador esperado após 'supports' em constraint (+, -, *, /, %, ==, !=, <, >, <=, >=)");
    }
    pos++;
    return {"supports " + it->second, Type()};
  }
  // A name, an interface or class over type arguments of any type (IMerge<T>, IBox<int>),
  // or any other type; the analysis tells which.
  const Mark start = mark();
  const int32_t kind = current().kind;
  const bool primitive = kind >= TK::FirstPrimitiveType && kind <= TK::LastPrimitiveType;
  // These forms go through parseType, suffixes included; class, interface and type parameter names
  // are read by hand below, where a following '[' or '?' is not consumed.
  if (primitive || kind == TK::LParen || isBuiltinGenericName()) {
    Type type = parseType();
    return {textSince(start), std::move(type)};
  }
  std::string name = expectIdentifier("constraint").text;
  while (match(TK::Dot)) name += "." + expectIdentifier("nome").text;
  Type type(name.find('.') == std::string::npos && isTypeParamName(name) ? TypeKind::TypeParam : TypeKind::Class, 64);
  type.name = std::move(name);
  // Arguments here are types only, unlike parseClassTypeArgs, which also takes integers.
  if (match(TK::Less)) {
    type.args.push_back(parseType());
    while (match(TK::Comma)) type.args.push_back(parseType());
    if (check(TK::Greater)) {
      pos++;
    } else if (check(TK::ShiftRight)) {
      splitShiftRight();
    } else {
      expect(TK::Greater, "'>' para fechar argumentos de tipo da constraint");
    }
  }
  return {textSince(start), std::move(type)};
}

// list<...>, map<...>, func<...>, Option<...> or Result<...> at the cursor.
bool Parser::isBuiltinGenericName() const {
  // The names must match those parseNamedType treats specially, or a constraint would read a
  // built-in generic as a class.
  if (!isIdentifier() || peek(1).kind != TK::Less) return false;
  const std::string_view word = current().text;
  return word == "list" || word == "map" || word == "func" || word == "Option" || word == "option" ||
         word == "Result" || word == "result";
}

// The two vectors run in parallel: entry i of constraints is the text for entry i of
// constraintTypes. Always append through this method to keep them aligned.
void Parser::addConstraint(TypeParam& param, Constraint constraint) {
  param.constraints.push_back(std::move(constraint.text));
  param.constraintTypes.push_back(std::move(constraint.type));
}

std::string Parser::textSince(const Mark& from) const {
  std::string text;
  // Token texts are joined without the source's spacing, with one space after each comma, so `map
  // < int,T >` becomes `map<int, T>`. After a split the cursor still stands on the '>>', which
  // this loop leaves out; that is why its first half is added separately below.
  for (size_t i = from.pos; i < pos && i < tokens.size(); ++i) {
    text += tokens[i].text;
    if (tokens[i].kind == TK::Comma) text += " ";
  }
  // The first half of a '>>' split on the way.
  if (splitAt == pos && from.splitAt != splitAt) text += ">";
  return text;
}

// where_clause = name ":" constraint { "," constraint }
void Parser::parseWhereClause(std::vector<TypeParam>& params) {
  const Token name = expectIdentifier("nome do parâmetro de tipo");
  expect(TK::Colon, "':' após o parâmetro em 'where'");
  // Constraints are collected before the parameter is looked up, so an unknown name is reported
  // only after the whole list has parsed.
  std::vector<Constraint> constraints;
  constraints.push_back(parseConstraint());
  while (match(TK::Comma)) constraints.push_back(parseConstraint());
  for (TypeParam& param : params) {
    if (param.name == name.text) {
      // Added after any inline constraints the parameter already has, in source order.
      for (Constraint& c : constraints) addConstraint(param, std::move(c));
      return;
    }
  }
  error(previous(), "parâmetro de tipo '" + name.text + "' não declarado");
}

}  // namespace kvor
