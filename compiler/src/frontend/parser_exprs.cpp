// Parser: expressions (the precedence ladder, postfix and primary forms), argument lists,
// generic calls, `new`, base-method calls, casts, lambdas and `match`.
#include <optional>
#include <string>
#include <utility>

#include "foundation/scoped_restore.h"
#include "frontend/parser.h"

namespace kvor {

namespace TK = TokenKind;

namespace {

ExprPtr makeBinary(int32_t op, ExprPtr lhs, ExprPtr rhs) {
  auto node = makeAt<BinaryExpr>(lhs->line);
  node->op = op;
  node->lhs = std::move(lhs);
  node->rhs = std::move(rhs);
  return node;
}

// Primitive keywords that may type a lambda parameter (not `ptr`).
bool isLambdaTypeKeyword(int32_t kind) {
  switch (kind) {
    case TK::KwInt: case TK::KwFloat: case TK::KwDouble: case TK::KwBool: case TK::KwChar:
    case TK::KwString: case TK::KwU8: case TK::KwU16: case TK::KwU32: case TK::KwU64:
    case TK::KwVoid:
      return true;
    default:
      return false;
  }
}

bool opensBracket(int32_t kind) {
  return kind == TK::LParen || kind == TK::LBracket || kind == TK::QuestionBracket || kind == TK::LBrace;
}

bool closesBracket(int32_t kind) { return kind == TK::RParen || kind == TK::RBracket || kind == TK::RBrace; }

// A token that can start the middle operand of a conditional.
bool startsConditionalBranch(int32_t kind) {
  return Parser::startsOperand(kind) || kind == TK::KwAwait || kind == TK::KwBase || kind == TK::KwPool ||
         kind == TK::PlusPlus || kind == TK::MinusMinus;
}

// A token that can also go on with the operand a postfix '?' ends: `x? - 1`, `f()?(2)`.
bool continuesOperand(int32_t kind) {
  return kind == TK::Minus || kind == TK::LParen || kind == TK::PlusPlus || kind == TK::MinusMinus;
}

}  // namespace

// expr = assignment
ExprPtr Parser::parseExpression() {
  DepthGuard guard(*this);
  return parseAssignment();
}

// assignment = ternary [ ( "=" | "+=" | "-=" | "*=" | "/=" | "%=" ) assignment ]
ExprPtr Parser::parseAssignment() {
  const size_t first = pos;
  ExprPtr target = parseTernary();
  int32_t op;
  switch (current().kind) {
    case TK::Assign: op = AssignOp::Assign; break;
    case TK::PlusAssign: op = AssignOp::AddAssign; break;
    case TK::MinusAssign: op = AssignOp::SubAssign; break;
    case TK::StarAssign: op = AssignOp::MulAssign; break;
    case TK::SlashAssign: op = AssignOp::DivAssign; break;
    case TK::PercentAssign: op = AssignOp::ModAssign; break;
    default: return target;
  }
  pos++;
  auto node = makeAt<AssignExpr>(target->line);
  node->op = op;
  node->target = std::move(target);
  DepthGuard guard(*this);  // a chain a = b = c = ... nests one level per link
  node->value = parseAssignment();
  placeSpan(*node, first);
  return node;
}

// ternary = coalesce [ "?" expr ":" ternary ]
ExprPtr Parser::parseTernary() {
  const size_t first = pos;
  ExprPtr cond = parseCoalesce();
  if (!check(TK::Question)) return cond;
  const size_t question = pos;
  pos++;
  auto node = makeAt<TernaryExpr>(cond->line);
  node->cond = std::move(cond);
  {
    // Until its middle part ends, this conditional claims a ':' at its level.
    ScopedPush<std::vector<size_t>> claim(openConditionals, question);
    node->thenExpr = parseExpression();
  }
  expect(TK::Colon, "':' no operador ternário");
  DepthGuard guard(*this);
  node->elseExpr = parseTernary();
  placeSpan(*node, first);
  return node;
}

// coalesce = logical_or [ "??" coalesce ]
ExprPtr Parser::parseCoalesce() {
  const size_t first = pos;
  ExprPtr lhs = parseLogicalOr();
  if (!check(TK::QuestionQuestion)) return lhs;
  pos++;
  auto node = makeAt<CoalesceExpr>(lhs->line);
  node->lhs = std::move(lhs);
  DepthGuard guard(*this);
  node->rhs = parseCoalesce();
  placeSpan(*node, first);
  return node;
}

// The ten left-associative binary levels, loosest first; each level's operands are
// expressions of the next level, the last level's are unary expressions:
//    1 logical_or     = logical_and { "||" logical_and }
//    2 logical_and    = bit_or { "&&" bit_or }
//    3 bit_or         = bit_xor { "|" bit_xor }
//    4 bit_xor        = bit_and { "^" bit_and }
//    5 bit_and        = equality { "&" equality }
//    6 equality       = relational { ( "==" | "!=" ) relational }
//    7 relational     = shift { ( "<" | ">" | "<=" | ">=" ) shift }
//    8 shift          = additive { ( "<<" | ">>" ) additive }
//    9 additive       = multiplicative { ( "+" | "-" ) multiplicative }
//   10 multiplicative = unary { ( "*" | "/" | "%" ) unary }
// One loop climbs them (parseBinary) instead of one call per level per operand: an
// operand costs a single table look-up, and the trees are those of the ladder.
ExprPtr Parser::parseLogicalOr() { return parseBinary(kLogicalOrLevel); }

// The level and operator of a binary operator token; level 0 for any other token.
Parser::BinaryLevel Parser::binaryLevel(int32_t kind) {
  switch (kind) {
    case TK::OrOr: return {1, BinaryOp::LogicalOr};
    case TK::AndAnd: return {2, BinaryOp::LogicalAnd};
    case TK::Pipe: return {3, BinaryOp::BitOr};
    case TK::Caret: return {4, BinaryOp::BitXor};
    case TK::Amp: return {5, BinaryOp::BitAnd};
    case TK::EqualEqual: return {6, BinaryOp::Eq};
    case TK::NotEqual: return {6, BinaryOp::Ne};
    case TK::Less: return {7, BinaryOp::Lt};
    case TK::Greater: return {7, BinaryOp::Gt};
    case TK::LessEqual: return {7, BinaryOp::Le};
    case TK::GreaterEqual: return {7, BinaryOp::Ge};
    case TK::ShiftLeft: return {8, BinaryOp::Shl};
    case TK::ShiftRight: return {8, BinaryOp::Shr};
    case TK::Plus: return {9, BinaryOp::Add};
    case TK::Minus: return {9, BinaryOp::Sub};
    case TK::Star: return {10, BinaryOp::Mul};
    case TK::Slash: return {10, BinaryOp::Div};
    case TK::Percent: return {10, BinaryOp::Mod};
    default: return {0, 0};
  }
}

// An expression whose operators all bind at `minLevel` or tighter: a unary expression,
// then each operator of a level at least `minLevel` with its right operand, made of
// operators of tighter levels only (so every level associates to the left).
ExprPtr Parser::parseBinary(int32_t minLevel) {
  const size_t first = pos;
  ExprPtr lhs = parseUnary();
  for (;;) {
    const BinaryLevel next = binaryLevel(current().kind);
    if (next.level < minLevel) return lhs;  // level 0 never binds: minLevel is at least 1
    pos++;
    lhs = makeBinary(next.op, std::move(lhs), parseBinary(next.level + 1));
    placeSpan(*lhs, first);
  }
}

// unary = ( "await" | "-" | "!" | "~" | "++" | "--" ) unary | postfix
ExprPtr Parser::parseUnary() {
  const size_t first = pos;
  const Token& token = current();
  int32_t op;
  switch (token.kind) {
    case TK::KwAwait: {
      auto node = makeAt<AwaitExpr>(token.line);
      pos++;
      DepthGuard guard(*this);
      node->operand = parseUnary();
      placeSpan(*node, first);
      return node;
    }
    case TK::Minus: op = UnaryOp::Negate; break;
    case TK::Bang: op = UnaryOp::Not; break;
    case TK::Tilde: op = UnaryOp::BitNot; break;
    case TK::PlusPlus: op = UnaryOp::PreIncrement; break;
    case TK::MinusMinus: op = UnaryOp::PreDecrement; break;
    default: return parsePostfix();
  }
  auto node = makeAt<UnaryExpr>(token.line);
  node->op = op;
  pos++;
  DepthGuard guard(*this);  // a run of prefix operators nests one level per operator
  node->operand = parseUnary();
  placeSpan(*node, first);
  return node;
}

// Builds the call at '(' for `callee`: a construction with named arguments when the
// callee is a plain name and the first argument is `name:`, else an ordinary call.
ExprPtr Parser::finishCall(ExprPtr callee, std::vector<Type> typeArgs) {
  const int32_t line = callee->line;
  if (callee->kind == ExprKind::Ident && isIdentifierAt(pos + 1) && peek(2).kind == TK::Colon) {
    auto node = makeAt<NewExpr>(line);
    node->className = static_cast<IdentExpr*>(callee.get())->name;
    node->typeArgs = std::move(typeArgs);
    pos++;
    node->args = parseArguments(&node->argNames);
    return node;
  }
  auto node = makeAt<CallExpr>(line);
  node->callee = std::move(callee);
  node->typeArgs = std::move(typeArgs);
  pos++;
  node->args = parseArguments(nullptr);
  return node;
}

// postfix = primary { call | "[" expr "]" | "." name | "?." name | "?[" expr "]" | "?"
//                     | "++" | "--" | "<" types ">" call }   (after a name or a member)
ExprPtr Parser::parsePostfix() {
  const size_t first = pos;
  ExprPtr expr = parsePrimary();
  for (;;) {
    placeSpan(*expr, first);  // the primary, then each postfix form as it closes
    const Token& token = current();
    switch (token.kind) {
      case TK::LParen:
        expr = finishCall(std::move(expr), {});
        continue;
      case TK::LBracket: {
        auto node = makeAt<IndexExpr>(expr->line);
        pos++;
        node->object = std::move(expr);
        node->index = parseExpression();
        expect(TK::RBracket, "']' após índice");
        expr = std::move(node);
        continue;
      }
      case TK::Dot: {
        auto node = makeAt<MemberExpr>(expr->line);
        pos++;
        node->object = std::move(expr);
        node->member = expectName("nome do membro");
        expr = std::move(node);
        continue;
      }
      case TK::QuestionDot: {
        auto node = makeAt<OptMemberExpr>(expr->line);
        pos++;
        node->object = std::move(expr);
        node->member = expectName("nome do membro após '?.'");
        expr = std::move(node);
        continue;
      }
      case TK::QuestionBracket: {
        auto node = makeAt<OptIndexExpr>(expr->line);
        pos++;
        node->object = std::move(expr);
        node->index = parseExpression();
        expect(TK::RBracket, "']' esperado após índice em '?['");
        expr = std::move(node);
        continue;
      }
      case TK::Question: {
        if (questionOpensConditional()) return expr;
        pos++;
        auto node = makeAt<TryExpr>(current().line);
        node->operand = std::move(expr);
        expr = std::move(node);
        continue;
      }
      case TK::PlusPlus:
      case TK::MinusMinus: {
        auto node = makeAt<UnaryExpr>(token.line);
        node->op = token.kind == TK::PlusPlus ? UnaryOp::PostIncrement : UnaryOp::PostDecrement;
        pos++;
        node->operand = std::move(expr);
        expr = std::move(node);
        continue;
      }
      case TK::Less: {
        if (expr->kind != ExprKind::Ident && expr->kind != ExprKind::Member) return expr;
        // A method with explicit type arguments (obj.m<int>(x)) is told from a
        // comparison by a stricter scan: only type tokens may stand inside the angles.
        const size_t close = expr->kind == ExprKind::Ident ? findAngleClose(pos + 1)
                                                           : typeArgumentListEnd(pos, true);
        if (close == SIZE_MAX || close + 1 >= tokens.size() || tokens[close + 1].kind != TK::LParen) {
          return expr;  // a comparison
        }
        // The scan only looked at angles: when the tokens inside are not types closed by
        // '>' and followed by '(' (i < n && (w >> (i)) == 1), '<' is a comparison. A
        // token that cannot start an operand (f<int x>(1)) leaves only the generic reading.
        std::optional<std::vector<Type>> typeArgs = parseCallTypeArguments(startsOperand(peek(1).kind));
        if (!typeArgs) return expr;
        expr = finishCall(std::move(expr), std::move(*typeArgs));
        continue;
      }
      default:
        return expr;
    }
  }
}

// A '?' after a complete operand propagates an error (`x?`) unless a conditional starts
// there. A token that only starts an operand (`c ? a : b`) makes it a conditional, one
// that starts none (`x?;`, `x? + 1`) a propagation. A token that may do either (`-`, `(`,
// `++`, `--`) makes it a conditional only when a ':' is left for it: the ':'s at the same
// bracket level before the expression ends (';', ',' or a closing bracket), each paired
// with the nearest '?' before it that may open a conditional, as nested conditionals
// pair, and then one taken by each enclosing conditional still waiting at this level.
// So `c ? -1 : 2` is a conditional, while `x? - 1`, `(x? - 1)`, `c ? x? - 1 : 0` and
// `x? - y ? a : b` subtract. One forward scan per such '?', to the end of its expression.
bool Parser::questionOpensConditional() {
  const int32_t next = peek(1).kind;
  if (!startsConditionalBranch(next)) return false;
  if (!continuesOperand(next)) return true;
  const std::vector<int32_t>& nesting = bracketNesting();
  const int32_t level = nesting[pos];
  size_t spare = 0;     // ':'s no later '?' takes
  size_t unpaired = 0;  // later '?'s that may open a conditional, waiting for a ':'
  int32_t inner = 0;
  for (size_t i = pos + 1; i < tokens.size(); ++i) {
    const int32_t kind = tokens[i].kind;
    if (opensBracket(kind)) {
      inner++;
    } else if (closesBracket(kind)) {
      if (inner == 0) break;
      inner--;
    } else if (inner > 0) {
      continue;
    } else if (kind == TK::Semicolon || kind == TK::Comma || kind == TK::EndOfInput) {
      break;
    } else if (kind == TK::Colon) {
      if (unpaired > 0) {
        unpaired--;
      } else {
        spare++;
      }
    } else if (kind == TK::Question && i + 1 < tokens.size() && startsConditionalBranch(tokens[i + 1].kind)) {
      unpaired++;
    }
  }
  for (auto it = openConditionals.rbegin(); it != openConditionals.rend() && nesting[*it] == level && spare > 0; ++it) {
    spare--;
  }
  return spare > 0;
}

// How many brackets are open before each token.
const std::vector<int32_t>& Parser::bracketNesting() {
  if (nestingOfTokens.size() == tokens.size()) return nestingOfTokens;
  nestingOfTokens.assign(tokens.size(), 0);
  int32_t level = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    nestingOfTokens[i] = level;
    if (opensBracket(tokens[i].kind)) {
      level++;
    } else if (closesBracket(tokens[i].kind) && level > 0) {
      level--;
    }
  }
  return nestingOfTokens;
}

