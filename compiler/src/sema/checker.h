// kvor::Checker: the semantic analyser of one program, private to sema/. It registers every
// declaration, lays out classes, checks every function and enforces the static safety
// rules, filling the tables of kvor::Semantic (sema/semantic.h), the interface its
// clients see. Helpers shared by several checker files are members here; a helper of one
// checker file is a function of that file (taking the Checker it works for), so adding
// one rebuilds that file alone, and changing this header rebuilds sema/ alone.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sema/semantic.h"

namespace kvor {

// The memory policy of a variable is a MemoryPolicy (frontend/decl.h). A name without a
// policy entry in its scope counts as Stack.

// "auto", "stack", "heap", "arena", "pool", "shared", "threadlocal"; "?" otherwise.
const char* storageKindName(int32_t policy);

// Ordered intersection of two name sets.
std::set<std::string> intersectNames(const std::set<std::string>& a, const std::set<std::string>& b);

// int, float, double, bool, char, string, u8..u64; void for any other word.
Type primitiveTypeByName(const std::string& word);
// Replaces type parameters by their bindings (see the type-relation rules).
Type substituteType(const Type& type, const std::map<std::string, Type>& bindings);
// Both kinds are int, uint or float.
bool bothNumericKinds(int32_t a, int32_t b);

// Result of compile-time evaluation: `known` false means "not evaluable".
struct ConstValue {
  int64_t value = 0;
  bool known = false;
};

struct LambdaInference;  // parameter-type inference state of one lambda
struct BuiltinSig;       // one row of the standard-library signature table
struct DeriveTarget;     // the class whose derived functions are being made

// The analyser's state for the one function whose body is being checked: flow facts and
// the context of the statement or expression at hand. Every field starts as below for each
// function (Semantic::checkFunction resets the record in one statement); a lambda, a task
// body or a lock inside the function saves the part it changes and puts it back when it
// ends. Program-wide tables (classes, functions, scopes, instances) stay in Semantic.
// The return type seen by statements checked outside any function: void.
const Type& voidStmtReturnType();

struct FunctionCheckState {
  // The body of the innermost lambda being checked.
  struct LambdaBody {
    Type* returnType = nullptr;  // receives the type of the first `return <value>`
    bool returnRecorded = false;
    bool hasReturn = false;
    int64_t scopeBase = 0;       // names declared below this scope index are captures
    std::vector<Capture>* captures = nullptr;
    // The return type the lambda's context gives it (its declared type or the parameter it
    // is passed to); null when the body's first `return <value>` decides it.
    const Type* expectedReturn = nullptr;
  };
  // The payload of the innermost spawn expression being checked.
  struct SpawnPayload {
    Type* type = nullptr;        // receives the type of the first `return <value>`
    bool returned = false;
    // The payload type the spawn's context expects (`task<T>` declared for it); null
    // when there is none.
    const Type* expected = nullptr;
  };
  // The innermost lock statement: its object when that is a plain name, and whether the
  // body read it.
  struct InnermostLock {
    std::string target;
    bool targetRead = false;
  };

  // ---- flow facts ----
  std::set<std::string> definitelyAssigned;     // out parameters assigned on every path
  std::string pendingOutParam;                  // out parameter being assigned or passed
  std::set<std::string> movedVars;              // locals whose ownership moved away
  std::set<std::string> maybeNull;              // locals that may hold null here
  std::set<std::string> arenaVars;              // locals of policy arena
  std::set<std::string> resetArenaVars;         // arena locals whose arena was reset
  int64_t localArrayBytes = 0;                  // bytes of the arrays held in the frame so far
  // ---- locks ----
  int32_t lockDepth = 0;
  InnermostLock innermostLock;
  std::set<std::string> lockReadVars;           // read under a lock that has ended since
  // ---- the statement and expression at hand ----
  // Return type of the function whose statements are being checked (block arms of a
  // match check their statements against it): the one given to the innermost checkStmt,
  // which outlives that call.
  const Type* stmtReturnType = &voidStmtReturnType();
  // Loops around the current statement inside the innermost function, lambda or task body.
  int32_t loopDepth = 0;
  // Switch statements around the current statement inside that same body: a `break`
  // may leave one of them too.
  int32_t switchDepth = 0;
  std::vector<Type> catchTypes;                 // catch types of enclosing try statements
  bool inAssignTarget = false;                  // checking the target of an assignment
  bool typeNameAsObject = false;                // the identifier checked next is the object of a member access
  int32_t deprecationSuppression = 0;           // enclosing blocks that silence deprecation warnings
  // ---- task bodies (spawn, parallel, parallel foreach) ----
  int32_t spawnDepth = 0;
  int64_t spawnScopeBase = 0;                   // names declared below this scope index are captures
  std::vector<Capture>* spawnCaptures = nullptr;
  bool inParallelForeach = false;
  int32_t taskBodyDepth = 0;                    // spawn expressions around the current statement
  SpawnPayload spawnPayload;
  std::vector<std::map<std::string, int32_t>> parallelDecls;  // per parallel level: name -> branch
  std::vector<int64_t> parallelBranch;                        // per parallel level: branch index
  // ---- lambdas ----
  int32_t lambdaDepth = 0;
  LambdaBody lambdaBody;
};

class Checker : public Semantic, private FunctionCheckState {
 public:
  // Registers modules, aliases and declarations by module, and checks the module
  // dependencies. Throws CompileError on an alias conflict, an undeclared dependency
  // or a dependency cycle. The program must outlive the analyser.
  Checker(Program& program, const std::string& sourcePath);
  ~Checker() override;

