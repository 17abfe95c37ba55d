// Which struct locals and struct parameters of a function keep their value in the
// function's frame instead of a heap block, and how such a value is laid out there: the
// one rule every generator reads (x64 from HIR and from the syntax tree, LLVM).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "frontend/ast.h"
#include "frontend/hir.h"
#include "sema/semantic.h"

namespace kvor {

// One block of a frame struct: a header word laid out like a heap block's (the class
// index, never old, so a write barrier reading it does nothing) followed by the payload.
// Word offsets count from the start of the whole area.
struct FrameStructBlock {
  std::string className;
  int64_t headerWord = 0;        // the payload starts one word after it
  int64_t payloadWords = 0;
  std::vector<int64_t> referenceOffsets;  // byte offsets in the payload of managed references
  // Nested struct fields: byte offset in this payload and the index of their block.
  std::vector<std::pair<int64_t, size_t>> nested;
};

// The blocks of one struct value, the outer one first, and the words of the whole area.
struct FrameStructLayout {
  std::vector<FrameStructBlock> blocks;
  int64_t words = 0;
};

// True for a struct type whose value can live in a frame: its fields are scalars,
// references and nested struct values of such types (no fixed array, no type that holds
// itself), so its size is fixed.
bool fitsInFrame(const Semantic& semantic, const Type& type);

// The frame layout of a struct type for which fitsInFrame holds.
FrameStructLayout frameStructLayout(const Semantic& semantic, const Type& type);

// The struct locals and by-value struct parameters of a function that live in its frame.
// One stays in the frame when its type fits there and every use of it reads or writes its
// fields in place (a field of any depth, also through the receiver of a struct method),
// copies it out (into another struct local, a store into any place of its type, a
// return, a struct copy the lowering made for a list, map, channel, literal or payload,
// a by-value argument of a user function) or passes it as an `in` argument. Any other
// use keeps today's heap block: a `ref`/`out` argument of the whole struct, a capture,
// a lowering temporary (but a foreach variable and the temporary that holds a `?.` call's
// struct result, which starts null and reads as zero words), a comparison, a print, and
// any form not named here. Locals of
// spawn, parallel and parallel-foreach bodies never live in the frame (those bodies run
// in frames of their own); a name declared twice with different types neither.
std::set<std::string> collectFrameStructs(const Semantic& semantic, const FunctionDecl* decl, const HirBlock* body);

}  // namespace kvor