// call_type_args = "<" type { "," type } ">" followed by "(". Read from the '<'. When
// `tentative`, tokens of another shape leave the cursor at the '<' and give no result;
// otherwise they are a syntax error.
std::optional<std::vector<Type>> Parser::parseCallTypeArguments(bool tentative) {
  const Mark saved = mark();
  auto fail = [&](const char* message) -> std::optional<std::vector<Type>> {
    if (!tentative) error(current(), message);
    rewind(saved);
    return std::nullopt;
  };
  pos++;
  std::vector<Type> typeArgs;
  do {
    std::optional<Type> type = tentative ? tryParseType() : std::optional<Type>(parseType());
    if (!type) return fail("");
    typeArgs.push_back(std::move(*type));
  } while (match(TK::Comma));
  if (check(TK::Greater)) {
    pos++;
  } else if (check(TK::ShiftRight)) {
    splitShiftRight();
  } else {
    return fail("'>' esperado para fechar 'F<'");
  }
  if (!check(TK::LParen)) return fail("'(' esperado após argumentos de tipo");
  return typeArgs;
}

// primary = identifier | literal | "true" | "false" | "null" | "this" | base_call | "base"
//         | new_expr | "spawn" [ "task" ] block | match_expr | ("Some"|"Ok"|"Err") [ "(" [expr] ")" ]
//         | "None" | "(" ... ")" | "{" [ expr { "," expr } [ "," ] ] "}"
ExprPtr Parser::parsePrimary() {
  const Token& token = current();
  const int32_t line = token.line;
  switch (token.kind) {
    case TK::Identifier:
    case TK::KwPool: {
      auto node = makeAt<IdentExpr>(line);
      node->name = token.text;
      pos++;
      return node;
    }
    case TK::IntLiteral: {
      auto node = makeAt<IntLitExpr>(line);
      node->value = token.intValue;
      pos++;
      return node;
    }
    case TK::FloatLiteral: {
      auto node = makeAt<FloatLitExpr>(line);
      node->value = token.floatValue;
      pos++;
      return node;
    }
    case TK::StringLiteral: {
      auto node = makeAt<StringLitExpr>(line);
      node->value = token.text;
      pos++;
      return node;
    }
    case TK::CharLiteral: {
      auto node = makeAt<CharLitExpr>(line);
      node->value = static_cast<int32_t>(token.intValue);
      pos++;
      return node;
    }
    case TK::KwTrue:
    case TK::KwFalse: {
      auto node = makeAt<BoolLitExpr>(line);
      node->value = token.kind == TK::KwTrue;
      pos++;
      return node;
    }
    case TK::KwNull:
      pos++;
      return makeAt<NullLitExpr>(line);
    case TK::KwThis:
      pos++;
      return makeAt<ThisExpr>(line);
    case TK::KwBase: {
      if (peek(1).kind == TK::Dot) return parseBaseCall();
      auto node = makeAt<IdentExpr>(line);
      node->name = "base";
      pos++;
      return node;
    }
    case TK::KwNew:
      return parseNew();
    case TK::KwSpawn: {
      auto node = makeAt<SpawnExpr>(line);
      pos++;
      match(TK::KwTask);
      node->body = parseBlock();
      return node;
    }
    case TK::KwMatch:
      return parseMatch();
    case TK::KwSome:
    case TK::KwOk:
    case TK::KwErr: {
      auto node = makeAt<OptCtorExpr>(line);
      node->ctorName = token.text;
      pos++;
      if (match(TK::LParen)) {
        if (!match(TK::RParen)) {
          node->value = parseExpression();
          expect(TK::RParen, "')'");
        }
      }
      return node;
    }
    case TK::KwNone: {
      auto node = makeAt<OptCtorExpr>(line);
      node->ctorName = "None";
      pos++;
      return node;
    }
    case TK::LParen:
      return parseParenthesized();
    case TK::LBrace: {
      auto node = makeAt<ArrayLitExpr>(line);
      pos++;
      while (!check(TK::RBrace)) {
        node->elements.push_back(parseExpression());
        if (!match(TK::Comma)) break;
      }
      expect(TK::RBrace, "'}' para fechar literal de array");
      return node;
    }
    default:
      refuseMissingCompoundOperator(token);
      error(token, "expressão esperada");
  }
}