  // Runs every pass (Semantic::analyze).
  void analyze() override;

  // What a scope knows of one name: its binding, type, memory policy and constness.
  struct ScopeEntry {
    VarInfo info;
    Type type;                                // unknown until declared with one
    int32_t policy = MemoryPolicy::Stack;
    bool isConst = false;
    bool isReadonly = false;                  // declared `readonly`: never assigned after its declaration
  };

  // One lexical scope: its names, each found with one lookup.
  struct Scope {
    std::map<std::string, ScopeEntry, std::less<>> variables;
  };


  // "<path>:<line>: semantic error: <message>", thrown as CompileError (column 0); the
  // path is that of the file being checked (an imported module's, or the root's).
  [[noreturn]] void error(int32_t line, const std::string& message);
  // The same error, about `construct` (the argument, value, operand or declaration it
  // names): editors mark that construct's columns.
  [[noreturn]] void error(int32_t line, const std::string& message, const Node& construct);
  const std::string& diagnosticPath() const;
  // Records a warning at `line` of the file being checked (see `warnings`).
  void warn(int32_t line, const std::string& message);
  void validateDeps();

  // ---- modules, qualified names and visibility ----
  std::string resolveModule(const std::string& text) const;
  std::string qualifyName(const std::string& name, int32_t line);
  // qualifyName without the error: "" when no prefix of a dotted name is a module.
  std::string tryQualifyName(const std::string& name) const;
  bool isModulePrefix(const std::string& text) const;
  bool isVisibleHere(const std::string& declModule, const std::string& declFile) const;
  bool isDeclVisible(const std::string& declModule, const std::string& declFile, int32_t visibility) const;
  bool canAccessMember(const ClassInfo& owner, int32_t visibility) const;
  VarDecl* findGlobalInModule(const std::string& module, const std::string& name, int32_t line);
  FunctionDecl* findFunctionInModule(const std::string& module, const std::string& name, size_t argCount,
                                     int32_t line);
  FunctionDecl* findFreeFunction(const std::string& name, size_t argCount, int32_t line);
  // True when the program declares a free function (plain or generic) of this name that
  // is visible here. Such a declaration hides the built-in of the same name: a call by the
  // bare name never reaches the built-in, whatever its arguments. Internal names
  // (`__kvor_` prefix), which the checker itself writes into calls, are never hidden.
  bool declaresFunctionNamed(const std::string& name);
  Type resolveModuleTypeName(const std::string& module, const std::string& name, int32_t line);
  // The arity window: at most the parameter count, at least the parameters before the
  // first one with a default value.
  static bool acceptsArity(const FunctionDecl& fn, size_t argCount);

  // ---- type resolution and names ----
  Type resolveType(const Type& type, int32_t line);
  bool derivesTrait(const std::string& typeName, const std::string& trait) const;

  // ---- type relations ----
  bool isSendable(const Type& type) const;
  Type promoteNumeric(const Type& left, const Type& right) const;
  int32_t variantIndex(const EnumDecl& decl, const std::string& name) const;

  // ---- declaration registration ----
  void registerDeclarations();
  void checkAtomicType(int32_t line, const Type& type, bool isAtomic);

  // ---- class layout and method slots ----
  void computeClassLayout(ClassInfo& info);
  // Refuses a struct that holds itself by value through its fields (directly, through
  // other structs, fixed arrays, tuples or generic struct instances), naming the cycle.
  void checkValueCycles(ClassInfo& info);

