// Parser: the patterns of match arms (literals, wildcard, bindings, variants, struct and
// list patterns). Range patterns are completed by the match parser.
#include <string>
#include <utility>

#include "frontend/parser.h"

namespace kvor {

namespace TK = TokenKind;

// pattern_atom = int | char | string | "_" | name | structured_pattern
std::unique_ptr<Pattern> Parser::parsePatternAtom(bool negated) {
  DepthGuard guard(*this);  // sub-patterns nest one level each
  auto pattern = newPattern();
  const Token& token = current();
  switch (token.kind) {
    case TK::IntLiteral:
    case TK::CharLiteral:
      // The sign is applied here because parseArmPattern copies intValue into rangeLo when '..'
      // follows: `-5..3` gives a low end of -5.
      pattern->kind = PatternKind::Constant;
      // Negation wraps like the run-time arithmetic (no signed-overflow UB).
      pattern->intValue = negated ? static_cast<int64_t>(0ULL - static_cast<uint64_t>(token.intValue))
                                  : token.intValue;
      pos++;
      return pattern;
    case TK::StringLiteral:
      if (negated) error(token, "'-' antes de string inválido no padrão do match");
      pattern->kind = PatternKind::StringLit;
      pattern->stringValue = token.text;
      pos++;
      return pattern;
    case TK::LBracket:
      if (negated) error(token, "'-' antes de '[' inválido");
      // The cursor stays on the '[' because parsePattern matches it itself and builds its own
      // node.
      return parsePattern();
    default:
      break;
  }
  if (isIdentifier()) {
    if (token.text == "_") {
      if (negated) error(token, "'-' antes de '_' inválido");
      pattern->kind = PatternKind::Wildcard;
      pos++;
      return pattern;
    }
    // One token of lookahead separates a binding from a reference: `x` binds the value, while
    // `Color.Red` and `Circle(r)` go to parsePattern with the cursor still on the name.
    if (peek(1).kind == TK::Dot || peek(1).kind == TK::LParen) return parsePattern();
    if (negated) error(token, "'-' antes de nome de binding inválido");
    pattern->kind = PatternKind::Binding;
    pattern->bindingName = token.text;
    pos++;
    return pattern;
  }
  // Ok, Err, Some and None arrive here, and so does a token that starts no pattern, which
  // parsePattern reports.
  return parsePattern();
}

// Reads sub-patterns up to and including the closing ')' of a variant pattern.
static void parseVariantArguments(Parser& parser, Pattern& pattern) {
  // Replaces the Constant that parsePattern sets for Ok, Err, Some and None, so the parentheses
  // decide the kind: `None` stays Constant, `None()` is a Variant with no sub-patterns.
  pattern.kind = PatternKind::Variant;
  while (!parser.check(TK::RParen)) {
    pattern.subPatterns.push_back(parser.parsePatternAtom(false));
    if (!parser.match(TK::Comma)) break;
  }
  parser.expect(TK::RParen, "')' para fechar padrão de variante");
}

// structured_pattern = "[" [ elements ] [ ".." name ] "]"
//                    | ("Ok"|"Err"|"Some"|"None") [ "(" patterns ")" ]
//                    | name { "." name } [ "(" ( field ":" pattern { "," ... } | patterns ) ")" ]
std::unique_ptr<Pattern> Parser::parsePattern() {
  auto pattern = newPattern();
  if (match(TK::LBracket)) {
    pattern->kind = PatternKind::List;
    if (!check(TK::RBracket)) {
      bool rest = check(TK::DotDot);
      while (!rest) {
        // Elements are atoms, without the range tail of parseArmPattern, so in `[1 ..xs]` the '..'
        // opens the rest binding and does not make a range.
        pattern->subPatterns.push_back(parsePatternAtom(false));
        if (check(TK::DotDot)) {
          rest = true;
        } else if (match(TK::Comma)) {
          // A trailing comma is allowed: `[a, ]` has one element and no rest.
          if (check(TK::RBracket)) break;
          rest = check(TK::DotDot);
        } else {
          break;
        }
      }
      if (rest) {
        // The rest must come last, since only ']' is accepted after its name. `[..xs]` gets here
        // with no sub-patterns.
        pos++;  // ..
        pattern->hasRest = true;
        pattern->restName = expectIdentifier("nome do binding '..resto'").text;
      }
    }
    expect(TK::RBracket, "']' para fechar padrão de lista");
    return pattern;
  }
  const int32_t kind = current().kind;
  if (kind == TK::KwOk || kind == TK::KwErr || kind == TK::KwSome || kind == TK::KwNone) {
    pattern->kind = PatternKind::Constant;
    pattern->name = current().text;
    pos++;
    if (match(TK::LParen)) parseVariantArguments(*this, *pattern);
    return pattern;
  }
  if (!isIdentifier()) {
    error(current(), "padrão de match inválido (literal, '_', binding, variante, struct ou lista)");
  }
  pattern->name = current().text;
  pos++;
  while (match(TK::Dot)) pattern->name += "." + expectIdentifier("nome").text;
  // Only the first field is looked at: `Point(x: p)` is a Struct, `Point(p)` and `Point()` are
  // Variants. Once chosen, every entry needs its `name:`, and fieldNames and subPatterns grow in
  // step, so equal indexes belong together.
  if (check(TK::LParen) && isIdentifierAt(pos + 1) && peek(2).kind == TK::Colon) {
    pattern->kind = PatternKind::Struct;
    pos++;
    while (!check(TK::RParen)) {
      pattern->fieldNames.push_back(expectIdentifier("nome do campo do struct").text);
      expect(TK::Colon, "':' após nome do campo");
      pattern->subPatterns.push_back(parsePatternAtom(false));
      if (!match(TK::Comma)) break;
    }
    expect(TK::RParen, "')' para fechar padrão de struct");
    return pattern;
  }
  if (match(TK::LParen)) {
    parseVariantArguments(*this, *pattern);
    return pattern;
  }
  // From parsePatternAtom only a dotted name ends here, as a lone one has already become a binding
  // or wildcard.
  pattern->kind = PatternKind::Constant;
  return pattern;
}

}  // namespace kvor