// `x |= y` reads as `x |` followed by `= y`: the language has `+= -= *= /= %=` only, and
// the message names the operator written and the form that does its work.
void Parser::refuseMissingCompoundOperator(const Token& token) {
  if (token.kind != TK::Assign || pos == 0) return;
  const Token& before = tokens[pos - 1];
  const bool bitwise = before.kind == TK::Pipe || before.kind == TK::Amp || before.kind == TK::Caret ||
                       before.kind == TK::ShiftLeft || before.kind == TK::ShiftRight;
  if (!bitwise || before.line != token.line || before.column + static_cast<int32_t>(before.text.size()) != token.column) {
    return;
  }
  const std::string op(before.text);
  error(token, "o operador '" + op + "=' não existe (só '+=', '-=', '*=', '/=' e '%='); escreva 'x = x " + op + " y'");
}

// new_expr = "new" type_name ( "[" ( int | name ) "]" | [ "<" type { "," type } ">" ] "(" args ")" )
ExprPtr Parser::parseNew() {
  auto node = makeAt<NewExpr>(current().line);
  pos++;
  switch (current().kind) {
    case TK::KwChannel:
      node->className = "channel";
      pos++;
      break;
    case TK::KwBool: case TK::KwChar: case TK::KwString: case TK::KwVoid: case TK::KwInt:
    case TK::KwFloat: case TK::KwDouble: case TK::KwU8: case TK::KwU16: case TK::KwU32:
    case TK::KwU64:
      node->className = current().text;
      pos++;
      break;
    default:
      node->className = expectIdentifier("nome da classe").text;
      while (match(TK::Dot)) node->className += "." + expectIdentifier("nome da classe").text;
      break;
  }
  if (match(TK::LBracket)) {
    node->isArray = true;
    if (check(TK::IntLiteral)) {
      node->arraySize = current().intValue;
      pos++;
    } else if (isIdentifier()) {
      auto size = newIdentExpr();
      size->name = current().text;
      size->line = current().line;
      node->arraySizeExpr = std::move(size);
      pos++;
    } else {
      error(current(), "tamanho do array esperado (ex.: new int[1000])");
    }
    expect(TK::RBracket, "']'");
    return node;
  }
  if (match(TK::Less)) {
    node->typeArgs.push_back(parseType());
    while (match(TK::Comma)) node->typeArgs.push_back(parseType());
    if (check(TK::Greater)) {
      pos++;
    } else if (check(TK::ShiftRight)) {
      splitShiftRight();
    } else {
      error(current(), "'>' esperado para fechar 'new Nome<'");
    }
  }
  expect(TK::LParen, "'('");
  node->args = parseArguments(&node->argNames);
  return node;
}