  // ---- class, interface and actor checks (registration passes C and D) ----
  // Pass C runs checkClassHeader (interface and actor rules, base list, inheritance
  // cycles) for every class before checkClassMembers (layout, overloads, variance,
  // properties, derives), so every base chain is known before any layout is computed.
  void checkClassHeader(const std::string& qualifiedName, ClassInfo& info);
  void checkClassMembers(const std::string& qualifiedName, ClassInfo& info);
  // Run the checks above at most once per declared class, whenever a class is first
  // needed: pass C in name order, or earlier when a generic instance needs its template
  // (a field, base, signature or global type that names it). Members wait for the headers
  // of the class and of its bases. Both keep the current module and file.
  void settleClassHeader(const std::string& qualifiedName, ClassInfo& info);
  void settleClassMembers(const std::string& qualifiedName, ClassInfo& info);
  void checkInterfaceConformance(const std::string& qualifiedName, ClassInfo& info);
  // A method that takes the slot of a method of a base class or of an implemented
  // interface (same name and parameter count) must have its signature; a class method
  // may return a subclass of the base method's class return type.
  void checkOverrideSignatures(const std::string& qualifiedName, ClassInfo& info);
  struct MethodSignature {
    Type returnType;  // void when the method returns nothing
    std::vector<Type> params;
  };
  // The method's return and parameter types, resolved where it is declared, with
  // `bindings` substituted first (the type arguments of a generic base or interface).
  MethodSignature resolvedSignature(const FunctionDecl& method, const std::map<std::string, Type>& bindings);
  bool fitsOverridden(const MethodSignature& made, const MethodSignature& overridden, bool covariantReturn) const;
  void checkImplementedSignatures(const FunctionDecl& method, const MethodSignature& made, const std::string& classKey,
                                  const ClassInfo& owner, const std::map<std::string, Type>& ownerBindings, int depth);
  [[noreturn]] void refuseOverride(const FunctionDecl& method, const std::string& ownerKey, const MethodSignature& made,
                                   const FunctionDecl& overridden, const Type& overriddenOwner,
                                   const MethodSignature& expected);
  FunctionDecl* makeAccessor(const std::string& className, ClassInfo& info, PropertyDecl& property,
                             bool getter);
  static bool typeMentions(const Type& type, const std::string& typeParam);
  bool implementsMethod(const ClassInfo& info, const FunctionDecl& method,
                        const std::map<std::string, Type>* substitution);
  bool signatureMatches(const FunctionDecl& classMethod, const FunctionDecl& interfaceMethod,
                        const std::map<std::string, Type>* substitution);
  bool typesMatch(const Type& classType, const FunctionDecl& classMethod, const Type& interfaceType,
                  const FunctionDecl& interfaceMethod, const std::map<std::string, Type>* substitution);

  // ---- scopes, variables and function checking ----
  void checkFunction(FunctionDecl& decl);
  void checkBlock(BlockStmt& block, const Type& returnType);
  VarInfo declareVariable(const std::string& name, const Type& type, int32_t policy, bool isConst,
                          int32_t line, int32_t bindingKind, bool isAtomic, bool auxFlag);
  bool lookupVar(const std::string& name, VarInfo* info = nullptr, Type* type = nullptr,
                 int32_t* policy = nullptr, bool* isConst = nullptr, size_t* scopeIndex = nullptr) const;
  // The innermost entry for `name`, or null; the entry lives until its scope is popped.
  // `scopeIndex` receives the index of the scope holding it.
  const ScopeEntry* findVar(const std::string& name, size_t* scopeIndex = nullptr) const;
  void pushScope();
  void popScope();

  // ---- static safety rules and flow facts ----
  void checkOutAssigned(int32_t line, const std::string& name);
  void checkNullDeref(const Expr* expr, const Type& type, int32_t line);
  void checkUseAfterFree(const Expr* expr, int32_t line);
  void checkLockToctou(const Expr* expr, int32_t line);
  void checkThreadRace(int32_t line, const Expr* target);
  void updateMaybeNull(const std::string& name, const Type& type, const Expr* value);
  bool isMovableLocal(const std::string& name) const;
  std::string outParamTargetName(const Expr* expr) const;
  // The escape rule of `return` with a value in an ordinary function (arena and pool).
  void checkReturnEscape(const Expr* value, int32_t line);

  // ---- compile-time evaluation ----
  // The 64-bit word of a constant integer expression (literals, chars, bools, enum and
  // other constant members, compiletime calls, and arithmetic over them, by its exact
  // value), or nothing.
  std::optional<int64_t> integerConstantWord(const Expr* expr) const;
  // Computes the static data of every global, and refuses a global (thread-local ones
  // included) whose initialiser static data cannot hold: it is assigned in Main.
  void checkGlobalInitialisers();
  ConstValue evalConstExpr(const Expr* expr, const std::map<std::string, int64_t>& env, int32_t depth) const;
  bool execConstBlock(const BlockStmt* block, std::map<std::string, int64_t>& env, ConstValue& result,
                      int32_t depth) const;
  ConstValue evalConstCall(const FunctionDecl* fn, const std::vector<int64_t>& args, int32_t depth) const;
  // Why the compile-time evaluation of `expr` stops (a call of a function that is not
  // `compiletime`, a statement it does not run, the step or nesting limit), or "" when it
  // gives a value.
  std::string constEvaluationFailure(const Expr* expr) const;

