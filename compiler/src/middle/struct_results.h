// Struct results written into storage the caller gives: which functions take such
// storage and which calls pass it. The one rule every generator reads (x64 from HIR and
// from the syntax tree, LLVM).
#pragma once

#include <vector>

#include "frontend/hir.h"
#include "sema/semantic.h"

namespace kvor {

// True for a function whose struct result can be written into its caller's storage: it
// returns a struct whose value fits in a frame (middle/frame_structs.h) and is an
// ordinary function, method or lambda (no task, async function, entry, extern or
// constructor). Such a function has a second way in that takes the address of the
// storage (the payload of the outer block of an area laid out as frameStructLayout lays
// out the result's type, header words written by the caller); a null address asks for
// today's heap block. Its `return` copies the value's words into that storage, nested
// values into the area's nested blocks, and returns the storage's address. A vtable slot
// holds that second way in, and every call through the slot gives storage or null (the
// methods sharing a slot return the same type); a closure made of a lambda holds it too
// (see functionValuesTakeStorage); a C caller keeps the plain entry, which returns a heap
// block.
bool returnsIntoStorage(const Semantic& semantic, const FunctionDecl* decl);

// True for a function type whose values are called with storage for the result or null:
// it returns a struct whose value fits in a frame. A call through a function value does
// not know its target, so the type decides; a lambda's type returns its return type, and
// a struct type is assignable only to itself, so every lambda a value of the type can
// hold has the second way in, which its closure's code word names.
bool functionValuesTakeStorage(const Semantic& semantic, const Type& functionType);

// The call that writes a value's struct result into the caller's storage: the value
// itself (or what the lowering's struct copy of it copies), when it is a call, direct or
// through the vtable, of a function for which returnsIntoStorage holds, a call through a
// function value whose type functionValuesTakeStorage accepts (its target is null), or a
// read of a property whose getter returnsIntoStorage holds for (`o.p`, `p` of `this` or
// of its class: a call of the getter in all but syntax); null for any other value. A
// generator computes that value in place of the value, passes the storage only to the
// call of resultStorageTarget it makes while doing so (the first one; a call through a
// function value, that very call), and copies the result itself when that was none.
const HirExpr* resultStorageCall(const Semantic& semantic, const HirExpr* value);

// The same for a syntax-tree value, where `a?.m(args)` whose result is the struct itself
// is such a call too (through the HIR, its lowering writes the result into a temporary the
// frame holds, which that call is given): with `a` null it writes zero words into the
// storage, as a copy of null would, and gives the storage's address.
const Expr* resultStorageCall(const Semantic& semantic, const Expr* value);

// The function a value resultStorageCall gives calls (the method of `a?.m(args)`, a
// property's getter): the one given the storage.
const FunctionDecl* resultStorageTarget(const HirExpr* value);
const FunctionDecl* resultStorageTarget(const Expr* value);

// The value a struct copy the lowering made was made of (`value` itself for any other
// expression): a generator that copies the value itself reads that.
const HirExpr* withoutStructCopy(const HirExpr* value);

// A struct value read out of such a call's result: the result itself, or a nested struct
// value of it, `f(...).a.b` (plain fields read after the call or the getter). Gives the
// call and, in `fields`, the fields read from its result in the order they are read; null
// for any other value.
const HirExpr* nestedResultRead(const Semantic& semantic, const HirExpr* value, std::vector<const HirMember*>& fields);
const Expr* nestedResultRead(const Semantic& semantic, const Expr* value, std::vector<const MemberExpr*>& fields);

}  // namespace kvor
