// Parser core: token cursor, look-ahead predicates, syntax errors, attributes, and the
// import / using / use declarations.
#include <cstdint>
#include <string>
#include <utility>

#include "foundation/messages.h"
#include "frontend/compile_error.h"
#include "frontend/lexer.h"
#include "frontend/parser.h"

namespace kvor {

namespace TK = TokenKind;

// Takes over the token list and makes sure it ends in EndOfInput. From here on `tokens` is not
// empty and tokens.back() is that token, which peek and match rely on for their bounds.
Parser::Parser(TokenList tokensIn, std::string filenameIn)
    : tokens(std::move(tokensIn)), filename(std::move(filenameIn)) {
  // The cursor invariants need a final end-of-input token.
  if (tokens.empty() || tokens.back().kind != TK::EndOfInput) {
    Token end;
    end.kind = TK::EndOfInput;
    // The added token borrows the position of the last real one, so an error at the end of input
    // still points into the source. With no tokens at all it reports 1:1.
    if (!tokens.empty()) {
      end.line = tokens.back().line;
      end.column = tokens.back().column;
    } else {
      end.line = 1;
      end.column = 1;
    }
    tokens.push_back(end);
  }
}

Parser::DepthGuard::DepthGuard(Parser& parser) : parser_(parser) {
  // Counts one more nesting level for as long as the guard lives.
  parser_.depth++;
  if (parser_.depth > kMaxDepth) {
    // The count is undone by hand because error throws, and C++ does not run the destructor of an
    // object whose constructor threw. Without this the level would stay counted.
    parser_.depth--;
    parser_.error(parser_.current(),
                  "limite de profundidade de aninhamento excedido (máximo 256 níveis)");
  }
}

const Token& Parser::peek(size_t offset) const {
  // Offset 0 goes through current() instead of the vector, which still holds the whole '>>' while
  // splitShiftRight has made a single '>' current.
  if (offset == 0) return current();
  size_t index = pos + offset;
  // Looking past the end yields the final EndOfInput, so callers can peek any distance without a
  // bounds check.
  if (index >= tokens.size()) return tokens.back();
  return tokens[index];
}

bool Parser::match(int32_t kind) {
  if (!check(kind)) return false;
  // The cursor stays on the last token. Matching EndOfInput therefore returns true without moving,
  // and a loop on that kind would not end.
  if (pos + 1 < tokens.size()) pos++;
  return true;
}

bool Parser::isIdentifierAt(size_t index) const {
  if (index >= tokens.size()) return false;
  int32_t kind = tokens[index].kind;
  // `pool` is a keyword for parseMemoryPolicy but an ordinary name here.
  if (kind == TK::Identifier || kind == TK::KwPool) return true;
  // `base` counts as a name unless a dot follows: in `base = 1` it is one, in `base.x` it is not.
  if (kind == TK::KwBase) {
    size_t next = index + 1 < tokens.size() ? index + 1 : tokens.size() - 1;
    return tokens[next].kind != TK::Dot;
  }
  return false;
}

bool Parser::isReservedWordAt(size_t index) const {
  if (index >= tokens.size()) return false;
  const int32_t kind = tokens[index].kind;
  // Relies on the keyword kinds being contiguous between FirstKeyword and LastKeyword. Keywords
  // that isIdentifierAt accepts in this position are not reserved.
  return kind >= TK::FirstKeyword && kind <= TK::LastKeyword && !isIdentifierAt(index);
}

bool Parser::misusedNameAt(size_t index) const {
  // Detects a reserved word written where a name was meant, judged by the token after it. In `Foo
  // class = x;` the '=' after `class` gives it away, so looksLikeDeclaration still says yes and
  // expectIdentifier can report the word itself.
  if (!isReservedWordAt(index) || index + 1 >= tokens.size()) return false;
  const int32_t kind = tokens[index].kind;
  switch (tokens[index + 1].kind) {
    case TK::Assign:
    case TK::Semicolon:
    case TK::Comma:
    case TK::RParen:
      return true;
    case TK::LParen:
    case TK::LBrace:
    case TK::Less:
      // A method, a generic one or a property; the words that join two parts of a construct
      // (x in (xs), n when (c), T where {) are not taken for its name.
      return kind != TK::KwIn && kind != TK::KwWhen && kind != TK::KwWhere;
    default:
      return false;
  }
}

bool Parser::isTypeParamName(std::string_view name) const {
  for (const std::string& n : typeParamNames)
    if (n == name) return true;
  return false;
}

bool Parser::isTypeKeyword(int32_t kind) {
  switch (kind) {
    case TK::KwTask: case TK::KwChannel: case TK::KwMutex: case TK::KwSemaphore:
    case TK::KwEvent: case TK::KwBarrier: case TK::KwInt: case TK::KwFloat:
    case TK::KwDouble: case TK::KwBool: case TK::KwChar: case TK::KwString:
    case TK::KwPtr: case TK::KwU8: case TK::KwU16: case TK::KwU32: case TK::KwU64:
    case TK::KwVoid:
      return true;
    default:
      return false;
  }
}

bool Parser::startsTupleType() const {
  if (!check(TK::LParen)) return false;
  // Looks only one token past the parenthesis, so `(a + b)` passes too. A true answer means a
  // tuple type is possible, not certain.
  const int32_t next = peek(1).kind;
  return next == TK::LParen || isTypeKeyword(next) || isIdentifierAt(pos + 1);
}

// Whether the tokens at the cursor start with a type followed by a name.
bool Parser::looksLikeDeclaration() const {
  const int32_t kind = current().kind;
  // A keyword is settled by its kind alone, with no look at what follows. `pool` and `base` give
  // false here even where isIdentifierAt would take them as names.
  if (kind >= TK::FirstKeyword && kind <= TK::LastKeyword) return isTypeKeyword(kind);
  if (kind != TK::Identifier) return false;
  const size_t p = pos;
  const size_t n = tokens.size();
  // Two names in a row, as in `Foo x`, or a name followed by a misused reserved word.
  if (isIdentifierAt(p + 1) || misusedNameAt(p + 1)) return true;
  // The argument list is not examined, so the comparison `a < b` also answers true.
  // genericDeclarationAhead makes the closer check.
  if (peek(1).kind == TK::Less) return true;
  // Skips to the first ']' from `from` and tells whether an identifier follows it.
  auto afterBracket = [&](size_t from) {
    size_t i = from;
    while (i < n && tokens[i].kind != TK::RBracket) i++;
    // Covers both a missing ']' (i == n) and a ']' that is the last token.
    if (i + 1 >= n) return false;
    return tokens[i + 1].kind == TK::Identifier;
  };
  if (p + 1 >= n) return false;
  if (tokens[p + 1].kind == TK::Dot) {
    // Walks name and dot in pairs. For `a.b.c x`, i starts at b, moves to c, then steps to x,
    // which is an identifier, so the answer is true. For `a.b.c = 1` it lands on '=' and the
    // answer is false.
    size_t i = p + 2;
    while (i + 1 < n && tokens[i].kind == TK::Identifier && tokens[i + 1].kind == TK::Dot) i += 2;
    if (i < n && tokens[i].kind == TK::Identifier) i++;
    if (i >= n) return false;
    if (tokens[i].kind == TK::Identifier) return true;
    // A qualified generic type (m.Box<int> b): the argument list must close and be
    // followed by a name, so that a comparison such as a.b < c stays an expression.
    if (tokens[i].kind == TK::Less) {
      const size_t close = typeArgumentListEnd(i, true);
      return close != SIZE_MAX && close + 1 < n && tokens[close + 1].kind == TK::Identifier;
    }
    if (tokens[i].kind == TK::LBracket) return afterBracket(i + 1);
    return false;
  }
  // For `Foo[4] x` the scan starts at 4, stops at ']' and finds x. For `a[4] = 1` it finds '=' and
  // answers false.
  if (tokens[p + 1].kind == TK::LBracket) return afterBracket(p + 2);
  return false;
}

// Called with an identifier followed by '<': whether a generic type and a name follow.
bool Parser::genericDeclarationAhead() const {
  // pos + 1 is the '<'. Brackets and '?' inside the list make this strict scan give up, unlike the
  // scan for qualified names.
  const size_t close = typeArgumentListEnd(pos + 1, false);
  return close != SIZE_MAX && close + 1 < tokens.size() && tokens[close + 1].kind == TK::Identifier;
}

size_t Parser::typeArgumentListEnd(size_t lessIndex, bool anyTypeToken) const {
  // The '<' at lessIndex is already counted, so the list ends when the count returns to 0. The
  // result is the index of the closing token, or SIZE_MAX if this cannot be a type argument list.
  int depthCount = 1;
  const size_t n = tokens.size();
  for (size_t i = lessIndex + 1; i < n; ++i) {
    const int32_t kind = tokens[i].kind;
    switch (kind) {
      case TK::Less:
        depthCount++;
        break;
      case TK::Greater:
        depthCount--;
        if (depthCount == 0) return i;
        break;
      case TK::ShiftRight:
        // '>>' closes two levels. In `Box<Box<int>> b` the count goes 1, 2, 0 and the index of
        // '>>' is returned. In `a < b >> c` it goes from 1 to -1, so this is a shift and not a
        // list.
        depthCount -= 2;
        if (depthCount == 0) return i;
        if (depthCount < 0) return SIZE_MAX;
        break;
      case TK::Identifier: case TK::IntLiteral: case TK::KwConst: case TK::KwTask:
      case TK::KwChannel: case TK::KwMutex: case TK::KwSemaphore: case TK::KwEvent:
      case TK::KwBarrier: case TK::KwInt: case TK::KwFloat: case TK::KwBool:
      case TK::KwChar: case TK::KwString: case TK::KwPtr: case TK::KwU8: case TK::KwU16:
      case TK::KwU32: case TK::KwU64: case TK::KwDouble: case TK::KwVoid: case TK::Comma:
      case TK::Dot:
        break;
      case TK::LBracket: case TK::RBracket: case TK::Question:
        if (!anyTypeToken) return SIZE_MAX;
        break;
      default:
        // Any other token, such as '+' or '(', shows that the '<' was a comparison.
        return SIZE_MAX;
    }
  }
  return SIZE_MAX;
}

bool Parser::isNumericTypeKeyword(int32_t kind) {
  switch (kind) {
    // `char` and `bool` are not numeric here, although isTypeKeyword accepts both.
    case TK::KwInt: case TK::KwFloat: case TK::KwDouble: case TK::KwU8: case TK::KwU16:
    case TK::KwU32: case TK::KwU64:
      return true;
    default:
      return false;
  }
}

void Parser::parseStaticInline(bool& isStatic, bool& isInline) {
  // Accepts the two words in any order and any number of times. The flags are only ever set to
  // true, so callers must start them at false.
  for (;;) {
    if (match(TK::KwStatic)) {
      isStatic = true;
    } else if (match(TK::KwInline)) {
      isInline = true;
    } else {
      return;
    }
  }
}

int32_t Parser::parseMemoryPolicy() {
  int32_t policy = MemoryPolicy::Auto;
  // Takes at most one policy word and leaves the cursor alone when there is none. `pool` is taken
  // as a policy without look-ahead, so call this only where a policy may stand.
  switch (current().kind) {
    case TK::KwStack: policy = MemoryPolicy::Stack; break;
    case TK::KwHeap: policy = MemoryPolicy::Heap; break;
    case TK::KwArena: policy = MemoryPolicy::Arena; break;
    case TK::KwPool: policy = MemoryPolicy::Pool; break;
    case TK::KwShared: policy = MemoryPolicy::Shared; break;
    case TK::KwThreadlocal: policy = MemoryPolicy::ThreadLocal; break;
    default: return MemoryPolicy::Auto;
  }
  pos++;
  return policy;
}

bool Parser::startsOperand(int32_t kind) {
  switch (kind) {
    case TK::Identifier: case TK::IntLiteral: case TK::FloatLiteral: case TK::StringLiteral:
    case TK::CharLiteral: case TK::KwNew: case TK::KwThis: case TK::KwTrue: case TK::KwFalse:
    case TK::KwNull: case TK::KwSpawn: case TK::KwMatch: case TK::KwOk: case TK::KwErr:
    case TK::KwSome: case TK::KwNone: case TK::LParen: case TK::LBrace: case TK::Minus:
    case TK::Bang: case TK::Tilde:
      return true;
    default:
      return false;
  }
}

const Token& Parser::previous() const {
  // After a split the last consumed token is a '>' half, both when the first half is consumed (pos
  // still at splitAt) and when the second is (pos at splitAt + 1). The vector would give the wrong
  // token in both cases.
  if (splitAt != SIZE_MAX && (pos == splitAt || pos == splitAt + 1)) return splitHalf;
  // At position 0 nothing has been consumed yet, so the first token stands in.
  return tokens[pos == 0 ? 0 : pos - 1];
}

// Reads the current '>>' as two '>' tokens and consumes the first; the second (same
// position) becomes current. Constant time: the token vector is not touched.
void Parser::splitShiftRight() {
  // The cursor must be on a '>>'. The copy keeps its line and column, so both halves report the
  // same place. There is one slot, so a new split replaces the previous one.
  splitHalf = tokens[pos];
  splitHalf.kind = TK::Greater;
  splitHalf.text = ">";
  splitAt = pos;
}

size_t Parser::findAngleClose(size_t start) const {
  // `start` is the token after the '<', which is why the count begins at 1.
  int depthCount = 1;
  const size_t n = tokens.size();
  // Caps the scan at kMaxAngleScan tokens, so an unclosed '<' does not cost a walk through the
  // rest of a long file.
  const size_t limit = start + kMaxAngleScan < n ? start + kMaxAngleScan : n;
  for (size_t i = start; i < limit; ++i) {
    switch (tokens[i].kind) {
      case TK::Less:
        depthCount++;
        break;
      case TK::Greater:
        if (depthCount == 1) return i;
        depthCount--;
        break;
      case TK::ShiftRight:
        // Unlike typeArgumentListEnd, this accepts '>>' at depth 1 as well. When the inner list of
        // `Box<Box<int>>` is scanned from `int`, the first half closes it and the second belongs
        // to the outer list.
        if (depthCount == 1 || depthCount == 2) return i;
        depthCount -= 2;
        break;
      case TK::Semicolon: case TK::LBrace: case TK::RBrace: case TK::EndOfInput:
        return SIZE_MAX;  // no list of type arguments spans these
      default:
        break;
    }
  }
  return SIZE_MAX;
}

void Parser::error(const Token& token, const std::string& message) const {
  const Messages& catalog = messages();
  // Builds `file:line:column: prefix: message (found token)`, taking the fixed parts from the
  // message catalog.
  std::string text = filename + ":" + std::to_string(token.line) + ":" +
                     std::to_string(token.column) + ": " + catalog.text("syntax_error_prefix") +
                     ": " + message + " (" + catalog.format("parser_found", {token.text}) + ")";
  // Control does not come back from here. Callers such as expect and expectName depend on it: they
  // have no return after a failure.
  throw CompileError{token.line, token.column, std::move(text)};
}

void Parser::expected(std::string_view what) const {
  error(current(), messages().format("parser_expected", {std::string(what)}));
}

Token Parser::expect(int32_t kind, std::string_view what) {
  if (check(kind)) {
    // Copied before match moves the cursor, so the caller keeps a token that does not depend on
    // the parser's position.
    Token token = current();
    match(kind);
    return token;
  }
  expected(what);
}

Token Parser::expectIdentifier(std::string_view what) {
  if (isIdentifier()) {
    Token token = current();
    // Safe without a bounds check, because an identifier cannot be the final EndOfInput token.
    pos++;
    return token;
  }
  // A keyword in the place of a name gets a message that says so, instead of the general one about
  // what was expected.
  if (isReservedWordAt(pos)) {
    error(current(), messages().format("parser_reserved_word", {std::string(what), current().text}));
  }
  expected(what);
}

Token Parser::expectVariableName(std::string_view what) {
  // Refuses `base` even where isIdentifierAt would allow it. A variable of that name could not be
  // read as a name in front of a dot.
  if (check(TK::KwBase)) {
    error(current(), messages().format("parser_reserved_word", {std::string(what), current().text}));
  }
  return expectIdentifier(what);
}

std::string Parser::expectName(std::string_view what) {
  const int32_t kind = current().kind;
  // Accepts keywords of every kind, so a module path such as `std.string` is valid although
  // `string` is a type keyword.
  if (isIdentifier() || (kind >= TK::FirstKeyword && kind <= TK::LastKeyword)) {
    std::string text = current().text;
    pos++;
    return text;
  }
  expected(what);
}

// attributes = { "[[" [ attribute { "," attribute } [ "," ] ] "]]" }
// attribute  = name [ "(" [ argument ] ")" ]
Attributes Parser::parseAttributes() {
  Attributes attrs;
  // Several groups in a row add to the same result. The opening is two separate '[' tokens, so
  // both are checked before anything is consumed.
  while (check(TK::LBracket) && peek(1).kind == TK::LBracket) {
    pos += 2;
    // Lets an empty `[[]]` through.
    bool more = !(check(TK::RBracket) || check(TK::EndOfInput));
    while (more) {
      std::string name;
      if (isIdentifier()) {
        name = expectIdentifier("nome do atributo").text;
      } else if (check(TK::KwInline)) {
        name = "inline";
        pos++;
      } else {
        // Another token is taken by its text. A name that matches none of the cases below is
        // ignored, not reported.
        name = current().text;
        if (!check(TK::EndOfInput)) pos++;
      }
      std::string argument;
      if (match(TK::LParen)) {
        if (check(TK::StringLiteral)) {
          argument = current().text;
          // An argument is a single token, kept as text. A longer one fails at the ')' below.
          pos++;
        } else if (!check(TK::RParen) && !check(TK::EndOfInput)) {
          argument = current().text;
          pos++;
        }
        expect(TK::RParen, "')' para fechar argumento do atributo");
      }
      if (name == "deprecated") {
        attrs.deprecated = true;
        // When the attribute is repeated, the last message replaces the earlier one.
        attrs.deprecationMessage = argument;
      } else if (name == "suppress_deprecation") {
        attrs.suppressDeprecation = true;
      } else if (name == "inline") {
        attrs.inlineAttr = true;
      } else if (name == "noreturn") {
        attrs.noreturn = true;
      } else if (name == "packed") {
        attrs.packed = true;
      } else if (name == "no_gc") {
        attrs.noGc = true;
      }
      more = false;
      // A comma before the closing brackets is allowed: after `[[packed,` the check sees ']' and
      // the loop ends.
      if (match(TK::Comma)) more = !(check(TK::RBracket) || check(TK::EndOfInput));
    }
    expect(TK::RBracket, "']' para fechar atributo");
    expect(TK::RBracket, "']' para fechar atributo");
  }
  return attrs;
}

std::vector<DeclPtr> Parser::applyAttributes(DeclPtr decl, const Attributes& attrs) {
  if (attrs.deprecated) {
    decl->deprecated = true;
    decl->deprecationMessage = attrs.deprecationMessage;
  }
  if (attrs.inlineAttr) {
    // The cast limits the attribute to functions; on other declarations it has no effect here.
    if (auto* fn = dynamic_cast<FunctionDecl*>(decl.get())) fn->isInline = true;
  }
  // The result is a list of one because top-level parsing returns lists: a global variable
  // declaration may yield several.
  std::vector<DeclPtr> out;
  out.push_back(std::move(decl));
  return out;
}

// import_decl = "import" ( string | name { "." name } ) [ "as" name ] ";"
std::unique_ptr<ImportDecl> Parser::parseImport() {
  auto decl = makeAt<ImportDecl>(current().line);
  expect(TK::KwImport, "'import'");
  // Index of the token after `import`, so that the span starts at the name and not at the keyword.
  const size_t first = pos;
  if (check(TK::StringLiteral)) {
    decl->isFile = true;
    decl->path = current().text;
    pos++;
  } else {
    decl->moduleName = expectName("nome do módulo");
    while (match(TK::Dot)) decl->moduleName += "." + expectName("nome do módulo");
  }
  // Must come before the alias is read, or the cursor would already be past the name.
  placeSpan(*decl, first);  // the module's name or the file's literal
  if (match(TK::KwAs)) decl->alias = expectName("nome do alias");
  expect(TK::Semicolon, "';' depois do import");
  return decl;
}

// using_decl = "using" name "=" type ";" | "use" name { "." name } ";"
std::unique_ptr<UsingDecl> Parser::parseUsing() {
  // Anything other than the `using` keyword is treated as `use` and skipped unchecked, so the
  // caller must have recognised one of the two words.
  const bool aliasForm = check(TK::KwUsing);
  pos++;
  auto decl = std::make_unique<UsingDecl>();
  if (aliasForm) {
    decl->name = expectIdentifier("nome do alias").text;
    expect(TK::Assign, "'=' após o alias");
    decl->type = parseType();
    expect(TK::Semicolon, "';' depois do 'using'");
    decl->isReexport = false;
    return decl;
  }
  Token last = expectIdentifier("nome do tipo (reexportação)");
  std::string qualified = last.text;
  while (match(TK::Dot)) {
    last = expectIdentifier("nome do tipo (reexportação)");
    qualified += "." + last.text;
  }
  const size_t dot = qualified.rfind('.');
  // Must stop here when there is no dot: npos + 1 wraps to 0, and substr would then return the
  // whole text as if it were the last part.
  if (dot == std::string::npos) error(last, "'public use' exige nome qualificado (Mod.Nome)");
  decl->type = Type::makeClass(qualified);
  // For `use Mod.Sub.Name;` the last dot is at index 7, so the name is "Name" and the type keeps
  // the full "Mod.Sub.Name".
  decl->name = qualified.substr(dot + 1);
  expect(TK::Semicolon, "';' depois do 'use'");
  decl->isReexport = true;
  return decl;
}

std::unique_ptr<Program> parseSource(const std::string& source, const std::string& filename) {
  // Runs both stages in order. The lexer and parser are local, and a syntax error leaves as a
  // CompileError exception instead of a null result.
  Lexer lexer(source, filename);
  Parser parser(lexer.tokenize(), filename);
  return parser.parseProgram();
}

}  // namespace kvor
