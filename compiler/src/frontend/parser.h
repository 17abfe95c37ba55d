// The recursive-descent parser: turns the token vector of one source file into the
// syntax tree of that file (a Program holding its top-level declarations).
// Input: the lexer's tokens, ending with the end-of-input token. Output: an owned
// Program. The first syntax error throws kvor::CompileError; there is no recovery.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/ast.h"
#include "frontend/token.h"
#include "frontend/type.h"

namespace kvor {

// The attributes written in `[[...]]` groups in front of a declaration, member or
// statement. All false and empty when none was written.
struct Attributes {
  bool deprecated = false;
  std::string deprecationMessage;
  bool suppressDeprecation = false;
  bool inlineAttr = false;  // the `inline` attribute
  bool noreturn = false;
  bool packed = false;
  bool noGc = false;

  // True when any of the six flags is set (the message does not count).
  bool any() const {
    return deprecated || suppressDeprecation || inlineAttr || noreturn || packed || noGc;
  }
};

// One parser per source file; used by one thread, for one parseProgram call.
class Parser {
 public:
  // Most levels of type, statement, block and expression nesting (and of operator
  // chains, casts, patterns and constraints) that may be open at once.
  static constexpr int32_t kMaxDepth = 256;
  // Most tokens that a look-ahead for a closing '>' inspects; a longer list of type
  // arguments is not taken for one (keeps parsing linear in the file size).
  static constexpr size_t kMaxAngleScan = 512;

  // The tokens' texts stay valid while the parser holds their list; node fields copy what
  // they keep.
  Parser(TokenList tokens, std::string filename);

  // Parses the whole token vector. Module blocks are dissolved into the Program's
  // declarations; the first module name found becomes the Program's moduleName.
  std::unique_ptr<Program> parseProgram();

  // ---- cursor ----
  // A saved cursor for back-tracking: the position and the split state with it.
  struct Mark {
    size_t pos;
    size_t splitAt;
  };
  const Token& peek(size_t offset) const;
  // The current token; the second '>' when a '>>' has been split at the cursor.
  const Token& current() const { return pos == splitAt ? splitHalf : tokens[pos]; }
  // The last consumed token ('>' for either half of a split '>>').
  const Token& previous() const;
  // Refuses `x |= y` and the other compound operators the language lacks, by name.
  void refuseMissingCompoundOperator(const Token& token);
  bool check(int32_t kind) const { return current().kind == kind; }
  bool match(int32_t kind);
  Mark mark() const { return {pos, splitAt}; }
  void rewind(const Mark& saved) {
    pos = saved.pos;
    splitAt = saved.splitAt;
  }

  // ---- look-ahead predicates ----
  bool isIdentifierAt(size_t index) const;
  bool isIdentifier() const { return isIdentifierAt(pos); }
  bool looksLikeDeclaration() const;
  // A keyword that is not read as a name where one is expected (`pool` and `base` are).
  bool isReservedWordAt(size_t index) const;
  // Whether the token at `index` is a reserved word standing where a declaration puts its
  // name (int stack = 1; void f(int out); list<int> heap;): followed by what follows a
  // declared name. The declaration is then parsed and its name reported as reserved.
  bool misusedNameAt(size_t index) const;
  bool genericDeclarationAhead() const;
  // Index of the '>' or '>>' that closes the angle list opened at `lessIndex`, scanning
  // only tokens that can be part of type arguments; SIZE_MAX when another token comes
  // first or the list does not close. With `anyTypeToken`, double, void, '[', ']' and
  // '?' count as type tokens too.
  size_t typeArgumentListEnd(size_t lessIndex, bool anyTypeToken) const;
  static bool isNumericTypeKeyword(int32_t kind);
  // task, channel, the four synchronisation kinds and the twelve primitive type keywords.
  static bool isTypeKeyword(int32_t kind);
  static bool startsOperand(int32_t kind);
  int32_t parseMemoryPolicy();
  // Consumes a run of `static` and `inline` modifiers in any order, setting the flag of
  // each one seen.
  void parseStaticInline(bool& isStatic, bool& isInline);
  void splitShiftRight();

  // ---- positions of constructs (parser_positions.cpp) ----
  // The columns (from 1) of a token's first byte and of the byte just past its last one;
  // 0 for the first when it cannot be told (a literal that spans lines).
  int32_t tokenStartColumn(const Token& token) const;
  static int32_t tokenEndColumn(const Token& token);
  // Gives `node` the columns of the tokens from index `first` to the last consumed one,
  // unless it has columns already (a parenthesised expression keeps its inner ones).
  void placeSpan(Node& node, size_t first) const;
  // Gives a declaration the columns of its name.
  void placeName(Node& node, const Token& name) const;