// base_call = "base" "." name "(" [ expr { "," expr } ] ")"
ExprPtr Parser::parseBaseCall() {
  const int32_t line = current().line;
  pos++;  // base
  expect(TK::Dot, "'.' após 'base'");
  auto member = makeAt<MemberExpr>(line);
  member->member = expectIdentifier("nome do método da base").text;
  member->isBase = true;
  auto call = makeAt<CallExpr>(line);
  call->callee = std::move(member);
  expect(TK::LParen, "'(' após o método da base");
  if (!check(TK::RParen)) {
    call->args.push_back(parseExpression());
    while (match(TK::Comma)) call->args.push_back(parseExpression());
  }
  expect(TK::RParen, "')' para fechar os argumentos");
  return call;
}

// Called just after '(': whether a plain or qualified name, ')' and the start of an
// operand follow, as in (Dog) b. No expression puts an operand right after a closing
// parenthesis, so this is a cast to the named class or interface; an operator or '('
// after the ')' ((x) - y, (f)(3)) keeps the parenthesised expression.
bool Parser::namedCastAhead() const {
  size_t i = pos;
  if (!isIdentifierAt(i)) return false;
  i++;
  while (i + 1 < tokens.size() && tokens[i].kind == TK::Dot && isIdentifierAt(i + 1)) i += 2;
  if (i + 1 >= tokens.size() || tokens[i].kind != TK::RParen) return false;
  switch (tokens[i + 1].kind) {
    case TK::IntLiteral: case TK::FloatLiteral: case TK::StringLiteral: case TK::CharLiteral:
    case TK::KwNew: case TK::KwThis: case TK::KwNull: case TK::KwTrue: case TK::KwFalse:
      return true;
    default:
      return isIdentifierAt(i + 1) || tokens[i + 1].kind == TK::KwBase;
  }
}