  // ---- expression and statement checking ----
  // Checks an expression against an expected type (a hint; unknown when none), writes
  // the checked type and the resolution data into the node and returns the type.
  Type checkExpr(Expr* expr, const Type& expected);
  // The `expected` of checkExpr when the context expects no type: one shared unknown Type.
  static const Type& noExpectation();
  // checkExpr without recording the type on the node.
  Type checkExprOfKind(Expr* expr, const Type& expected);
  bool isOutParam(const VarBinding& binding) const;
  Type checkAssign(AssignExpr* expr);
  void checkNew(NewExpr* expr);
  void checkArrayInit(ArrayLitExpr* literal, const Type& declared);
  static bool acceptsArgCount(const FunctionDecl* ctor, size_t argCount);
  static size_t requiredParamCount(const FunctionDecl* ctor);
  Type checkMatch(MatchExpr* expr, const Type& expected);
  // The type of a match with `null` arms: the other arms' type, or the expected one when
  // every arm is `null`; each `null` arm must fit it and takes it.
  Type typeOfNullArms(const std::vector<MatchArm*>& nullArms, Type armsType, const Type& expected);
  void checkPattern(Pattern* pattern, const Type& subjectType, int32_t line);
  // A pattern naming a constant (`LIMIT`, `mod.LIMIT`, `Color.Red` against an integer)
  // matches its value: it becomes a binding of a name of its own, and the test that the
  // bound value equals the constant joins constantPatternTests. False, with nothing
  // changed, when `written` is a plain name that names no constant.
  bool bindPatternConstant(Pattern* pattern, const std::string& written, const Type& subjectType, int32_t line);
  // Warns at each arm that an earlier arm taking every value (`_` or a binding, without a
  // guard) leaves unreachable; a final `_` after a binding is not reported, as the
  // exhaustiveness rules ask for it.
  void warnUnreachableArms(const MatchExpr& match);
  std::vector<ExprPtr>* constantPatternTests = nullptr;  // of the arm whose pattern is checked
  int32_t constantPatternCount = 0;                      // names the bindings of constant patterns
  std::set<std::string> unreachableArmWarnings;          // "path:line:message" already warned
  Type checkCall(CallExpr* call);
  FunctionDecl* findMethodOverload(ClassInfo& info, const std::string& name, size_t argCount, int32_t line,
                                   const std::vector<Type>* typeArgs);
  Type checkFunctionValueCall(CallExpr* call, const Type& calleeType);
  // A call of a name that exists, none of whose versions takes `argCount` arguments:
  // the error names the counts the versions take (`what` names the callee).
  [[noreturn]] void reportArgumentCount(int32_t line, const std::string& what,
                                        const std::vector<const FunctionDecl*>& versions, size_t argCount);
  // The methods called `name` that a call on `info` can reach (bases and template included).
  std::vector<const FunctionDecl*> methodsNamed(const ClassInfo& info, const std::string& name);
  // The free functions called `name`, generic ones included, that this module sees.
  std::vector<const FunctionDecl*> freeFunctionsNamed(const std::string& name);
  // A field (own or inherited) of function type that no method of the class shadows.
  bool isFunctionField(ClassInfo& info, const std::string& name);
  void requireLvalueArg(Expr* arg, const std::string& use);
  // Refuses `target` as the place a write goes to (an assignment, `++`/`--`, a `ref` or
  // `out` argument) when it is, or lies inside the value of, a variable declared `const`
  // or `readonly`.
  void refuseConstantTarget(const Expr* target, int32_t line);
  // Declares the local variable of `decl` with type `t` in the innermost scope.
  void declareLocalVariable(const VarDecl& decl, const Type& t, int32_t line);
  Type checkLambda(LambdaExpr* lambda, const Type& expected);
  // Warns at an assignment inside a lambda to a local it captures: the lambda changes
  // only its own copy. Once per place, however often the body is checked.
  void warnCapturedAssignment(const Expr* target, int32_t line);
  std::set<std::string> capturedAssignmentWarnings;  // "path:line:name" already warned
  // A generic method of an ordinary class found without explicit type arguments: the
  // instance for the type arguments inferred from the call's arguments. Any other
  // method is returned as it is.
  FunctionDecl* instantiateMethodTemplate(FunctionDecl* method, CallExpr* call);
  std::vector<Type> inferTypeArgs(FunctionDecl* templ, const std::vector<ExprPtr>& args, int32_t line);
  // The type arguments with which a class Type, or one of its base classes or (through
  // them) implemented interfaces, is the class that a parameter Type writes as `written`
  // ("ISrc", "mod.ISrc"): ISrc<int> for a Tagged<string, int> declared `: ISrc<B>`.
  // Nothing when no ancestor is that class.
  std::optional<std::vector<Type>> ancestorTypeArgs(const Type& type, const std::string& written) const;
  FunctionDecl* instantiateGenericFunction(FunctionDecl* templ, const std::vector<Type>& typeArgs, int32_t line);
  FunctionDecl* instantiateGenericMethod(FunctionDecl* method, const std::string& classInstance,
                                         const std::vector<std::pair<std::string, Type>>& classBindings,
                                         const std::vector<Type>& typeArgs, int32_t line);
  // A new instance of a generic method of a class or interface (`owner`: its key, a
  // generic class instance's too) takes a vtable slot, and every declaration of that
  // method an object reaching it may carry (an override in a subclass, an implementation
  // of an interface method, an inherited one) is instantiated with the same type
  // arguments into the same slot.
  void dispatchGenericMethod(FunctionDecl* method, const std::string& owner, const std::vector<Type>& typeArgs,
                             FunctionDecl* instance, int32_t line);
  // Instantiates the declarations of each slotted generic method that classes made since
  // carry; true when it queued new instances.
  bool settleGenericMethodSlots();
  void instantiateGenericOverrides(const FunctionDecl& method, const std::string& owner,
                                   const std::vector<Type>& typeArgs, const FunctionDecl& instance, int32_t line);
  ClassInfo& instantiateGenericClass(const std::string& templateName, const std::vector<Type>& typeArgs,
                                     int32_t line);
  // Gives a stored instance its base, fields, interface arguments, methods and derives from
  // its template, whose member checks are done.
  void completeGenericInstance(const std::string& instanceName, int32_t line);
  std::unique_ptr<FunctionDecl> cloneFunctionDecl(const FunctionDecl& source,
                                                  const std::map<std::string, Type>& substitution);
  void checkConstraints(const std::vector<TypeParam>& typeParams, const std::vector<Type>& typeArgs,
                        const std::string& declModule, int32_t line);
  bool satisfiesConstraint(const Type& typeArg, const std::string& constraint);
  // A constraint written as a type other than a plain name (IMerge<T>, IBox<int>): the
  // type argument must be assignable to it, with the generic's type parameters bound.
  bool satisfiesTypeConstraint(const Type& typeArg, const Type& constraint,
                               const std::map<std::string, Type>& bindings, int32_t line);
  StmtPtr cloneStmt(const Stmt* stmt);
  ExprPtr cloneExpr(const Expr* expr);
  void synthesizeDerives(ClassInfo& info, bool genericInstance);
  // The method that applies the field initialisers of `decl` to `this`, owned by the
  // analyser; null when no field of `decl` has one.
  FunctionDecl* makeFieldInitialiser(const ClassDecl& decl, const std::string& classKey);
  // Enum key of the enum `shortName` declared in the class or one of its bases; empty
  // when there is none.
  std::string findNestedEnum(const std::string& classKey, const std::string& shortName) const;
  // The same for the class of the method being checked.
  std::string nestedEnumInScope(const std::string& shortName) const;
  // Enum key named by "Class.Enum", "module.Class.Enum" or an enum key; empty when the
  // name is not one of those. `ownerClass` receives the key of the class the name's
  // prefix denotes, when it denotes one.
  std::string resolveNestedEnumName(const std::string& name, std::string* ownerClass = nullptr) const;
  void checkStmt(Stmt* stmt, const Type& returnType);
  ClassInfo* findFieldOwner(ClassInfo& info, const std::string& field);
  bool isAtomicField(const ClassInfo& info, const std::string& field) const;
  void wrapInToStr(ExprPtr& operand, const Type& operandType);
  int nullTestOf(const Expr* cond, std::string& name) const;
  Type checkOptMember(OptMemberExpr* expr);
  Type checkOptIndex(OptIndexExpr* expr);
  Type checkOptCtor(OptCtorExpr* expr, const Type& expected);
  // `Some(3) == Some(4)`, `None != Some("a")`: both operands of an equality are
  // constructors; a `Some` with a value gives the type both take. Sets their types.
  void checkConstructorComparison(BinaryExpr* expr, Type& lhsType, Type& rhsType);
  // The option type `Some(v)` has by its payload alone (a number literal at 64 bits), set
  // as its type; unknown when the payload has no type of its own (`null`).
  Type optionOfPayload(OptCtorExpr* some);
  Type checkTry(TryExpr* expr);
  Type checkCoalesce(CoalesceExpr* expr);
  // The property of a class or its nearest base that declares it, or null.
  const PropertyInfo* findProperty(const ClassInfo& info, const std::string& name) const;
  // Name of a derived function ("equ_", "cmp_", "hash_", "clone_" + the class-table key,
  // made symbol-safe); generated bodies call the functions by this same name.
  static std::string deriveFunctionName(const std::string& prefix, const std::string& classKey);