  // ---- diagnostics ----
  [[noreturn]] void error(const Token& token, const std::string& message) const;
  // The what-texts are only read when the token is missing (most are literals).
  Token expect(int32_t kind, std::string_view what);
  // The one place a name is taken: a reserved word in its place is reported as one.
  Token expectIdentifier(std::string_view what);
  // The name of a parameter or a local variable: an identifier, never `base` (which
  // elsewhere names a method of the base class).
  Token expectVariableName(std::string_view what);
  std::string expectName(std::string_view what);
  // The message of a missing token: the catalog's "expected" text around `what`.
  [[noreturn]] void expected(std::string_view what) const;

  // ---- attributes, imports, aliases (parser_core.cpp) ----
  Attributes parseAttributes();
  std::vector<DeclPtr> applyAttributes(DeclPtr decl, const Attributes& attrs);
  std::unique_ptr<ImportDecl> parseImport();
  std::unique_ptr<UsingDecl> parseUsing();

  // ---- declarations (parser_decls.cpp) ----
  std::unique_ptr<ModuleDecl> parseModule();
  std::vector<DeclPtr> parseTopLevelDecls();
  // What a top-level declaration's prefix said: attributes, visibility and derives.
  struct DeclPrefix {
    Attributes attrs;
    int32_t visibility = 0;
    std::vector<std::string> derives;
    bool hasDerive = false;
  };
  std::vector<std::string> parseDeriveList(bool& hasDerive);
  int32_t parseVisibility();
  template <typename D>
  std::vector<DeclPtr> withDerives(DeclPrefix& prefix, D decl);
  void deriveNotAllowed(const DeclPrefix& prefix);
  static bool startsTypeDecl(int32_t kind);
  std::vector<DeclPtr> parseTypeDecl(DeclPrefix& prefix);
  std::vector<DeclPtr> parseFunctionOrGlobals(DeclPrefix& prefix);
  std::unique_ptr<FunctionDecl> parseFunction(int32_t visibility, bool isStatic, bool isInline,
                                              const std::string& className, bool isMethod,
                                              const Token& nameToken, bool hasReturnType,
                                              const Type& returnType, bool signatureAllowed,
                                              bool isAsync);

  // ---- statements (parser_stmts.cpp) ----
  StmtPtr parseStatement();
  StmtPtr parseStatementForm();  // parseStatement without the statement's columns
  std::unique_ptr<BlockStmt> parseBlock();
  std::vector<std::unique_ptr<VarDecl>> parseVarDeclList(bool requireSemicolon, bool allowList);
  std::vector<std::unique_ptr<VarDecl>> parseGlobalVarDecl();
  std::unique_ptr<PropertyDecl> parseProperty(int32_t visibility, const Token& nameToken,
                                              const Type& type, bool isStatic);

  // ---- expressions (parser_exprs.cpp) ----
  ExprPtr parseExpression();
  ExprPtr parseAssignment();
  ExprPtr parseTernary();
  ExprPtr parseCoalesce();
  // logical_or and the eight tighter binary levels, climbed by parseBinary.
  ExprPtr parseLogicalOr();
  struct BinaryLevel {
    int32_t level;  // 1 ("||") to 10 ("*", "/", "%"); 0: not a binary operator
    int32_t op;     // BinaryOp
  };
  static constexpr int32_t kLogicalOrLevel = 1;
  static BinaryLevel binaryLevel(int32_t kind);
  ExprPtr parseBinary(int32_t minLevel);
  ExprPtr parseUnary();
  ExprPtr parsePostfix();
  ExprPtr parsePrimary();
  std::vector<ExprPtr> parseArguments(std::vector<std::string>* names);
  std::unique_ptr<MatchExpr> parseMatch();
  std::unique_ptr<LambdaExpr> parseLambda(const Token& openParen);

  // ---- types (parser_types.cpp) ----
  Type parseType();
  // parseType when the tokens at the cursor form a type; otherwise std::nullopt with the
  // cursor unchanged (the syntax error the type parse met is dropped).
  std::optional<Type> tryParseType();
  std::optional<std::vector<Type>> parseCallTypeArguments(bool tentative);
  void closeTypeAngle(const char* what);
  Type parseTupleType();
  Type parseBaseType();
  Type parseNamedType();
  void parseClassTypeArgs(Type& type);
  void parseWidthSuffix(Type& type);
  Type parseArrayDims(Type type);
  Type primitiveType() const;
  std::vector<TypeParam> parseTypeParams();
  TypeParam parseTypeParam();
  // One constraint: its text as written and the type it names (unknown for the words
  // `class`, `struct`, `new()` and `supports`).
  struct Constraint {
    std::string text;
    Type type;
  };
  Constraint parseConstraint();
  static void addConstraint(TypeParam& param, Constraint constraint);
  bool isBuiltinGenericName() const;
  // The tokens consumed since `from`, as written (a space after each comma).
  std::string textSince(const Mark& from) const;
  void parseWhereClause(std::vector<TypeParam>& params);

