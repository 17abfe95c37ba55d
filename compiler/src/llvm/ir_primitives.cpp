// Emission primitives of the IR emitter: temporaries, labels, terminators, conversions
// between words and doubles, loads and stores through address words, frame slots, and
// calls of runtime and C functions through their recorded declarations.
#include <algorithm>
#include <string>
#include <vector>

#include "llvm/ir_gen.h"
#include "sema/stdlib_table.h"

namespace kvor {

namespace {

// The LLVM type a parameter of a table row passes as.
const char* irParameterType(BuiltinParam kind) {
  switch (kind) {
    case BuiltinParam::Float:
      return "double";
    case BuiltinParam::Bool:
    case BuiltinParam::Char:
    case BuiltinParam::Int32:
      return "i32";
    // Not an LLVM type but a mark for callRuntime, which writes it as i64 and passes a double by
    // its bits (toWord). A parameter marked i64 gets the double converted by value instead
    // (toInt).
    case BuiltinParam::Word:
      return "word";
    case BuiltinParam::FrameAddress:
      return "ptr";
    default:
      return "i64";
  }
}

// C parameter or result type of an extern declaration's Kvor type.
std::string cTypeOf(const Type& type) {
  switch (type.kind) {
    case TypeKind::Void:
      return "void";
    case TypeKind::Float:
      return type.bits <= 32 ? "float" : "double";
    case TypeKind::Int:
    case TypeKind::UInt:
      if (type.bits <= 8) return "i8";
      if (type.bits <= 16) return "i16";
      if (type.bits <= 32) return "i32";
      return "i64";
    // The i8 result is widened with zext, because findCallee marks Bool as well as UInt results
    // returnsUnsigned.
    case TypeKind::Bool:
      return "i8";
    case TypeKind::Char:
      return "i32";
    default:
      return "i64";
  }
}

// A decimal constant that the narrow integer type holds as it is.
bool fitsConstant(const std::string& text, const std::string& type) {
  // Temporaries start with '%'. The characters '.', 'x' and 'e' rule out floating and hexadecimal
  // spellings, and also true and false, which std::stoll could not read.
  if (!llvmIsBareOperand(text) || text[0] == '%' || text.find_first_of(".xe") != std::string::npos) return false;
  const int64_t value = std::stoll(text);
  const int32_t bits = type == "i8" ? 8 : type == "i16" ? 16 : 32;
  // For i8 the range is -128 to 127: 127 is written straight into the call, while 200 is refused
  // and callRuntime emits a trunc for it.
  return value >= -(int64_t{1} << (bits - 1)) && value < (int64_t{1} << (bits - 1));
}

}  // namespace

// The counter only goes up here, since LLVM IR allows one definition for each name in a function.
std::string IrGen::newTemp() { return "%t" + std::to_string(tempCounter++); }

std::string IrGen::newLabel(const std::string& prefix) { return prefix + "." + std::to_string(labelCounter++); }

void IrGen::emit(const std::string& instruction) {
  // Code after a terminator starts a block of its own that nothing branches to.
  if (blockEnded) {
    out << newLabel("dead") << ":\n";
    blockEnded = false;
  }
  out << "  " << instruction << "\n";
  // The state is read from the instruction's text, so a terminator must start with one of these
  // words. The release marker is a comment and leaves the block open for the return that follows
  // it.
  blockEnded = instruction.rfind("ret ", 0) == 0 || instruction.rfind("br ", 0) == 0 ||
               instruction.rfind("unreachable", 0) == 0 || instruction.rfind("switch ", 0) == 0;
}

void IrGen::placeLabel(const std::string& label) {
  // LLVM blocks do not fall through, so a block still open gets an explicit branch to the new
  // label. After a terminator the label is written directly, with no dead block between.
  branchTo(label);
  out << label << ":\n";
  blockEnded = false;
}

void IrGen::branchTo(const std::string& label) {
  // Without this test, emit would open a dead block just to hold the branch, for instance at the
  // end of a body that has already returned.
  if (!blockEnded) emit("br label %" + label);
}

bool IrGen::isTerminated() const { return blockEnded; }

std::string IrGen::toWord(const IrValue& value) {
  if (!value.isFloat) return value.text;
  const std::string t = newTemp();
  // The bits stay as they are: 1.0 becomes 4607182418800017408, and fromWord turns that back into
  // 1.0. Use toInt where the number itself is wanted.
  emit(t + " = bitcast double " + value.text + " to i64");
  return t;
}

std::string IrGen::toInt(const IrValue& value) {
  if (!value.isFloat) return value.text;
  const std::string t = newTemp();
  // Converts by value and drops the fraction: 2.7 gives 2 and -2.7 gives -2.
  emit(t + " = fptosi double " + value.text + " to i64");
  return t;
}

std::string IrGen::toDouble(const IrValue& value) {
  if (value.isFloat) return value.text;
  const std::string t = newTemp();
  emit(t + " = sitofp i64 " + value.text + " to double");
  return t;
}

IrValue IrGen::fromWord(const std::string& word, bool wantFloat) {
  if (!wantFloat) return {word, false};
  const std::string t = newTemp();
  emit(t + " = bitcast i64 " + word + " to double");
  return {t, true};
}

IrValue IrGen::coerce(const IrValue& value, const Type& type) {
  if (type.kind == TypeKind::Float) return {toDouble(value), true};
  // These types say nothing about the representation, so the value keeps its own isFloat flag. Any
  // other type that is not Float ends up as an integer.
  if (type.kind == TypeKind::Void || type.kind == TypeKind::Unknown || type.kind == TypeKind::TypeParam) return value;
  return {toInt(value), false};
}

IrValue IrGen::loadFrom(const std::string& pointer, bool wantFloat, bool atomic) {
  const std::string t = newTemp();
  const std::string type = wantFloat ? "double" : "i64";
  if (atomic) {
    emit(t + " = load atomic " + type + ", ptr " + pointer + " seq_cst, align 8");
  } else {
    emit(t + " = load " + type + ", ptr " + pointer + ", align 8");
  }
  return {t, wantFloat};
}

void IrGen::storeTo(const std::string& pointer, const IrValue& value, bool atomic) {
  // The value's own flag picks the LLVM type, not the type of the slot. Both are eight bytes wide,
  // so a caller that needs a certain representation coerces before storing.
  const std::string typed = std::string(value.isFloat ? "double " : "i64 ") + value.text;
  if (atomic) {
    emit("store atomic " + typed + ", ptr " + pointer + " seq_cst, align 8");
  } else {
    emit("store " + typed + ", ptr " + pointer + ", align 8");
  }
}

IrValue IrGen::loadWord(const std::string& address, bool wantFloat, bool atomic) {
  const std::string p = newTemp();
  // Addresses travel through the emitter as i64 words and become pointers only at the access
  // itself.
  emit(p + " = inttoptr i64 " + address + " to ptr");
  return loadFrom(p, wantFloat, atomic);
}

void IrGen::storeWord(const std::string& address, const IrValue& value, bool atomic) {
  const std::string p = newTemp();
  emit(p + " = inttoptr i64 " + address + " to ptr");
  storeTo(p, value, atomic);
}

std::string IrGen::addOffset(const std::string& address, int64_t offset) {
  // A zero offset emits nothing and hands back the same operand, so the result is not always a new
  // temporary.
  if (offset == 0) return address;
  const std::string t = newTemp();
  emit(t + " = add i64 " + address + ", " + std::to_string(offset));
  return t;
}

std::string IrGen::slotAddress(const std::string& slot) {
  const std::string t = newTemp();
  emit(t + " = ptrtoint ptr " + slot + " to i64");
  return t;
}

std::string IrGen::newSlot(const std::string& name, int64_t words) {
  // The counter keeps two locals of the same name apart, such as one that shadows another.
  const std::string slot = "%.l" + std::to_string(localCounter++) + "." + name;
  const std::string quoted = slot.substr(0, 1) + llvmGlobalName(slot.substr(1));
  // A request for zero words still takes one, matching the single i64 below; three words add 24
  // bytes.
  allocaBytes += 8 * std::max<int64_t>(words, 1);
  if (words <= 1) {
    // The alloca goes to its own stream and not to out: inside a loop body it would take new stack
    // on every pass.
    allocas << "  " << quoted << " = alloca i64, align 8\n";
  } else {
    allocas << "  " << quoted << " = alloca [" << words << " x i64], align 8\n";
  }
  return quoted;
}

std::string IrGen::tlsAddress(int32_t offset) {
  if (singleThread) {
    const std::string block = newTemp();
    // This call is written out directly and leaves no entry in callees, unlike the table row used
    // below.
    emit(block + " = call i64 @kvor.tls.get()");
    return addOffset(block, offset);
  }
  const IrValue block = callTableRow(Builtin::TlsBlock, {});
  return addOffset(block.text, offset);
}

std::string IrGen::boolWord(const std::string& i1) {
  const std::string t = newTemp();
  // A true i1 must become 1; sign extension would make it -1.
  emit(t + " = zext i1 " + i1 + " to i64");
  return t;
}

std::string IrGen::truthOf(const IrValue& value) {
  const std::string t = newTemp();
  if (value.isFloat) {
    // The unordered comparison makes NaN count as true, while 0.0 and -0.0 both count as false.
    emit(t + " = fcmp une double " + value.text + ", 0.0");
  } else {
    emit(t + " = icmp ne i64 " + value.text + ", 0");
  }
  return t;
}

void IrGen::declareFunction(const std::string& name, const std::string& returnType,
                            const std::vector<std::string>& params) {
  // The first declaration of a name wins; a later one with other types changes nothing.
  if (callees.count(name)) return;
  Callee callee;
  callee.returnType = returnType;
  callee.params = params;
  callees[name] = callee;
}

// A row's function, declared from the row unless an earlier call declared it already.
void IrGen::declareLibraryFunction(const BuiltinSig& row) {
  const std::string name = row.runtimeSymbol;
  if (callees.count(name) != 0) return;
  std::vector<std::string> params;
  for (BuiltinParam kind : row.paramKinds) params.push_back(irParameterType(kind));
  // The line is the last parameter, matching the argument callTableRow appends.
  if (row.takesLine) params.push_back("i64");
  std::string ret = "i64";
  if (row.retKind == BuiltinResult::Float) ret = "double";
  if (row.retKind == BuiltinResult::Void || row.has(BuiltinTrait::NoReturn)) ret = "void";
  declareFunction(name, ret, params);
  // Results of int<32> rows keep only their low 32 bits, bool rows their low byte.
  Callee& callee = callees[name];
  if (ret != "i64") return;
  // The part after the colon is a private mark, not LLVM syntax: callRuntime splits it off and
  // narrows the result after the call.
  if (row.retKind == BuiltinResult::Int32) callee.returnType = "i64:i32";
  if (row.retKind == BuiltinResult::Bool) callee.returnType = "i64:i8";
}

std::string IrGen::rowFunction(Builtin id) {
  // Records the declaration even when the caller only needs the symbol and makes no call through
  // callRuntime.
  declareLibraryFunction(builtinRow(id));
  return "@" + llvmGlobalName(runtimeSymbol(id));
}

const IrGen::Callee* IrGen::declaredOrRuntimeCallee(const std::string& name) {
  auto it = callees.find(name);
  if (it != callees.end()) return &it->second;
  if (const BuiltinSig* row = builtinRowOfSymbol(name)) {
    declareLibraryFunction(*row);
    return &callees[name];
  }
  return nullptr;
}

IrValue IrGen::callTableRow(Builtin id, std::vector<IrValue> args) {
  const BuiltinSig& row = builtinRow(id);
  declareLibraryFunction(row);
  // stmtLine is the line emitStmt last recorded. A caller with a line of its own, such as
  // emitAssert, goes to callRuntime directly so that none is appended.
  if (row.takesLine) args.push_back({std::to_string(stmtLine), false});
  return callRuntime(row.runtimeSymbol, args);
}

const IrGen::Callee* IrGen::findCallee(const std::string& name) {
  // Names already recorded and runtime rows come before the program's extern declarations, so an
  // extern with a runtime function's name gets the runtime signature.
  if (const Callee* known = declaredOrRuntimeCallee(name)) return known;
  for (const FunctionEntry& entry : sema.functions) {
    const FunctionDecl* decl = entry.decl;
    if (decl == nullptr || !decl->isExtern || decl->name != name) continue;
    std::vector<std::string> params;
    for (const auto& p : decl->params) params.push_back(cTypeOf(p->type));
    declareFunction(name, cTypeOf(decl->returnType), params);
    callees[name].returnsUnsigned = decl->returnType.kind == TypeKind::UInt || decl->returnType.kind == TypeKind::Bool;
    return &callees[name];
  }
  return nullptr;
}

IrValue IrGen::callRuntime(const std::string& name, const std::vector<IrValue>& args) {
  const Callee* callee = findCallee(name);
  if (callee == nullptr) {
    // An unknown name is declared from this first call: every argument a raw word, the result i64.
    // Later calls reuse that record.
    std::vector<std::string> params(args.size(), "word");
    declareFunction(name, "i64", params);
    callee = &callees[name];
  }
  std::string list;
  for (size_t i = 0; i < args.size(); ++i) {
    // Arguments beyond the recorded parameters are passed as raw words.
    const std::string type = i < callee->params.size() ? callee->params[i] : "word";
    std::string operand;
    std::string text;
    if (type == "double") {
      operand = toDouble(args[i]);
      text = "double " + operand;
    } else if (type == "float") {
      operand = newTemp();
      // Conversions are emitted while the argument list is being built, so they stand before the
      // call that uses them.
      emit(operand + " = fptrunc double " + toDouble(args[i]) + " to float");
      text = "float " + operand;
    } else if (type == "word") {
      text = "i64 " + toWord(args[i]);
    } else if (type == "i64") {
      text = "i64 " + toInt(args[i]);
    } else if (!args[i].isFloat && fitsConstant(args[i].text, type)) {
      text = type + " " + args[i].text;  // a constant needs no truncation
    } else {
      operand = newTemp();
      emit(operand + " = trunc i64 " + toInt(args[i]) + " to " + type);
      text = type + " " + operand;
    }
    list += (i == 0 ? "" : ", ") + text;
  }
  std::string ret = callee->returnType;
  std::string narrowTo;
  // "i64:i8" splits into the call's type i64 and the narrowing type i8; a plain type has no colon
  // and narrowTo stays empty.
  const size_t colon = ret.find(':');
  if (colon != std::string::npos) {
    narrowTo = ret.substr(colon + 1);
    ret = ret.substr(0, colon);
  }
  const std::string symbol = "@" + llvmGlobalName(name);
  if (ret == "void") {
    emit("call void " + symbol + "(" + list + ")");
    // A void call has no result to name, so callers get the constant 0 as a usable operand.
    return {"0", false};
  }
  const std::string t = newTemp();
  emit(t + " = call " + ret + " " + symbol + "(" + list + ")");
  if (ret == "double") return {t, true};
  if (ret == "float") {
    const std::string d = newTemp();
    emit(d + " = fpext float " + t + " to double");
    return {d, true};
  }
  if (ret != "i64") {
    const std::string w = newTemp();
    emit(w + " = " + (callee->returnsUnsigned ? "zext " : "sext ") + ret + " " + t + " to i64");
    return {w, false};
  }
  if (!narrowTo.empty()) {
    const std::string n = newTemp();
    // The upper bits of the returned word are dropped and rebuilt: with i32, 4294967295 becomes
    // -1; with i8, 257 becomes 1.
    emit(n + " = trunc i64 " + t + " to " + narrowTo);
    const std::string w = newTemp();
    emit(w + " = " + std::string(narrowTo == "i8" ? "zext " : "sext ") + narrowTo + " " + n + " to i64");
    return {w, false};
  }
  return {t, false};
}

IrVar* IrGen::lookupVar(const std::string& name) {
  // Scopes are searched from the innermost outwards, so a shadowing local wins. The pointer refers
  // into the scope's own map and must not be kept once that scope is popped.
  for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
    auto found = it->find(name);
    if (found != it->end()) return &found->second;
  }
  return nullptr;
}

IrVar* IrGen::lookupVar(const HirVar* v) {
  IrVar* var = lookupVar(v->name);
  // A global that merely shares its name with a field or property is not the variable meant, so
  // the lookup gives null. A local found under the name is still returned.
  return var != nullptr && var->isGlobal && (v->isThisField || v->isProperty) ? nullptr : var;
}

}  // namespace kvor