// paren = lambda | "(" type ")" unary | "(" expr ")"
// A cast needs a whole type closed by ')'; anything short of that (a comparison such as
// (a < b), (a < 10 ? x : y)) is read again from just after '(' as an expression.
ExprPtr Parser::parseParenthesized() {
  const Token open = current();
  if (auto lambda = parseLambda(open)) return lambda;
  pos++;
  if (looksLikeDeclaration() || namedCastAhead()) {
    const Mark saved = mark();
    std::optional<Type> type = tryParseType();
    if (type && match(TK::RParen)) {
      auto cast = makeAt<CastExpr>(open.line);
      cast->targetType = std::move(*type);
      DepthGuard guard(*this);  // a run of casts nests one level per cast
      cast->operand = parseUnary();
      return cast;
    }
    rewind(saved);
  }
  ExprPtr inner = parseExpression();
  expect(TK::RParen, "')'");
  return inner;
}

// args = [ arg { "," arg } [ "," ] ] ")"      arg = [ name ":" ] { "ref" | "out" | "in" } expr
std::vector<ExprPtr> Parser::parseArguments(std::vector<std::string>* names) {
  std::vector<ExprPtr> args;
  while (!check(TK::RParen)) {
    if (names) {
      if (isIdentifier() && peek(1).kind == TK::Colon) {
        names->push_back(current().text);
        pos += 2;
      } else {
        names->push_back("");
      }
    }
    while (check(TK::KwRef) || check(TK::KwOut) || check(TK::KwIn)) pos++;
    args.push_back(parseExpression());
    if (!match(TK::Comma)) break;
  }
  expect(TK::RParen, "')'");
  return args;
}

