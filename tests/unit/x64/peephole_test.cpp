// The two peephole passes: spacing of register moves, and folding a materialised
// comparison into one conditional jump.
#include "x64_test_support.h"

namespace kvor {
namespace {

// Rewrites assembly text and compares the result character by character with what is expected.
// Rows of input and expected text drive the tests of the two single passes, and shape() writes the
// five-line pattern that the fold recognises. The last two tests feed the same kind of text to
// TextSectionWriter, which does the work incrementally: complete lines are taken from a pending
// buffer, the taken prefix is erased, and finish() receives whatever is left. There the result
// must not depend on where the text was cut.
struct TextCase {
  const char* what;
  std::string input;
  std::string expected;
};

TEST(Peephole, NormalizeRegisterMoves) {
  // Only a movq between two different registers is rewritten, to two spaces of indentation and one
  // space after the comma. Rows marked as kept must come back unchanged, odd spacing included, so
  // the pass may not tidy a line it does not fully recognise. A final line without a line feed
  // gains one even when nothing else changes, while empty input stays empty.
  const std::vector<TextCase> cases = {
      {"register to register gets canonical spacing", "movq   %rax,%rbx\n", "  movq %rax, %rbx\n"},
      {"indented move", "\t movq %rax, %rcx\n", "  movq %rax, %rcx\n"},
      {"move onto itself kept", "movq %rax, %rax\n", "movq %rax, %rax\n"},
      {"immediate source kept", "movq $1, %rax\n", "movq $1, %rax\n"},
      {"memory source kept", "movq 8(%rsp), %rax\n", "movq 8(%rsp), %rax\n"},
      {"memory destination kept", "movq %rax, (%r10)\n", "movq %rax, (%r10)\n"},
      {"other mnemonics kept", "movsd %xmm0, %xmm1\nmovl %eax, %ecx\n", "movsd %xmm0, %xmm1\nmovl %eax, %ecx\n"},
      {"no comma kept", "movq %rax\n", "movq %rax\n"},
      {"tabs around both operands", "movq \t%rax\t,\t %rbx \t\n", "  movq %rax, %rbx\n"},
      {"a space before the comma keeps the line", "movq %rax ,%rbx\n", "movq %rax ,%rbx\n"},
      {"a tab alone before the source keeps the line", "movq\t%rax,%rbx\n", "movq\t%rax,%rbx\n"},
      {"one-letter source kept", "movq %,%rbx\n", "movq %,%rbx\n"},
      {"last line without line feed gains one", "movq %rax,%rdx", "  movq %rax, %rdx\n"},
      {"empty input", "", ""},
      {"labels and blank lines pass", ".L_x_1:\n\n# c\n", ".L_x_1:\n\n# c\n"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Codegen::normalizeRegisterMoves(c.input), c.expected);
  }
}

// Only the compare, the set and the jump vary between cases. The two middle lines, which widen %al
// and test it, are fixed, so a case built here can fail to fold only because of one of its three
// arguments. Each line ends with a line feed, which lets shapes be joined directly with other
// text.
std::string shape(const std::string& compare, const std::string& set, const std::string& jump) {
  return compare + "\n" + set + "\nmovzbl %al, %eax\ntestq %rax, %rax\n" + jump + "\n";
}

TEST(Peephole, FoldCompareBranches) {
  // The jump decides which condition survives. je and jz are taken when the materialised result is
  // zero, that is when the comparison was false, so the condition is inverted: setl with je
  // becomes jge. jne and jnz are taken when it was true, so setae with jne becomes jae. The five
  // lines must be adjacent, and an unknown set or jump leaves them all in place. When a shape
  // breaks, its lines come out once and in order, and the line that broke it may start a new
  // shape.
  const std::vector<TextCase> cases = {
      {"setl + je becomes jge", shape("cmpq %rcx, %rax", "setl %al", "je .Lif_else_3"),
       "cmpq %rcx, %rax\njge .Lif_else_3\n"},
      {"setne + jz becomes je", shape("cmpq %rcx, %rax", "setne %al", "jz .L_a_1"), "cmpq %rcx, %rax\nje .L_a_1\n"},
      {"setae + jne keeps the condition", shape("cmpq %rcx, %rax", "setae %al", "jne .L_b_2"),
       "cmpq %rcx, %rax\njae .L_b_2\n"},
      {"comisd + setb + jz becomes jae", shape("comisd %xmm1, %xmm0", "setb %al", "jz .L_c_3"),
       "comisd %xmm1, %xmm0\njae .L_c_3\n"},
      {"indented compare loses its indentation", shape("    cmpq %rcx, %rax", "  setg %al", "  jnz .L_d"),
       "cmpq %rcx, %rax\njg .L_d\n"},
      {"every inverse: a", shape("cmpq %rcx, %rax", "seta %al", "je .L"), "cmpq %rcx, %rax\njbe .L\n"},
      {"every inverse: be", shape("cmpq %rcx, %rax", "setbe %al", "je .L"), "cmpq %rcx, %rax\nja .L\n"},
      {"every inverse: le", shape("cmpq %rcx, %rax", "setle %al", "je .L"), "cmpq %rcx, %rax\njg .L\n"},
      {"every inverse: ge", shape("cmpq %rcx, %rax", "setge %al", "je .L"), "cmpq %rcx, %rax\njl .L\n"},
      {"every inverse: e", shape("cmpq %rcx, %rax", "sete %al", "je .L"), "cmpq %rcx, %rax\njne .L\n"},
      {"setp stops the fold", shape("cmpq %rcx, %rax", "setp %al", "je .L"),
       shape("cmpq %rcx, %rax", "setp %al", "je .L")},
      {"setz stops the fold", shape("cmpq %rcx, %rax", "setz %al", "je .L"),
       shape("cmpq %rcx, %rax", "setz %al", "je .L")},
      {"jmp as fifth line stops the fold", shape("cmpq %rcx, %rax", "setl %al", "jmp .L"),
       shape("cmpq %rcx, %rax", "setl %al", "jmp .L")},
      {"other first instruction", shape("testq %rcx, %rax", "setl %al", "je .L"),
       shape("testq %rcx, %rax", "setl %al", "je .L")},
      {"comment inside the shape blocks it",
       "cmpq %rcx, %rax\nsetl %al\n# [line 3]\nmovzbl %al, %eax\ntestq %rax, %rax\nje .L\n",
       "cmpq %rcx, %rax\nsetl %al\n# [line 3]\nmovzbl %al, %eax\ntestq %rax, %rax\nje .L\n"},
      {"blank line inside the shape blocks it", "cmpq %rcx, %rax\nsetl %al\n\nmovzbl %al, %eax\ntestq %rax, %rax\nje .L\n",
       "cmpq %rcx, %rax\nsetl %al\n\nmovzbl %al, %eax\ntestq %rax, %rax\nje .L\n"},
      {"fewer than five lines", "cmpq %rcx, %rax\nsetl %al\nmovzbl %al, %eax\ntestq %rax, %rax",
       "cmpq %rcx, %rax\nsetl %al\nmovzbl %al, %eax\ntestq %rax, %rax\n"},
      {"surrounding lines kept in order",
       "a:\n" + shape("cmpq %rcx, %rax", "setl %al", "je .L9") + "ret\n", "a:\ncmpq %rcx, %rax\njge .L9\nret\n"},
      {"consumed lines are not reused: two shapes back to back",
       shape("cmpq %rcx, %rax", "setl %al", "je .L1") + shape("cmpq %rdx, %rax", "setg %al", "jne .L2"),
       "cmpq %rcx, %rax\njge .L1\ncmpq %rdx, %rax\njg .L2\n"},
      {"a compare that breaks a shape opens its own",
       "cmpq %rcx, %rax\nsetl %al\n" + shape("cmpq %rdx, %rax", "setg %al", "je .L3"),
       "cmpq %rcx, %rax\nsetl %al\ncmpq %rdx, %rax\njle .L3\n"},
      {"a shape that does not fold passes whole before the next one folds",
       shape("cmpq %rcx, %rax", "setp %al", "je .L4") + shape("cmpq %rdx, %rax", "setb %al", "jne .L5"),
       shape("cmpq %rcx, %rax", "setp %al", "je .L4") + "cmpq %rdx, %rax\njb .L5\n"},
      {"a shape broken at its jump keeps every line once",
       "cmpq %rcx, %rax\nsetl %al\nmovzbl %al, %eax\ntestq %rax, %rax\nret\n" +
           shape("comisd %xmm1, %xmm0", "setae %al", "jz .L6"),
       "cmpq %rcx, %rax\nsetl %al\nmovzbl %al, %eax\ntestq %rax, %rax\nret\ncomisd %xmm1, %xmm0\njb .L6\n"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Codegen::foldCompareBranches(c.input), c.expected);
  }
}

// The text section is built in batches between functions: however the text is cut, the
// result is the one of a single batch, including a fold whose lines straddle two batches
// and a last line that arrives without its line feed.
TEST(Peephole, TextSectionWriterGivesTheSameSectionForAnyBatches) {
  // The text mixes a move that needs new spacing, one fold on an integer compare, one on a float
  // compare, and a last line without a line feed, so cuts can fall inside each of these.
  const std::string text = "f:\n  movq   %rax,%rbx\n" + shape("cmpq %rcx, %rax", "setl %al", "je .L1") +
                           "g:\n" + shape("comisd %xmm1, %xmm0", "seta %al", "jne .L2") + "ret";
  TextSectionWriter whole("head\n");
  const std::string expected = whole.finish(text);
  // The single-batch result is pinned to a literal first. Without this, the loops below would only
  // show that all batchings agree, even if they agreed on wrong text.
  EXPECT_EQ(expected, "head\nf:\n  movq %rax, %rbx\ncmpq %rcx, %rax\njge .L1\ng:\ncomisd %xmm1, %xmm0\nja .L2\nret\n");
  // The first cut visits every offset, both ends included, so it also lands in the middle of
  // lines. The second starts at the first and moves in steps of seven, which keeps the number of
  // pairs down. When both are equal, the middle piece is empty and the writer must cope with a
  // batch that adds nothing.
  for (size_t first = 0; first <= text.size(); ++first) {
    for (size_t second = first; second <= text.size(); second += 7) {
      SCOPED_TRACE("cuts at " + std::to_string(first) + " and " + std::to_string(second));
      TextSectionWriter batches("head\n");
      std::string pending;
      size_t from = 0;
      for (size_t cut : {first, second}) {
        pending += text.substr(from, cut - from);
        from = cut;
        // The returned count is the length of the prefix the writer has taken. Exactly that much
        // is erased: erasing less would hand lines over twice, and erasing more would lose text.
        // The rest stays in pending and is completed by the next piece.
        pending.erase(0, batches.takeCompleteLines(pending));
      }
      pending += text.substr(from);
      // finish() gets the untaken tail together with the text after the second cut. ASSERT stops
      // at the first bad pair of cuts instead of reporting thousands of them.
      ASSERT_EQ(batches.finish(pending), expected);
    }
  }
}

// The text section writer does the spacing, the fold and the C runtime names in one pass
// that copies runs of unchanged lines whole: for each text, and however it is cut into
// batches, the section is the one the three steps give one after another.
TEST(Peephole, TextSectionWriterMatchesTheStepsOneAfterAnother) {
  // These rows carry no expected text, because it is computed from the separate steps below. A new
  // row therefore needs only an input, and it checks that the one-pass writer agrees with the
  // steps, not that the steps themselves are right.
  const std::vector<std::pair<const char*, std::string>> texts = {
      {"plain moves gain their indentation inside runs", "a:\nmovq %rax, %rcx\nret\nmovq %rbx, %rdx\n"},
      {"moves the spacing keeps", "movq %rax, %rax\nmovq $1, %rax\nmovq -8(%rbp), %rax\nmovq %rax, (%r10)\n"},
      {"moves with other spacing", "movq   %rax,%rbx\n\t movq %rax, %rcx\nmovq %rax, %rbx \nmovq %rax ,%rbx\n"},
      {"already indented move", "  movq %rax, %rbx\n"},
      {"moves near the generator's form",
       "movq %rax,\t%rbx\nmovq %rax\t, %rbx\nmovq %rax, %rbx\t\nmovq %, %rbx\nmovq %r, %rbx\nmovq $1 , %rax\n"
       "movq\t%rax, %rbx\nmovq %rax %rcx, %rdx\nmovq -8(%rbp) %rax, %rcx\nmovq %rax,  %rbx\nmovq %rax,\n"
       "movq ,%rax\nmovq %rax, %rbx(\nmovq %rbx, %rbx\nmovqx %rax, %rbx\n"},
      {"other m and c lines", "movzbl %al, %eax\nmovsd %xmm0, %xmm1\ncqto\ncall kvor_panic\ncall free\n"},
      {"calls indented and mapped", "  call malloc\n\tcall calloc\n"},
      {"a fold between runs", "x:\n" + shape("cmpq %rcx, %rax", "setl %al", "je .L1") + "movq %rax, %rbx\nret\n"},
      {"a move breaks a window", "cmpq %rcx, %rax\nmovq %rax, %rbx\nsetl %al\n"},
      {"a window broken by a run line", "cmpq %rcx, %rax\nsetl %al\n.L2:\nmovzbl %al, %eax\n"},
      {"a window that does not fold", shape("cmpq %rcx, %rax", "setp %al", "je .L4") + "call sqrt\n"},
      {"empty lines and a last line without feed", "\n\nmovq %rax, %rbx\n\nret"},
      {"a last plain move without feed", "ret\nmovq %rax, %rbx"},
      {"a last compare without feed", "ret\ncmpq %rcx, %rax"},
      {"short and odd lines", "m\nc\nmovq\nmovq %,%rbx\nmovq %rax\n \n"},
  };
  for (const auto& [what, text] : texts) {
    SCOPED_TRACE(what);
    std::string expected = "head\n";
    // The spacing runs before the fold, and the names are mapped last on the lines that remain.
    // The expected text has to be built in this order.
    const std::string folded = Codegen::foldCompareBranches(Codegen::normalizeRegisterMoves(text));
    // The walk relies on both steps ending every line with a line feed, even where the input
    // lacked the last one. Each search then finds a feed, and the start after the last one equals
    // the size, which ends the loop.
    for (size_t start = 0; start < folded.size();) {
      const size_t feed = folded.find('\n', start);
      // The line is passed without its feed and appended to what is already in expected, so the
      // feed is put back afterwards.
      Codegen::appendCrtMappedLine(std::string_view(folded).substr(start, feed - start), expected);
      expected.push_back('\n');
      start = feed + 1;
    }
    TextSectionWriter whole("head\n");
    EXPECT_EQ(whole.finish(text), expected);
    // One cut at every offset, from an empty first batch to a first batch that holds the whole
    // text. This reaches cuts inside a mnemonic, between a line and its feed, and between the
    // lines of a fold.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      TextSectionWriter batches("head\n");
      std::string pending = text.substr(0, cut);
      pending.erase(0, batches.takeCompleteLines(pending));
      pending += text.substr(cut);
      ASSERT_EQ(batches.finish(pending), expected);
    }
  }
}

}  // namespace
}  // namespace kvor