  // Derived functions by name: calls in generated bodies bind through this table.
  std::map<std::string, FunctionDecl*> derivedFunctions;

  // The state of the function checked last (or being checked), read by tests.
  const FunctionCheckState& functionState() const { return *this; }

 private:
  // Starts the state of a new function: every FunctionCheckState field to its initial value.
  void resetFunctionState() { static_cast<FunctionCheckState&>(*this) = FunctionCheckState{}; }

  // ---- the passes of analyze, in order ----
  void instantiateSpecializations();
  void markReflectedClasses();
  void checkOrdinaryFunctions();
  void checkQueuedInstances();

  // A task body (spawn, parallel branch, parallel foreach) is analysed one spawn level
  // deeper; names declared below the scope depth at entry are captures, recorded in
  // `captures`. The state saved at entry is put back by leaveTaskBody.
  struct TaskBodyState {
    int64_t scopeBase = 0;
    std::vector<Capture>* captures = nullptr;
    int32_t loopDepth = 0;
    int32_t switchDepth = 0;
    int32_t lockDepth = 0;
  };
  TaskBodyState enterTaskBody(std::vector<Capture>* captures);
  // A lambda inside another one reaches the variables it captures from outside the outer
  // lambda through the outer lambda's captures: they are added there.
  void captureForEnclosingLambda(const std::vector<Capture>& inner);
  void leaveTaskBody(const TaskBodyState& saved);