// Whether the tokens at '(' form a lambda head: "(" [ param { "," param } ] ")" "=>".
// A parameter is a name, or a type and a name; the type has the shape of a declaration's:
// a primitive keyword (not `ptr`) or a possibly qualified name, an optional angle list and
// any '[]', '[N]' and '?' suffixes. A reserved word in a parameter's name position still
// makes one, so that the parameter is reported as misnamed.
bool Parser::lambdaAhead() const {
  const size_t n = tokens.size();
  size_t i = pos + 1;
  auto kindAt = [&](size_t k) { return k < n ? tokens[k].kind : TK::EndOfInput; };
  auto nameAt = [&](size_t k) { return kindAt(k) == TK::Identifier || isReservedWordAt(k); };
  // The index after the type that starts at `k`, or SIZE_MAX.
  auto typeEnd = [&](size_t k) -> size_t {
    if (isLambdaTypeKeyword(kindAt(k))) {
      k++;
    } else if (kindAt(k) == TK::Identifier) {
      k++;
      while (kindAt(k) == TK::Dot && kindAt(k + 1) == TK::Identifier) k += 2;
    } else {
      return SIZE_MAX;
    }
    if (kindAt(k) == TK::Less) {
      const size_t close = findAngleClose(k + 1);
      if (close == SIZE_MAX) return SIZE_MAX;
      k = close + 1;
    }
    for (;;) {
      if (kindAt(k) == TK::Question) {
        k++;
      } else if (kindAt(k) == TK::LBracket && kindAt(k + 1) == TK::RBracket) {
        k += 2;
      } else if (kindAt(k) == TK::LBracket && kindAt(k + 1) == TK::IntLiteral && kindAt(k + 2) == TK::RBracket) {
        k += 3;
      } else {
        return k;
      }
    }
  };
  if (kindAt(i) == TK::RParen) return kindAt(i + 1) == TK::FatArrow;
  for (;;) {
    if (nameAt(i) && (kindAt(i + 1) == TK::Comma || kindAt(i + 1) == TK::RParen)) {
      i += 1;
    } else {
      const size_t end = typeEnd(i);
      if (end == SIZE_MAX || !nameAt(end)) return false;
      i = end + 1;
    }
    if (kindAt(i) == TK::Comma) {
      i++;
      continue;
    }
    return kindAt(i) == TK::RParen && kindAt(i + 1) == TK::FatArrow;
  }
}

