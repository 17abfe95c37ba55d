// kvor::Checker: the semantic analyser of one program, private to sema/. It registers every
// declaration, lays out classes, checks every function and enforces the static safety
// rules, filling the tables of kvor::Semantic (sema/semantic.h), the interface its
// clients see. This header holds the checker's state and the helpers that checker files
// of different concerns share. A helper of one checker file is a static function of that
// file taking the Checker it works for; what the files of one checker share, and the entry
// the expression checker calls, are declared in that checker's own header (call_check.h,
// operators.h, option_result.h, match_check.h, member_access.h, assignment_check.h,
// lambda_check.h). Every member is public so that those functions reach the state they
// work on. Adding a helper to one file rebuilds that file alone, one to a checker's header
// the files that include it; changing this header rebuilds sema/ and its unit tests.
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
    const Expr* returnValue = nullptr;  // the value of that first `return <value>`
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

class Checker : public Semantic, public FunctionCheckState {
 public:
  // Registers modules, aliases and declarations by module, and checks the module
  // dependencies. Throws CompileError on an alias conflict, an undeclared dependency
  // or a dependency cycle. The program must outlive the analyser.
  Checker(Program& program, const std::string& sourcePath);
  ~Checker() override;

  // Runs every pass (Semantic::analyze).
  void analyze() override;

  // The globals whose initialisers are being checked, outermost first, while
  // declarations are registered (a cycle between initialisers is named from it), and
  // those already checked.
  std::vector<const VarDecl*> globalsInProgress;
  std::set<const VarDecl*> checkedGlobals;
  bool checkingGlobals = false;
  // The words of `const` scalar globals whose initialisers are constants.
  std::map<const VarDecl*, int64_t> constantGlobalWords;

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
  const Node* enclosingConstruct(int32_t line) const;
  // Records a warning at `line` of the file being checked (see `warnings`), about the
  // expression or statement being checked when it stands on that line, as `error` does.
  void warn(int32_t line, const std::string& message);
  // The same warning, about `construct` (the declaration, arm or operand it names).
  void warn(int32_t line, const std::string& message, const Node& construct);
  // The same warning, about the columns `column` to `endColumn` of `line` (a construct
  // that is no node: a match arm).
  void warn(int32_t line, const std::string& message, int32_t column, int32_t endColumn);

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
  bool signatureMatches(const FunctionDecl& classMethod, const FunctionDecl& interfaceMethod,
                        const std::map<std::string, Type>* substitution);

  // ---- scopes, variables and function checking ----
  void checkFunction(FunctionDecl& decl);
  void checkBlock(BlockStmt& block, const Type& returnType);
  VarInfo declareVariable(const std::string& name, const Type& type, int32_t policy, bool isConst,
                          int32_t line, int32_t bindingKind, bool isAtomic, bool auxFlag);
  bool lookupVar(const std::string& name, VarInfo* info = nullptr, Type* type = nullptr,
                 int32_t* policy = nullptr, bool* isConst = nullptr, size_t* scopeIndex = nullptr) const;
  // The innermost entry for `name`, or null; the entry lives until its scope is popped.
  // `scopeIndex` receives the index of the scope holding it.
  // A global hidden by a member of the current instance method's class is not found.
  const ScopeEntry* findVar(const std::string& name, size_t* scopeIndex = nullptr) const;
  bool memberHidesGlobal(const std::string& name) const;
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
  // Checks the initialiser of a global, once; one that names another global whose
  // initialiser is not checked yet checks that one first, and a cycle between them is an
  // error that names it. Called for every global while declarations are registered.
  void checkGlobalInitialiser(VarDecl& global);
  // The global a name or a module member reads, when it is `const`; null otherwise.
  const VarDecl* constantGlobalOf(const Expr* expr) const;
  // The word a `const` scalar global holds (its initialiser's value, a double as its
  // bits), once its initialiser is checked and is a constant; nothing otherwise.
  std::optional<int64_t> constantGlobalWord(const VarDecl& global) const;
  // Records the word of a `const` scalar global whose checked initialiser is a constant.
  void noteConstantGlobal(const VarDecl& global);
  ConstValue evalConstExpr(const Expr* expr, const std::map<std::string, int64_t>& env, int32_t depth) const;
  ConstValue evalConstCall(const FunctionDecl* fn, const std::vector<int64_t>& args, int32_t depth) const;
  // Why the compile-time evaluation of `expr` stops (a call of a function that is not
  // `compiletime`, a statement it does not run, the step or nesting limit), or "" when it
  // gives a value.
  std::string constEvaluationFailure(const Expr* expr) const;