  Type checkIdent(IdentExpr* expr);
  Type checkThis(ThisExpr* expr);
  Type checkSpawnExpr(SpawnExpr* expr, const Type& expected);
  Type checkAwait(AwaitExpr* expr);
  Type checkMember(MemberExpr* expr);
  Type checkClassMember(MemberExpr* expr, const Type& object);
  Type checkPropertyMember(MemberExpr* expr, ClassInfo& info, const Type& object);
  Type checkEnumMember(MemberExpr* expr, const Type& object);
  Type checkLengthMember(MemberExpr* expr, const Type& object);
  Type checkModuleMember(MemberExpr* expr, const Type& object);
  Type checkQueryMember(MemberExpr* expr, const Type& object);
  // The kinds of `new`: checkNew picks one.
  void checkNewList(NewExpr* expr);
  void checkNewMap(NewExpr* expr);
  void checkNewArray(NewExpr* expr);
  void checkNewChannel(NewExpr* expr);
  void checkNewPrimitive(NewExpr* expr);
  void checkNewObject(NewExpr* expr);
  ClassInfo* newObjectClass(NewExpr* expr);
  FunctionDecl* chooseNamedConstructor(NewExpr* expr, const std::vector<FunctionDecl*>& ctors);
  FunctionDecl* choosePositionalConstructor(NewExpr* expr, const std::vector<FunctionDecl*>& ctors);
  Type checkIndex(IndexExpr* expr);
  Type checkBinary(BinaryExpr* expr);
  void floatOperands(BinaryExpr* expr, const Type& computed);
  Type checkUnary(UnaryExpr* expr);
  Type checkTernary(TernaryExpr* expr, const Type& expected);
  Type checkCast(CastExpr* expr);
  // An integer constant (a literal, or an expression folded from literals and compiletime
  // calls, by its exact value) stored into an integer `target` of up to 64 bits must be a
  // value of it: outside the range it is refused naming the value and the type, or
  // replaced by the literal that the target's explicit wrap or saturate policy makes of
  // it. The branches of `?:`, the `=>` arms of a match and the slots of a tuple literal
  // reach the target (or the tuple's slot types) one by one.
  void fitIntegerConstant(const Type& target, ExprPtr& value, int32_t line);
  // Every site where a value meets a declared type calls this (the list of sites is at its
  // definition): fitIntegerConstant, then an integer reaching a float slot becomes that
  // float as the explicit cast makes it; a value whose nested slots would change
  // representation (a variable of `(int, int)` for `(double, int)`) is refused.
  void acceptValue(const Type& target, ExprPtr& value, int32_t line);
  void convertToFloat(const Type& target, ExprPtr& value);
  // "atribuição de tipo incompatível", naming the target's and the value's types.
  [[noreturn]] void refuseAssignment(const Type& target, const Type& value, int32_t line, const Node& valueNode);
  // A cast whose operand and target are class, interface or struct types: refuses one
  // that no object can pass (naming both types), marks a downcast to be checked at run
  // time, and tells whether it handled the cast (false: neither side is such a type).
  bool checkClassCast(CastExpr* expr, const Type& operand, const Type& target);
  // Integers wider than 64 bits are held, copied, compared and printed as one 64-bit
  // word on every code path: an expression that computes a new value of such a type
  // (operator, negation, ++/--, compound assignment, cast) is refused at its line.
  void refuseWideIntegerResult(const Type& result, int32_t line);
  Type checkArrayLit(ArrayLitExpr* expr);
  Type checkTupleLit(TupleLitExpr* expr, const Type& expected);
  Type checkIdentCall(CallExpr* call, IdentExpr* callee);
  // A call by the bare name of a method of the current method's class or of a base class
  // (methods are called through an object): refused with the form to write. Returns
  // when the name is no such method.
  void refuseBareMethodCall(const CallExpr& call, const std::string& name);
  Type checkBaseCall(CallExpr* call, MemberExpr* callee);
  Type checkMemberCall(CallExpr* call, MemberExpr* callee);
  Type checkOptMemberCall(CallExpr* call, OptMemberExpr* callee);
  Type bindFunctionCall(CallExpr* call, FunctionDecl* fn);
  // Checks call arguments against a function's parameters (out/ref rules and the
  // argument-type comparison); `useExpected` passes parameter types as expected types.
  void checkCallArgs(CallExpr* call, FunctionDecl* fn, bool useExpected);
  void checkArgType(ExprPtr& arg, const Type& paramType, size_t position);
  void warnDeprecated(const FunctionDecl* fn, int32_t line);
  Type checkBuiltinCall(CallExpr* call, const std::string& name, bool& handled);
  Type checkStdlibCall(CallExpr* call, const std::string& name, const std::string& moduleName);
  void checkBuiltinListElements(const BuiltinSig& row, const std::vector<ExprPtr>& args,
                                const std::vector<Type>& argTypes);
  Type checkReflectionQuery(CallExpr* call, const std::string& name);
  Type checkBuiltinMethod(CallExpr* call, const Type& receiver, const std::string& method);
  Type checkEnumMethod(CallExpr* call, const Type& receiver, const std::string& method);
  Type checkListMethod(CallExpr* call, const Type& receiver, const std::string& method);
  Type checkMapMethod(CallExpr* call, const Type& receiver, const std::string& method);
  Type checkOptionMethod(CallExpr* call, const Type& receiver, const std::string& method);
  Type checkResultMethod(CallExpr* call, const Type& receiver, const std::string& method);
  Type checkTaskMethod(CallExpr* call, const Type& receiver, const std::string& method);
  Type checkChannelMethod(CallExpr* call, const Type& receiver, const std::string& method);
  Type checkSyncMethod(CallExpr* call, const Type& receiver, const std::string& method);
  void inferParamsInStmt(const Stmt* stmt, LambdaInference& inference);
  void inferParamsInExpr(const Expr* expr, const Expr* parent, LambdaInference& inference);
  void collectParamRefs(const Expr* expr, const LambdaInference& inference, std::vector<size_t>& out) const;
  Type lambdaOperandType(const Expr* operand, const LambdaInference& inference) const;
  // ---- statements: one function per statement kind (checkStmt dispatches) ----
  void requireBoolCondition(Expr* cond, int32_t line, const char* message);
  void checkNestedBlock(BlockStmt* stmt, const Type& returnType);
  void checkIf(IfStmt* stmt, const Type& returnType);
  void checkFor(ForStmt* stmt, const Type& returnType);
  void checkWhile(WhileStmt* stmt, const Type& returnType);
  void checkDoWhile(DoWhileStmt* stmt, const Type& returnType);
  void checkLoopExit(int32_t line, bool isBreak);
  void checkSwitch(SwitchStmt* stmt, const Type& returnType);
  void checkPanic(PanicStmt* stmt);
  void checkThrow(ThrowStmt* stmt);
  void checkLock(LockStmt* stmt, const Type& returnType);
  void checkSpawnStmt(SpawnStmt* stmt, const Type& returnType);
  void checkParallel(ParallelStmt* stmt, const Type& returnType);
  void checkDestructure(StmtDestructure* stmt);
  void checkVarDeclStmt(StmtVarDecl* stmt);
  void checkForeach(ForeachStmt* stmt);
  // A loop body: break and continue inside it leave this loop.
  void checkLoopBody(Stmt* body, const Type& returnType);
  void checkTryStmt(TryStmt* stmt);
  void checkReturn(ReturnStmt* stmt, const Type& returnType);
  Type checkReturnedValue(ExprPtr& value, const Type* expected, int32_t line);
  void checkDeriveField(const VarDecl& field, const Type& fieldType, const std::string& trait,
                        const std::string& selfName);
  void deriveEquality(DeriveTarget& target);
  void deriveComparison(DeriveTarget& target);
  void deriveHash(DeriveTarget& target);
  void deriveClone(DeriveTarget& target);
  void queueDerivedFunction(std::unique_ptr<FunctionDecl> fn, const ClassDecl& decl, bool genericInstance);
  // The entry of `expr` (`==` or `!=` on two cells of type `cell`) in comparedCells,
  // made at this comparison when it is the first of that type and operator.
  int32_t comparedCellEntry(const BinaryExpr& expr, const Type& cell);
  void registerDerivedMethod(ClassInfo& info, const std::string& classKey, const std::string& methodName,
                             const std::string& function, bool takesOther, const Type& resultType);