  // ---- patterns (parser_patterns.cpp) ----
  std::unique_ptr<Pattern> parsePatternAtom(bool negated);
  std::unique_ptr<Pattern> parsePattern();

  // ---- classes and enums (parser_classes.cpp) ----
  std::unique_ptr<ClassDecl> parseClass(bool isStruct, bool isInterface, const Token& nameToken);
  DeclPtr parseClassMember(int32_t defaultVisibility, const std::string& className,
                           bool signatureAllowed);
  std::unique_ptr<EnumDecl> parseEnum(const Token& nameToken);

  // ---- state ----
  TokenList tokens;  // always ends with the end-of-input token; never changed
  size_t pos = 0;
  // Index of the '>>' whose first '>' splitShiftRight consumed (the cursor then stands
  // on its second '>', held in splitHalf); SIZE_MAX when there is none. The split lasts
  // while the cursor stays on that token: advancing past it or rewinding to a mark
  // taken before it ends it, so a later parse of the same tokens sees the '>>' again.
  size_t splitAt = SIZE_MAX;
  Token splitHalf;
  std::string filename;
  std::vector<std::string> typeParamNames;  // generic parameters in scope (a stack)
  bool compileTimePending = false;
  int32_t depth = 0;
  // Offsets of the source's line starts, made on the first literal whose start is asked.
  mutable std::vector<size_t> lineStarts;
  // Positions of the '?' of the conditionals whose middle part is being parsed, outermost
  // first: each still waits for its ':'.
  std::vector<size_t> openConditionals;
  // Per token, how many brackets ('(', '[', '?[', '{') are open before it; built on first
  // use (bracketNesting).
  std::vector<int32_t> nestingOfTokens;

 private:
  // Raises `depth` for its lifetime; reports the nesting-limit error past kMaxDepth.
  class DepthGuard {
   public:
    explicit DepthGuard(Parser& parser);
    ~DepthGuard() { parser_.depth--; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

   private:
    Parser& parser_;
  };

  // Puts the names of `params` in scope (typeParamNames) for its lifetime.
  class TypeParamScope {
   public:
    TypeParamScope(Parser& parser, const std::vector<TypeParam>& params) : names_(parser.typeParamNames) {
      for (const TypeParam& tp : params) names_.push_back(tp.name);
      pushed_ = params.size();
    }
    ~TypeParamScope() { names_.resize(names_.size() - pushed_); }
    TypeParamScope(const TypeParamScope&) = delete;
    TypeParamScope& operator=(const TypeParamScope&) = delete;

   private:
    std::vector<std::string>& names_;
    size_t pushed_ = 0;
  };

  // Index of the token that closes the angle list opened just before `start` ('>' or
  // '>>' by the counting rule of generic calls), or SIZE_MAX when there is none within
  // kMaxAngleScan tokens or before a ';', '{' or '}'.
  size_t findAngleClose(size_t start) const;
  bool isTypeParamName(std::string_view name) const;
  // '(' followed by a token that can start a type: the start of a tuple type.
  bool startsTupleType() const;

  // statements
  StmtPtr parseLocalDeclaration();
  StmtPtr parseExpressionStatement();
  StmtPtr parseDestructure();
  StmtPtr parseIf();
  StmtPtr parseFor();
  StmtPtr parseWhile();
  StmtPtr parseDoWhile();
  StmtPtr parseForeach(bool isParallel);
  StmtPtr parseSwitch();
  StmtPtr parseReturn();
  StmtPtr parseThrow();
  StmtPtr parseLock();
  StmtPtr parseTry();
  StmtPtr parseSpawn();
  StmtPtr parseParallel();
  StmtPtr parseAttributedStatement();
  bool declarationTest() const;
  // `isLocal`: a local variable's, whose name is never `base`.
  std::unique_ptr<VarDecl> parseVarDeclarator(const VarDecl* first, bool isGlobal, bool isLocal = false);

  // expressions
  ExprPtr finishCall(ExprPtr callee, std::vector<Type> typeArgs);
  ExprPtr parseNew();
  ExprPtr parseBaseCall();
  bool namedCastAhead() const;
  ExprPtr parseParenthesized();
  bool lambdaAhead() const;
  std::unique_ptr<Pattern> parseArmPattern();
  // Whether the '?' at the cursor, after a complete operand, opens a conditional rather
  // than propagating an error (see parser_exprs.cpp).
  bool questionOpensConditional();
  const std::vector<int32_t>& bracketNesting();

  // declarations
  DeclPtr parseExtern(int32_t visibility);
};

// Lexes and parses one source text (the file name goes into messages); a convenience
// for tools and tests. Throws kvor::CompileError.
std::unique_ptr<Program> parseSource(const std::string& source, const std::string& filename);

}  // namespace kvor