  // ---- generic templates checked on their own ----
  // While a template's body is checked with its type parameters left open: whether the
  // statement at hand met a type that names one (an error there may depend on them and is
  // left to the instances), and whether an error was found not to (it then ends the
  // analysis as any error does).
  struct TemplateCheck {
    std::set<std::string> parameterNames;  // the template's type parameters
    bool sawTypeParameter = false;
    bool confirmed = false;
  };
  TemplateCheck* templateCheck = nullptr;
  // Checks every generic function and every method of a generic class once, with its type
  // parameters open, for the errors that do not depend on them, whether or not anything
  // instantiates it. Nothing of the check stays: no warning, no instance over the open
  // parameters.
  void checkGenericTemplates();
  // A statement of a template's body: an error that depends on the type parameters skips
  // the statement (the names it declares stay, of an open type).
  void checkTemplateStmt(Stmt* stmt, const Type& returnType);
  // Records that the statement at hand met `type`, when it names a type parameter.
  void noteTemplateType(const Type& type);
  // A copy of a template's declaration with the type parameters `open` left open.
  std::unique_ptr<FunctionDecl> cloneTemplate(const FunctionDecl& templ, const std::set<std::string>& open);
  // In a template checked on its own, an instance over its open type parameters is never
  // made: the use is left to the template's instances.
  void refuseOpenInstance(const std::vector<Type>& typeArgs, int32_t line);

  // ---- expression and statement checking ----
  // The statement's own check, whatever the mode (checkStmt).
  void checkStmtOfKind(Stmt* stmt, const Type& returnType);
  // Checks an expression against an expected type (a hint; unknown when none), writes
  // the checked type and the resolution data into the node and returns the type.
  Type checkExpr(Expr* expr, const Type& expected);
  // The `expected` of checkExpr when the context expects no type: one shared unknown Type.
  static const Type& noExpectation();
  bool isOutParam(const VarBinding& binding) const;
  void checkArrayInit(ArrayLitExpr* literal, const Type& declared);
  static size_t requiredParamCount(const FunctionDecl* ctor);
  std::vector<ExprPtr>* constantPatternTests = nullptr;  // of the arm whose pattern is checked
  int32_t constantPatternCount = 0;                      // names the bindings of constant patterns
  std::set<std::string> unreachableArmWarnings;          // "path:line:message" already warned
  // Refuses `target` as the place a write goes to (an assignment, `++`/`--`, a `ref` or
  // `out` argument) when it is, or lies inside the value of, a variable declared `const`
  // or `readonly`.
  void refuseConstantTarget(const Expr* target, int32_t line);
  // Declares the local variable of `decl` with type `t` in the innermost scope.
  void declareLocalVariable(const VarDecl& decl, const Type& t, int32_t line);
  // Warns at an assignment inside a lambda to a local it captures: the lambda changes
  // only its own copy. Once per place, however often the body is checked.
  void warnCapturedAssignment(const Expr* target, int32_t line);
  std::set<std::string> capturedAssignmentWarnings;  // "path:line:name" already warned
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
  ClassInfo& instantiateGenericClass(const std::string& templateName, const std::vector<Type>& typeArgs,
                                     int32_t line);
  // Gives a stored instance its base, fields, interface arguments, methods and derives from
  // its template, whose member checks are done.
  void completeGenericInstance(const std::string& instanceName, int32_t line);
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
  int nullTestOf(const Expr* cond, std::string& name) const;
  // The property of a class or its nearest base that declares it, or null.
  const PropertyInfo* findProperty(const ClassInfo& info, const std::string& name) const;
  // Name of a derived function ("equ_", "cmp_", "hash_", "clone_" + the class-table key,
  // made symbol-safe); generated bodies call the functions by this same name.
  static std::string deriveFunctionName(const std::string& prefix, const std::string& classKey);

  // Derived functions by name: calls in generated bodies bind through this table.
  std::map<std::string, FunctionDecl*> derivedFunctions;

  // The state of the function checked last (or being checked), read by tests.
  const FunctionCheckState& functionState() const { return *this; }

  // Starts the state of a new function: every FunctionCheckState field to its initial value.
  void resetFunctionState() { static_cast<FunctionCheckState&>(*this) = FunctionCheckState{}; }

  // ---- task bodies and lambdas ----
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
  // Integers wider than 64 bits are held, copied, compared and printed as one 64-bit
  // word on every code path: an expression that computes a new value of such a type
  // (operator, negation, ++/--, compound assignment, cast) is refused at its line.
  void refuseWideIntegerResult(const Type& result, int32_t line);
  void checkArgType(ExprPtr& arg, const Type& paramType, size_t position);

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
    int32_t line = 0;  // the line of the use that asked for it
  };
  // The error being thrown names the instances it concerns already (endless instantiation).
  bool errorNamesInstances = false;
  std::unordered_map<const void*, InstanceOrigin> instanceOrigins;
  std::vector<std::unique_ptr<Node>> ownedNodes;     // synthesised declarations and nodes
  // `new` expressions already checked: a node visited twice keeps its first selection.
  std::set<const NewExpr*> checkedNews;

  // Positions in `functions` of the entries whose declaration has this name, ascending.
  // The index catches up with entries appended since the last lookup, so every producer
  // may keep appending to `functions` directly; entries are never removed or renamed.
  const std::vector<size_t>& functionsNamed(const std::string& name);
  std::unordered_map<std::string, std::vector<size_t>> functionsByName;
  size_t functionsIndexed = 0;

  void registerNestedEnums(ClassDecl& decl, const std::string& classKey);
  // The type that the re-exported name `q` stands for (`target`); a re-export that leads
  // back to itself is an error.
  Type resolveReexport(const std::string& q, const std::string& target, int32_t line);
};

}  // namespace kvor