 public:
  // ---- the checker's own tables ----
  struct GenericSlotOrigin {
    const FunctionDecl* method = nullptr;  // the declaration instantiated
    const FunctionDecl* instance = nullptr;
    std::string owner;
    std::vector<Type> typeArgs;
    int32_t line = 0;
  };
  std::vector<GenericSlotOrigin> genericSlotOrigins;
  std::set<std::string> moduleNames;
  std::map<std::string, std::string> moduleAliases;
  std::map<std::string, std::vector<std::string>> classShortNames;
  std::map<std::string, Type> typeAliases;
  std::map<std::string, std::string> reexports;
  // Where checking stands: the file and module of the declaration being checked and the
  // function whose body is being checked (null between functions).
  std::string currentFile;
  std::string currentModule;                    // empty for the root file
  FunctionDecl* currentFunction = nullptr;
  // The innermost statement and expression being checked (null outside them): an error
  // that names no construct of its own is marked inside the expression, else inside the
  // statement, when it is on their line.
  const Stmt* currentStatement = nullptr;
  const Expr* currentExpression = nullptr;
  // The scope stack, outermost first. A deque, so a reference to a scope stays valid
  // while inner scopes are pushed.
  std::deque<Scope> scopes;
  std::map<std::string, std::vector<FunctionDecl*>> genericFunctions;
  std::set<FunctionDecl*> checkedInstances;
  // The type bindings of the generic declaration being cloned; null outside a clone.
  std::map<std::string, Type>* currentSubstitution = nullptr;

