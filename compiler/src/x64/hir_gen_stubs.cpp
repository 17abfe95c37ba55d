// Temporary stand-ins for the HIR generator's members until their definitions land;
// each one stops the compilation with a clear error instead of emitting wrong code.
#include "x64/codegen.h"

#include "frontend/compile_error.h"

namespace kvor {

namespace {
// The attribute lets the bool and pointer members below consist of this call alone: control never
// comes back from it, so they need no return statement. Without it they would appear to run off
// the end of a function that owes a value.
[[noreturn]] void notImplemented(const char* what) {
  // The member's name goes into the middle of the text, so a call of genHirCall ends with "kvorc:
  // x64: genHirCall not implemented". The std::string around the first piece is needed because two
  // character pointers can't be joined with +.
  throw CompileError{0, 0, std::string("kvorc: x64: ") + what + " not implemented"};
}
}  // namespace

// Parameters stay unnamed since the bodies read none of them, but their types must match the class
// declaration exactly. A program may hold one definition of a member, so an entry here can't be
// linked together with a full definition of the same member.
void Codegen::genHirFunction(const FunctionDecl*, HirBlock*) { notImplemented("genHirFunction"); }
void Codegen::scanHirBlock(const HirBlock*) { notImplemented("scanHirBlock"); }
void Codegen::scanHirExpr(const HirExpr*) { notImplemented("scanHirExpr"); }
bool Codegen::isReferenceLocal(const CodegenVar&) { notImplemented("isReferenceLocal"); }
void Codegen::genPendingHirFunctions() {
  // An empty queue returns normally, so a program that lifted no lambda or task gets through this
  // step. The error is raised only when a body is actually waiting.
  if (!pendingHirFunctions.empty()) notImplemented("genPendingHirFunctions");
}
void Codegen::genHirStmt(HirStmt*) { notImplemented("genHirStmt"); }
bool Codegen::canTailCallSelfHir(const HirCall*) { notImplemented("canTailCallSelfHir"); }
void Codegen::genTailCallSelfHir(const HirCall*) { notImplemented("genTailCallSelfHir"); }
void Codegen::genHirVarDecl(HirVarDecl*) { notImplemented("genHirVarDecl"); }
void Codegen::genHirParallelForeach(HirParallelForeach*) { notImplemented("genHirParallelForeach"); }
void Codegen::genHirExpr(const HirExpr*) { notImplemented("genHirExpr"); }
void Codegen::genHirJumpIfFalse(const HirExpr*, const std::string&) { notImplemented("genHirJumpIfFalse"); }
void Codegen::genHirJumpIfTrue(const HirExpr*, const std::string&) { notImplemented("genHirJumpIfTrue"); }
void Codegen::genArrayLitStore(const CodegenVar&, const Type&, const HirArrayLit*, int64_t) {
  notImplemented("genArrayLitStore");
}
void Codegen::genListElemAddr(const HirExpr*, const HirExpr*) { notImplemented("genListElemAddr"); }
void Codegen::genHirAddress(const HirExpr*) { notImplemented("genHirAddress"); }
void Codegen::genHirNew(const HirNew*) { notImplemented("genHirNew"); }
bool Codegen::isAddressableHir(const HirExpr*) { notImplemented("isAddressableHir"); }
void Codegen::genHirCall(FunctionDecl*, const std::vector<const HirExpr*>&, const HirExpr*, bool) {
  notImplemented("genHirCall");
}
void Codegen::genNativeCall(const HirCall*, const BuiltinSig&) { notImplemented("genNativeCall"); }
void Codegen::genExternCall(const HirCall*) { notImplemented("genExternCall"); }
void Codegen::genClosureCall(const HirCall*) { notImplemented("genClosureCall"); }
void Codegen::genHirPrint(const HirCall*) { notImplemented("genHirPrint"); }
void Codegen::genHirCallExpr(const HirCall*) { notImplemented("genHirCallExpr"); }
void Codegen::genHirBinary(const HirBinary*) { notImplemented("genHirBinary"); }
void Codegen::genHirUnary(const HirUnary*) { notImplemented("genHirUnary"); }
void Codegen::genHirCast(const HirCast*) { notImplemented("genHirCast"); }
void Codegen::genHirEnumVariant(const std::string&, int32_t, const std::vector<const HirExpr*>&) {
  notImplemented("genHirEnumVariant");
}
void Codegen::genHirOptCtor(const HirOptCtor*) { notImplemented("genHirOptCtor"); }
void Codegen::genHirAwait(const HirAwaitExpr*) { notImplemented("genHirAwait"); }
// The body is taken by value, so ownership has already left the caller when the error is thrown.
// The tree is destroyed during unwinding, and a caller that catches the error can't use it again.
FunctionDecl* Codegen::liftHirLambda(std::unique_ptr<HirBlock>, const std::vector<HirParam>&, const Type&,
                                     const std::vector<Capture>&) {
  notImplemented("liftHirLambda");
}
void Codegen::genHirLambda(HirLambda*) { notImplemented("genHirLambda"); }
// Ownership works as in liftHirLambda. The throw comes before a declaration is made or the pending
// queue is touched.
FunctionDecl* Codegen::liftHirTask(std::unique_ptr<HirBlock>, const std::vector<Capture>&, const std::string&) {
  notImplemented("liftHirTask");
}
void Codegen::genHirSpawnExpr(HirSpawnExpr*) { notImplemented("genHirSpawnExpr"); }
void Codegen::emitSpawnCall(const FunctionDecl*, const std::vector<Capture>&) { notImplemented("emitSpawnCall"); }

}  // namespace kvor
