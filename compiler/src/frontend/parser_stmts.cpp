// Parser: statements, blocks, local and global variable declarations, and property bodies.
#include <string>
#include <utility>

#include "frontend/parser.h"

namespace kvor {

namespace TK = TokenKind;

namespace {

// Tokens after `readonly`, `const`, `pool` or `volatile` that make a local declaration.
bool startsDeclarationAfterModifier(int32_t kind) {
  // One token of lookahead is enough here: `const int` and `pool Foo` count as declarations, while
  // `pool.size()` or `pool = x`, with '.' or '=' next, goes to the expression parser.
  switch (kind) {
    case TK::Identifier: case TK::KwVar: case TK::KwAtomic: case TK::KwTask: case TK::KwChannel:
    case TK::KwMutex: case TK::KwSemaphore: case TK::KwEvent: case TK::KwBarrier: case TK::KwInt:
    case TK::KwFloat: case TK::KwDouble: case TK::KwBool: case TK::KwChar: case TK::KwString:
    case TK::KwPtr: case TK::KwU8: case TK::KwU16: case TK::KwU32: case TK::KwU64: case TK::KwVoid:
    // A memory policy may follow the modifier (const stack int x = 1).
    case TK::KwStack: case TK::KwHeap: case TK::KwArena: case TK::KwPool: case TK::KwShared:
    case TK::KwThreadlocal:
      return true;
    default:
      return false;
  }
}

}  // namespace

// statement = block | if_stmt | switch_stmt | for_stmt | while_stmt | do_stmt | return_stmt
//           | throw_stmt | lock_stmt | try_stmt | foreach_stmt | parallel_stmt | spawn_stmt
//           | "break" ";" | "continue" ";" | panic_stmt | assert_stmt | match_expr
//           | destructure | local_decl | attributes statement | expr ";"
StmtPtr Parser::parseStatement() {
  // The guard holds one nesting level while the statement is parsed and gives it back on every way
  // out, including an exception.
  DepthGuard guard(*this);
  // The index is saved because parsing moves `pos`, and placeSpan needs the statement's first
  // token once the last one is known.
  const size_t first = pos;
  StmtPtr stmt = parseStatementForm();
  // placeSpan leaves a node alone once it has a column, so `break` and `continue`, already placed
  // on their keyword, keep that narrower mark.
  if (stmt) placeSpan(*stmt, first);
  return stmt;
}

// Chooses the form from the current token, looking one further where that token alone cannot tell.
// Methods such as parseIf and parseReturn are entered with the cursor still on their keyword and
// step over it unchecked, so they may be called only from the matching case.
StmtPtr Parser::parseStatementForm() {
  const Token& token = current();
  switch (token.kind) {
    case TK::LBrace: return parseBlock();
    case TK::KwIf: return parseIf();
    case TK::KwSwitch: return parseSwitch();
    case TK::KwFor: return parseFor();
    case TK::KwWhile: return parseWhile();
    case TK::KwDo: return parseDoWhile();
    case TK::KwReturn: return parseReturn();
    case TK::KwThrow: return parseThrow();
    case TK::KwLock: return parseLock();
    case TK::KwTry: return parseTry();
    case TK::KwForeach: return parseForeach(false);
    case TK::KwParallel:
      // `parallel` is stepped over here so that parseForeach starts on `foreach` either way and
      // takes the node's line from that word. If the two words stand on different lines, placeSpan
      // finds a first token off the node's line and sets no columns.
      if (peek(1).kind == TK::KwForeach) {
        pos++;
        return parseForeach(true);
      }
      return parseParallel();
    case TK::KwSpawn: return parseSpawn();
    case TK::KwBreak:
    case TK::KwContinue: {
      StmtPtr stmt;
      if (token.kind == TK::KwBreak) {
        stmt = makeAt<BreakStmt>(token.line);
      } else {
        stmt = makeAt<ContinueStmt>(token.line);
      }
      placeName(*stmt, token);  // the keyword: what an error about the statement marks
      pos++;
      expect(TK::Semicolon, "';'");
      return stmt;
    }
    case TK::KwPanic: {
      auto stmt = makeAt<PanicStmt>(token.line);
      pos++;
      expect(TK::LParen, "'(' após 'panic'");
      stmt->message = parseExpression();
      expect(TK::RParen, "')'");
      expect(TK::Semicolon, "';'");
      return stmt;
    }
    case TK::KwAssert: {
      // assert_stmt = "assert" "(" expr [ "," expr ] ")" ";"; with a message it is the
      // built-in assert(condition, message), which reports that message when it fails.
      const int32_t line = token.line;
      pos++;
      expect(TK::LParen, "'(' após 'assert'");
      // The condition is parsed before the form is known: only the token after it, ',' or ')',
      // tells the call with a message from a plain AssertStmt.
      ExprPtr cond = parseExpression();
      if (match(TK::Comma)) {
        auto callee = makeAt<IdentExpr>(line);
        callee->name = "assert";
        auto call = makeAt<CallExpr>(line);
        call->callee = std::move(callee);
        call->args.push_back(std::move(cond));
        call->args.push_back(parseExpression());
        expect(TK::RParen, "')'");
        expect(TK::Semicolon, "';'");
        auto stmt = makeAt<ExprStmt>(line);
        stmt->expr = std::move(call);
        return stmt;
      }
      auto stmt = makeAt<AssertStmt>(line);
      stmt->cond = std::move(cond);
      expect(TK::RParen, "')'");
      expect(TK::Semicolon, "';'");
      return stmt;
    }
    case TK::KwMatch: {
      auto stmt = makeAt<ExprStmt>(token.line);
      stmt->expr = parseMatch();
      // The statement takes the line of the match expression it wraps. No ';' is expected after a
      // match used as a statement.
      stmt->line = stmt->expr->line;
      return stmt;
    }
    case TK::KwVar:
      // `var (` can only open a destructuring; any other token after `var` is left to the
      // declaration parser to accept or report.
      if (peek(1).kind == TK::LParen) return parseDestructure();
      return parseLocalDeclaration();
    case TK::KwStack: case TK::KwHeap: case TK::KwArena: case TK::KwShared:
    case TK::KwThreadlocal: case TK::KwAtomic:
      return parseLocalDeclaration();
    case TK::KwReadonly: case TK::KwConst: case TK::KwPool: case TK::KwVolatile:
      // These words do not prove a declaration by themselves, since `pool` can also be a name, so
      // the token after them decides.
      if (startsDeclarationAfterModifier(peek(1).kind)) return parseLocalDeclaration();
      return parseExpressionStatement();
    case TK::LBracket:
      // Two brackets in a row open an attribute list; a single one begins an expression.
      if (peek(1).kind == TK::LBracket) return parseAttributedStatement();
      return parseExpressionStatement();
    default:
      if (declarationTest()) return parseLocalDeclaration();
      return parseExpressionStatement();
  }
}

// Whether a statement that starts with neither a keyword form nor a modifier declares
// a local variable.
bool Parser::declarationTest() const {
  // This test comes first, so the checks below can only narrow what looksLikeDeclaration accepts,
  // never widen it.
  if (!looksLikeDeclaration()) return false;
  const int32_t next = peek(1).kind;
  // With the start accepted, a following name settles it (`Foo x`), as does a '[' for array
  // dimensions (`int[4] x`) or a '.' for a qualified type name.
  if (isIdentifierAt(pos + 1) || misusedNameAt(pos + 1) || next == TK::LBracket || next == TK::Dot) return true;
  const std::string_view text = current().text;
  // These words take type arguments, so without a '<' right after them they do not start a type
  // here.
  if (text == "list" || text == "map" || text == "Option" || text == "option" ||
      text == "Result" || text == "result" || check(TK::KwTask) || check(TK::KwChannel)) {
    return next == TK::Less;
  }
  // `int<8> x` is certain from the keyword, but `Foo<T> x` and `a < b` begin alike, so a plain
  // name needs the longer lookahead.
  if (next == TK::Less) return isNumericTypeKeyword(current().kind) || genericDeclarationAhead();
  return false;
}

// expr_stmt = expr ";"
StmtPtr Parser::parseExpressionStatement() {
  // Built without a line, because the line comes from the expression and is known only after
  // parsing it.
  auto stmt = std::make_unique<ExprStmt>();
  stmt->expr = parseExpression();
  stmt->line = stmt->expr->line;
  expect(TK::Semicolon, "';'");
  return stmt;
}

// local_decl = var_decl_list ";"
StmtPtr Parser::parseLocalDeclaration() {
  auto stmt = makeAt<StmtVarDecl>(current().line);
  // Both flags are set: the list may hold several names, and parseVarDeclList consumes the closing
  // ';' itself.
  stmt->decls = parseVarDeclList(true, true);
  return stmt;
}

// destructure = "var" "(" name { "," name } ")" "=" expr ";"
StmtPtr Parser::parseDestructure() {
  auto stmt = makeAt<StmtDestructure>(current().line);
  stmt->declLine = stmt->line;
  // Skipping both tokens unchecked relies on parseStatementForm having seen `var` followed by '('
  // before calling.
  pos += 2;  // var (
  stmt->names.push_back(expectVariableName("nome da variável").text);
  while (match(TK::Comma)) stmt->names.push_back(expectVariableName("nome da variável").text);
  expect(TK::RParen, "')' para fechar o destructuring");
  expect(TK::Assign, "'=' no destructuring");
  stmt->init = parseExpression();
  expect(TK::Semicolon, "';'");
  return stmt;
}

// var_decl_list = declarator { "," declarator }
// declarator    = [ "const" | "readonly" | "volatile" ] [ policy ] [ "atomic" ]
//                 ( "var" | type ) name ( "(" int ")" | [ "=" expr ] )   (prefix on the first only)
std::vector<std::unique_ptr<VarDecl>> Parser::parseVarDeclList(bool requireSemicolon, bool allowList) {
  // allowList plays two parts: it permits further declarators after a comma, and it is passed on
  // as isLocal, which selects how the variable's name is checked.
  std::vector<std::unique_ptr<VarDecl>> decls;
  // Only a local declaration lists several names.
  decls.push_back(parseVarDeclarator(nullptr, false, allowList));
  // Later declarators read the shared prefix through a pointer to the first. It stays valid while
  // the vector grows, because growth moves the owning pointers and not the VarDecl they own.
  if (allowList) {
    while (match(TK::Comma)) decls.push_back(parseVarDeclarator(decls.front().get(), false, true));
  }
  // A `for` header passes false and expects the ';' itself, since it needs one after an expression
  // initialiser too.
  if (requireSemicolon) expect(TK::Semicolon, "';'");
  return decls;
}

// global_decl = declarator { "," declarator } ";"   (a type is required)
std::vector<std::unique_ptr<VarDecl>> Parser::parseGlobalVarDecl() {
  std::vector<std::unique_ptr<VarDecl>> decls;
  // The first declarator reads the type for the whole list; the later ones get a pointer to it and
  // parse only a name and an optional initialiser.
  decls.push_back(parseVarDeclarator(nullptr, true));
  while (match(TK::Comma)) decls.push_back(parseVarDeclarator(decls.front().get(), true));
  expect(TK::Semicolon, "';'");
  return decls;
}

// One declarator; `first` is the list's first declarator, whose prefix and type the
// later ones share (null for the first itself).
std::unique_ptr<VarDecl> Parser::parseVarDeclarator(const VarDecl* first, bool isGlobal, bool isLocal) {
  auto decl = makeAt<VarDecl>(current().line);
  decl->isGlobal = isGlobal;
  // Prefix and type are copied, but not the initialiser or constructor argument: in `int a = 1,
  // b`, b is an int without an initialiser.
  if (first) {
    decl->isVar = first->isVar;
    decl->hasType = first->hasType;
    decl->isConst = first->isConst;
    decl->isReadonly = first->isReadonly;
    decl->isVolatile = first->isVolatile;
    decl->isAtomic = first->isAtomic;
    decl->policy = first->policy;
    if (first->hasType) decl->type = first->type;
  } else {
    // At most one of the three modifiers is taken. The order is fixed as modifier, memory policy,
    // `atomic`, then the type, as in `const stack atomic int x`.
    if (match(TK::KwConst)) {
      decl->isConst = true;
    } else if (match(TK::KwReadonly)) {
      decl->isReadonly = true;
    } else if (match(TK::KwVolatile)) {
      decl->isVolatile = true;
    }
    decl->policy = parseMemoryPolicy();
    if (match(TK::KwAtomic)) decl->isAtomic = true;
    if (isGlobal) {
      if (!looksLikeDeclaration()) error(current(), "tipo esperado em variável global");
      decl->type = parseType();
      decl->hasType = true;
    } else if (match(TK::KwVar)) {
      // `atomic` has already been consumed when `var` turns up, so this is the first point where
      // the pair can be refused.
      if (decl->isAtomic) error(current(), "'atomic' exige tipo explícito (não pode ser 'var')");
      decl->isVar = true;
    } else {
      if (!looksLikeDeclaration()) error(current(), "tipo ou 'var' esperado");
      decl->type = parseType();
      decl->hasType = true;
    }
  }
  const Token name = isLocal ? expectVariableName("nome da variável") : expectIdentifier("nome da variável");
  decl->name = name.text;
  // The declaration is marked by its name alone; the span of the whole statement belongs to the
  // enclosing node.
  placeName(*decl, name);
  // The range test depends on the order of TypeKind: every kind from Mutex to Barrier accepts
  // `(N)`. `semaphore s(3)` stores 3 in ctorArg and returns at once, so no '=' initialiser can
  // follow. Only the first declarator of a list may have this form.
  if (!first && decl->hasType && decl->type.kind >= TypeKind::Mutex &&
      decl->type.kind <= TypeKind::Barrier && check(TK::LParen)) {
    pos++;
    const Token count = expect(TK::IntLiteral, "inteiro esperado em '" + decl->name + "(N)'");
    decl->ctorArg = count.intValue;
    expect(TK::RParen, "')' esperado fechando o argumento de '" + decl->name + "'");
    return decl;
  }
  if (match(TK::Assign)) decl->init = parseExpression();
  return decl;
}

// if_stmt = "if" "(" expr ")" statement [ "else" statement ]
StmtPtr Parser::parseIf() {
  auto stmt = makeAt<IfStmt>(current().line);
  pos++;
  expect(TK::LParen, "'('");
  stmt->cond = parseExpression();
  expect(TK::RParen, "')'");
  stmt->thenStmt = parseStatement();
  // An inner `if` looks for its `else` before returning, so in `if (a) if (b) x(); else y();` the
  // `else` belongs to `if (b)`.
  if (match(TK::KwElse)) stmt->elseStmt = parseStatement();
  return stmt;
}

// while_stmt = "while" "(" expr ")" statement
StmtPtr Parser::parseWhile() {
  auto stmt = makeAt<WhileStmt>(current().line);
  pos++;
  expect(TK::LParen, "'('");
  stmt->cond = parseExpression();
  expect(TK::RParen, "')'");
  stmt->body = parseStatement();
  return stmt;
}

// do_stmt = "do" statement "while" "(" expr ")" ";"
StmtPtr Parser::parseDoWhile() {
  auto stmt = makeAt<DoWhileStmt>(current().line);
  pos++;
  stmt->body = parseStatement();
  // The body has consumed its own ';' or '}' by now, so the `while` here closes the loop and never
  // reaches parseWhile.
  expect(TK::KwWhile, "'while'");
  expect(TK::LParen, "'('");
  stmt->cond = parseExpression();
  expect(TK::RParen, "')'");
  expect(TK::Semicolon, "';'");
  return stmt;
}

// for_stmt = "for" "(" [ var_decl_list | expr ] ";" [ expr ] ";" [ expr ] ")" statement
StmtPtr Parser::parseFor() {
  auto stmt = makeAt<ForStmt>(current().line);
  pos++;
  expect(TK::LParen, "'('");
  // Matching the ';' straight away means an empty initialiser: init stays null and the separator
  // is already consumed. In `for (;;)` init, cond and step all stay null.
  if (!match(TK::Semicolon)) {
    if (check(TK::KwConst) || check(TK::KwVar) || looksLikeDeclaration()) {
      auto init = makeAt<StmtVarDecl>(current().line);
      // The list must leave the ';' alone, because the shared check after both branches consumes
      // it.
      init->decls = parseVarDeclList(false, true);
      stmt->init = std::move(init);
    } else {
      auto init = std::make_unique<ExprStmt>();
      init->expr = parseExpression();
      // As in parseExpressionStatement, the line is that of the expression, known only once it is
      // parsed.
      init->line = init->expr->line;
      stmt->init = std::move(init);
    }
    expect(TK::Semicolon, "';'");
  }
  if (!check(TK::Semicolon)) stmt->cond = parseExpression();
  expect(TK::Semicolon, "';'");
  if (!check(TK::RParen)) stmt->step = parseExpression();
  expect(TK::RParen, "')'");
  stmt->body = parseStatement();
  return stmt;
}

// return_stmt = "return" [ expr | "(" expr "," expr { "," expr } ")" ] ";"
StmtPtr Parser::parseReturn() {
  auto stmt = makeAt<ReturnStmt>(current().line);
  pos++;
  // A bare `return;` leaves value null, and the ';' is consumed here, so the check at the end is
  // skipped.
  if (match(TK::Semicolon)) return stmt;
  // A cast or a lambda in parentheses is an ordinary expression, never a tuple.
  const bool castOrLambda = check(TK::LParen) && (isTypeKeyword(peek(1).kind) || lambdaAhead());
  if (check(TK::LParen) && !castOrLambda) {
    // A '(' may open a tuple or merely group part of an expression, and only the comma count
    // tells. The mark is set before the '(' so that the whole expression can be read again.
    const Mark open = mark();
    pos++;
    auto tuple = makeAt<TupleLitExpr>(current().line);
    tuple->elements.push_back(parseExpression());
    while (match(TK::Comma)) tuple->elements.push_back(parseExpression());
    expect(TK::RParen, "')' para fechar a tupla");
    if (tuple->elements.size() >= 2) {
      stmt->value = std::move(tuple);
    } else {
      // One element means plain grouping. In `return (a + b) * c;` the first pass ends at ')' with
      // just `a + b`; parsing again from '(' takes in `* c` as well. The trial tuple is discarded.
      rewind(open);
      stmt->value = parseExpression();
    }
  } else {
    stmt->value = parseExpression();
  }
  expect(TK::Semicolon, "';'");
  return stmt;
}

// throw_stmt = "throw" expr ";"
StmtPtr Parser::parseThrow() {
  auto stmt = makeAt<ThrowStmt>(current().line);
  pos++;
  stmt->value = parseExpression();
  expect(TK::Semicolon, "';'");
  return stmt;
}

// lock_stmt = "lock" "(" expr ")" block
StmtPtr Parser::parseLock() {
  auto stmt = makeAt<LockStmt>(current().line);
  pos++;
  expect(TK::LParen, "'(' após 'lock'");
  stmt->lockExpr = parseExpression();
  expect(TK::RParen, "')'");
  // Calling parseBlock directly makes the braces mandatory, unlike the bodies of `if` or `while`,
  // which accept any statement.
  stmt->body = parseBlock();
  return stmt;
}

// spawn_stmt = "spawn" [ "task" ] block
StmtPtr Parser::parseSpawn() {
  auto stmt = makeAt<SpawnStmt>(current().line);
  pos++;
  // The word is optional and the result is ignored: `spawn task { }` and `spawn { }` build the
  // same node.
  match(TK::KwTask);
  stmt->body = parseBlock();
  return stmt;
}

// parallel_stmt = "parallel" [ "deterministic" ] block      (one branch per statement)
StmtPtr Parser::parseParallel() {
  auto stmt = makeAt<ParallelStmt>(current().line);
  pos++;
  // `deterministic` is an ordinary identifier, recognised by its text in this position only, so it
  // remains usable as a name elsewhere.
  if (isIdentifier() && current().text == "deterministic") {
    stmt->deterministic = true;
    pos++;
  }
  std::unique_ptr<BlockStmt> block = parseBlock();
  if (block->stmts.empty()) error(current(), "'parallel { }' exige ao menos uma instrução");
  // Every branch ends up as a BlockStmt. `parallel { a(); { b(); c(); } }` gives two branches: a
  // new block around `a()`, and the inner block itself, running b and then c.
  for (StmtPtr& branch : block->stmts) {
    if (branch->kind == StmtKind::Block) {
      // The kind check makes the cast valid; release hands ownership over to the branch list, so
      // the node keeps a single owner.
      stmt->branches.emplace_back(static_cast<BlockStmt*>(branch.release()));
    } else {
      // The line has to be read before the next step moves the statement into its wrapper.
      auto wrapper = makeAt<BlockStmt>(branch->line);
      wrapper->stmts.push_back(std::move(branch));
      stmt->branches.push_back(std::move(wrapper));
    }
  }
  return stmt;
}

// try_stmt = "try" block "catch" "(" type identifier ")" block
StmtPtr Parser::parseTry() {
  auto stmt = makeAt<TryStmt>(current().line);
  pos++;
  stmt->tryBlock = parseBlock();
  // The `catch` is mandatory, so a TryStmt that gets past this check has both hasCatch set and a
  // catch block.
  if (!check(TK::KwCatch)) error(current(), "esperava 'catch (Tipo nome)' após o bloco try");
  pos++;
  stmt->hasCatch = true;
  expect(TK::LParen, "'(' após 'catch'");
  // Taken after the '(', so this is the line of the type, which may differ from that of the
  // `catch` keyword.
  stmt->catchLine = current().line;
  stmt->catchType = parseType();
  // Only an identifier token names the caught value, not `pool` or `base`; a reserved
  // word there is reported as one.
  if (isReservedWordAt(pos)) expectIdentifier("nome do parâmetro do catch");
  stmt->catchName = expect(TK::Identifier, "nome do parâmetro do catch").text;
  expect(TK::RParen, "')'");
  stmt->catchBlock = parseBlock();
  // Refusing a second `catch` here gives a precise message; otherwise the word would be parsed as
  // the start of the next statement.
  if (check(TK::KwCatch)) error(current(), "'try' aceita um só 'catch'");
  return stmt;
}

// foreach_stmt = [ "parallel" ] "foreach" "(" ( "var" | type | ) name "in" expr ")"
//                [ "batch" ":" int ] statement          (batch only when parallel)
StmtPtr Parser::parseForeach(bool isParallel) {
  auto stmt = makeAt<ForeachStmt>(current().line);
  stmt->isParallel = isParallel;
  pos++;
  expect(TK::LParen, "'('");
  // Three heads are accepted: `var x`, `int x` and a bare `x` followed by `in`, which is treated
  // like `var x`. The bare name is tried last, after a type has been ruled out.
  if (match(TK::KwVar)) {
    stmt->isVar = true;
  } else if (looksLikeDeclaration()) {
    stmt->varType = parseType();
    stmt->hasType = true;
  } else if (isIdentifier() && peek(1).kind == TK::KwIn) {
    stmt->isVar = true;
  } else {
    error(current(), "tipo ou 'var' esperado no foreach");
  }
  stmt->varName = expectVariableName("nome da variável do foreach").text;
  expect(TK::KwIn, "'in'");
  stmt->iterable = parseExpression();
  expect(TK::RParen, "')'");
  // `batch` is special only after a parallel header. In a sequential `foreach (x in xs) batch();`
  // the word begins the body.
  if (isParallel && isIdentifier() && current().text == "batch") {
    pos++;
    expect(TK::Colon, "':' após 'batch'");
    const Token size = expect(TK::IntLiteral, "tamanho do batch (inteiro)");
    stmt->batchSize = static_cast<int32_t>(static_cast<uint32_t>(size.intValue));
    // A batch must hold at least one element, so `batch: 0` is refused.
    if (stmt->batchSize < 1) error(current(), "'batch: N' exige N >= 1");
  }
  stmt->body = parseStatement();
  return stmt;
}

// switch_stmt = "switch" "(" expr ")" "{" { "case" int ":" | "default" ":" | statement } "}"
// Labels with no statement between them share the body that follows them; a label
// stacked with `default` is taken by the default body, which every other value reaches.
StmtPtr Parser::parseSwitch() {
  auto stmt = makeAt<SwitchStmt>(current().line);
  pos++;
  expect(TK::LParen, "'('");
  stmt->subject = parseExpression();
  expect(TK::RParen, "')'");
  expect(TK::LBrace, "'{'");
  // While this is true, statements go to the last entry of cases; while false, they go to
  // defaultStmts.
  bool inCase = false;
  bool labelsOpen = false;  // labels read since the last statement
  // Stopping at the end of input too lets a missing '}' be reported by the expect after the loop
  // instead of looping forever.
  while (!check(TK::RBrace) && !check(TK::EndOfInput)) {
    if (match(TK::KwCase)) {
      const Token value = expect(TK::IntLiteral, "valor do case");
      expect(TK::Colon, "':'");
      const int64_t label = value.intValue;
      // `case 1: case 2: f();` adds 2 to the entry opened for 1. After a statement labelsOpen is
      // false, so the next label opens a new entry. A label right after `default:` matches neither
      // branch: in `default: case 3: f();` the 3 gets no entry and reaches the default body
      // anyway.
      if (labelsOpen && inCase) {
        stmt->cases.back().values.push_back(label);
      } else if (!labelsOpen || inCase) {
        SwitchCase c;
        c.values.push_back(label);
        stmt->cases.push_back(std::move(c));
        inCase = true;
      }
      labelsOpen = true;
    } else if (match(TK::KwDefault)) {
      expect(TK::Colon, "':'");
      // `case 1: default:` is the default body for 1 too.
      if (labelsOpen && inCase) stmt->cases.pop_back();
      // A dropped entry holds only labels, never statements, because labelsOpen is cleared by each
      // statement. In `case 1: f(); case 2: default: g();` the entry for 1 stays and the one for 2
      // goes.
      inCase = false;
      labelsOpen = true;
    } else {
      StmtPtr inner = parseStatement();
      if (inCase) {
        stmt->cases.back().stmts.push_back(std::move(inner));
      } else {
        stmt->defaultStmts.push_back(std::move(inner));
      }
      labelsOpen = false;
    }
  }
  expect(TK::RBrace, "'}'");
  return stmt;
}

// attributed_stmt = attributes statement
StmtPtr Parser::parseAttributedStatement() {
  Attributes attrs = parseAttributes();
  StmtPtr stmt = parseStatement();
  // Only the deprecation flag changes the tree; without it the statement is returned just as it
  // was parsed.
  if (!attrs.suppressDeprecation) return stmt;
  if (stmt->kind == StmtKind::Block) {
    static_cast<BlockStmt*>(stmt.get())->suppressDeprecation = true;
    return stmt;
  }
  // The flag lives on BlockStmt, so any other kind of statement is wrapped in a one-statement
  // block to carry it.
  auto block = makeAt<BlockStmt>(stmt->line);
  block->suppressDeprecation = true;
  block->stmts.push_back(std::move(stmt));
  return block;
}

// block = "{" { statement } "}"
std::unique_ptr<BlockStmt> Parser::parseBlock() {
  // Taken here as well as in parseStatement, because `lock`, `spawn`, `try` and property accessors
  // call this directly. A block reached as a statement therefore uses two levels.
  DepthGuard guard(*this);
  auto block = makeAt<BlockStmt>(current().line);
  expect(TK::LBrace, "'{'");
  while (!check(TK::RBrace) && !check(TK::EndOfInput)) block->stmts.push_back(parseStatement());
  // The line of the '}' is kept separately, since the node's own line is that of the '{'.
  block->closeLine = expect(TK::RBrace, "'}'").line;
  return block;
}

// property_body = "{" { "get" block | "set" block } "}"
std::unique_ptr<PropertyDecl> Parser::parseProperty(int32_t visibility, const Token& nameToken,
                                                    const Type& type, bool isStatic) {
  // The caller has already read the type and the name, so the cursor stands on the '{' and the
  // node's line comes from the name.
  auto prop = makeAt<PropertyDecl>(nameToken.line);
  prop->name = nameToken.text;
  placeName(*prop, nameToken);
  prop->visibility = visibility;
  prop->type = type;
  prop->isStatic = isStatic;
  expect(TK::LBrace, "'{' para abrir propriedade");
  for (;;) {
    if (check(TK::RBrace)) {
      expect(TK::RBrace, "'}' para fechar propriedade");
      // Checked at the closing brace, when both accessors have had their chance; the error points
      // back at the property's name.
      if (!prop->getter && !prop->setter) error(nameToken, "propriedade precisa de 'get' ou 'set'");
      return prop;
    }
    // `get` and `set` are identifiers compared by text. They may come in either order, each at
    // most once.
    if (isIdentifier() && current().text == "get") {
      if (prop->getter) error(current(), "propriedade já possui 'get'");
      pos++;
      prop->getter = parseBlock();
    } else if (isIdentifier() && current().text == "set") {
      if (prop->setter) error(current(), "propriedade já possui 'set'");
      pos++;
      prop->setter = parseBlock();
    } else {
      // No token is consumed on this path, so the loop depends on error never returning.
      error(current(), "esperava 'get' ou 'set' dentro da propriedade");
    }
  }
}

}  // namespace kvor