// lambda = "(" [ lparam { "," lparam } ] ")" "=>" ( block | expr )
// lparam = [ type ] identifier
std::unique_ptr<LambdaExpr> Parser::parseLambda(const Token& openParen) {
  if (!lambdaAhead()) return nullptr;
  auto lambda = makeAt<LambdaExpr>(openParen.line);
  pos++;  // (
  while (!check(TK::RParen)) {
    LambdaParam param;
    param.line = current().line;
    // The head was checked by lambdaAhead: anything but a lone name starts a type.
    const bool loneName = (isIdentifier() || isReservedWordAt(pos)) &&
                          (peek(1).kind == TK::Comma || peek(1).kind == TK::RParen);
    if (!loneName) {
      param.type = parseType();
      param.hasType = true;
    }
    param.name = expectVariableName("nome do parâmetro da lambda").text;
    lambda->params.push_back(std::move(param));
    if (!match(TK::Comma)) break;
  }
  expect(TK::RParen, "')' após parâmetros da lambda");
  expect(TK::FatArrow, "'=>' após parâmetros da lambda");
  if (check(TK::LBrace)) {
    lambda->body = parseBlock();
  } else {
    ExprPtr value = parseExpression();
    auto body = makeAt<BlockStmt>(value->line);
    auto ret = newReturnStmt();
    ret->line = value->line;
    ret->value = std::move(value);
    body->stmts.push_back(std::move(ret));
    lambda->body = std::move(body);
  }
  return lambda;
}