 private:
  std::map<std::string, std::vector<Decl*>> declsByModule;
  std::map<std::string, std::vector<std::string>> enumShortNames;
  std::vector<std::string> resolutionStack;     // aliases and re-exports being resolved
  // Generic class instances whose field types are being resolved, innermost last.
  std::vector<std::pair<std::string, std::vector<Type>>> instancesInProgress;
  // The type parameters of the generic class whose base is being resolved: a base over
  // them satisfies a constraint that the parameter itself declares.
  const std::vector<TypeParam>* baseOverParameters = nullptr;
  std::map<std::string, FunctionDecl*> instances;
  // What asked for each generic instance (function, method or class record): its
  // template, the nesting depth of its type arguments and the instance whose checking
  // requested it (null or a non-instance for a request from ordinary code).
  struct InstanceOrigin {
    const void* templ = nullptr;
    int32_t depth = 0;
    const void* requester = nullptr;
  };
  std::unordered_map<const void*, InstanceOrigin> instanceOrigins;
  // Refuses a new instance of `templ` over `typeArgs` asked for by `requester` when the
  // chain of requesters already made that template over ever smaller type arguments
  // often enough that the requests can only go on without end; the error names the
  // function or class `name` and shows the instance as `shown`.
  void checkInstanceGrowth(const void* templ, const std::vector<Type>& typeArgs, const void* requester,
                           const std::string& name, const std::string& shown, int32_t line);
  void recordInstanceOrigin(const void* instance, const void* templ, const std::vector<Type>& typeArgs,
                            const void* requester);
  std::vector<std::unique_ptr<Node>> ownedNodes;     // synthesised declarations and nodes
  // `new` expressions already checked: a node visited twice keeps its first selection.
  std::set<const NewExpr*> checkedNews;

  // Positions in `functions` of the entries whose declaration has this name, ascending.
  // The index catches up with entries appended since the last lookup, so every producer
  // may keep appending to `functions` directly; entries are never removed or renamed.
  const std::vector<size_t>& functionsNamed(const std::string& name);
  std::unordered_map<std::string, std::vector<size_t>> functionsByName;
  size_t functionsIndexed = 0;

  void registerPassA(Decl& decl);
  void registerNestedEnums(ClassDecl& decl, const std::string& classKey);
  void registerFunction(FunctionDecl& fn);
  void registerGlobal(VarDecl& var);
  void registerEnumPayloads(EnumDecl& decl);
  Type resolveGenericClassUse(const Type& type, int32_t line);
  Type resolveShortTypeName(const Type& type, int32_t line);
  Type resolveQualifiedTypeName(const Type& type, int32_t line);
  // The type that the re-exported name `q` stands for (`target`); a re-export that leads
  // back to itself is an error.
  Type resolveReexport(const std::string& q, const std::string& target, int32_t line);
  void resolveBaseList(const std::string& qualifiedName, ClassInfo& info);
  void checkExternFunction(FunctionDecl& decl);
  void checkParameterDefault(const FunctionDecl& decl, Param& param);
  // Adds a local array held in the frame to the function's total; refuses the one that
  // takes the total past what a thread's stack can hold.
  void checkLocalArrayFits(const std::string& name, const Type& arrayType, int32_t line);
};

}  // namespace kvor