// The pattern of one arm, with an optional leading '-' and an optional range tail.
std::unique_ptr<Pattern> Parser::parseArmPattern() {
  const bool negated = match(TK::Minus);
  std::unique_ptr<Pattern> pattern = parsePatternAtom(negated);
  if (pattern->kind == PatternKind::Constant && check(TK::DotDot)) {
    pos++;
    const bool negativeHigh = match(TK::Minus);
    if (!check(TK::IntLiteral) && !check(TK::CharLiteral)) {
      error(current(), "'..' exige um literal inteiro");
    }
    const Token literal = current();
    pos++;
    const int64_t high = negativeHigh ? -literal.intValue : literal.intValue;
    pattern->rangeLo = pattern->intValue;
    pattern->rangeHi = high;
    pattern->kind = PatternKind::Range;
    if (high < pattern->rangeLo) error(literal, "faixa invertida no padrão do match");
  }
  return pattern;
}

// match_expr = "match" "(" expr ")" "{" { arm } "}"
// arm = [ name "@" ] pattern [ "when" expr ] ( "=>" ( block | expr [ "," | ";" ] ) | block ) [ "," ]
std::unique_ptr<MatchExpr> Parser::parseMatch() {
  auto node = makeAt<MatchExpr>(current().line);
  expect(TK::KwMatch, "'match'");
  expect(TK::LParen, "'(' após 'match'");
  node->subject = parseExpression();
  expect(TK::RParen, "')' após o sujeito do match");
  expect(TK::LBrace, "'{' para abrir match");
  while (!check(TK::RBrace) && !check(TK::EndOfInput)) {
    MatchArm arm;
    arm.line = current().line;
    arm.column = tokenStartColumn(current());
    if ((isIdentifier() || current().text == "_") && peek(1).kind == TK::At) {
      arm.hasBinding = true;
      arm.bindingName = current().text;
      pos += 2;
    }
    arm.pattern = parseArmPattern();
    if (match(TK::KwWhen)) arm.guard = parseExpression();
    if (match(TK::FatArrow) && !check(TK::LBrace)) {
      arm.result = parseExpression();
    } else {
      arm.body = std::move(parseBlock()->stmts);
    }
    if (arm.column != 0 && previous().line == arm.line) arm.endColumn = tokenEndColumn(previous());
    if (arm.result && !match(TK::Comma)) match(TK::Semicolon);
    node->arms.push_back(std::move(arm));
    match(TK::Comma);
  }
  expect(TK::RBrace, "'}' para fechar match");
  return node;
}

}  // namespace kvor
