// The handshake's metadata lines into tables, malformed lines included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dap/debug_metadata.h"

namespace {

using Step = kvor::HandshakeReader::Step;

// Only the step of the last line is returned, so a Done or Failed reached earlier is overwritten
// by whatever follows. The cases therefore end with the line whose step they check; an empty list
// gives More.
Step feedAll(kvor::HandshakeReader& reader, const std::vector<std::string>& lines) {
    Step step = Step::More;
    for (const std::string& line : lines) step = reader.feed(line);
    return step;
}

TEST(HandshakeReader, FillsEveryRecordInItsSlot) {
    kvor::HandshakeReader reader;
    // Records name their slot by number, and "\s" inside a word stands for a blank, so "Do\sIt" is
    // read back as "Do It". The trp values 0, 4, 6, 9 run through two slots: 0 stores nothing, 4
    // and 6 fill them, and 9 takes the place of 4.
    ASSERT_EQ(feedAll(reader, {"meta 1 2 1", "fn 0 Do\\sIt dir\\sa/f.kvor 2 2", "loc 0 n int 8 2",
                               "loc 0 xs list:int 18446744073709551608 1 list<int>", "trp 0 0", "trp 0 4", "trp 0 6",
                               "trp 0 9", "gbl G class:main.Pair_x 18446744073709551615 Pair<int,\\sstring>",
                               "gbl T int[2] 3", "fld 0 early int 0", "cls 2 Ponto 1", "cls 0 Cut 2",
                               "fld 0 x float 0 double", "fld 0 y float 8",
                               "fld 0 z float 16", "metaend"}),
              Step::Done);
    const kvor::DebugMetadata& meta = reader.metadata();
    ASSERT_EQ(meta.functions.size(), 1u);
    const kvor::FunctionMeta& fn = meta.functions[0];
    EXPECT_EQ(fn.name, "Do It");
    EXPECT_EQ(fn.file, "dir a/f.kvor");
    ASSERT_EQ(fn.locals.size(), 2u);
    EXPECT_EQ(fn.locals[0].name, "n");
    EXPECT_EQ(fn.locals[0].flags, 2);
    EXPECT_EQ(fn.locals[1].type.kind, kvor::tipo::List);
    // 18446744073709551608 is 2^64 - 8, which wraps to -8 once held as a signed 64-bit value.
    EXPECT_EQ(fn.locals[1].offset, -8);  // sent unsigned, as the agent writes it
    // The type as the program writes it ends the line; an agent may leave it out.
    EXPECT_EQ(fn.locals[0].type.text, "");
    EXPECT_EQ(fn.locals[1].type.text, "list<int>");
    // A zero line leaves its slot empty; with both filled, the first is replaced.
    EXPECT_EQ(fn.trapLines, (std::vector<int64_t>{9, 6}));
    ASSERT_EQ(meta.globals.size(), 2u);
    // The same wrap as the local's offset: 18446744073709551615 is 2^64 - 1 and reads back as -1.
    EXPECT_EQ(meta.globals[0].tlsSlot, -1);
    EXPECT_FALSE(meta.globals[0].isArray);
    EXPECT_EQ(meta.globals[0].type.kind, kvor::tipo::Class);
    EXPECT_EQ(meta.globals[0].type.text, "Pair<int, string>");
    EXPECT_EQ(meta.globals[1].tlsSlot, 3);
    // The "[2]" in the descriptor "int[2]" marks the array; G's descriptor has no brackets.
    EXPECT_TRUE(meta.globals[1].isArray);
    // "cls 0" after "cls 2" cuts the table back to one entry; surplus fields are dropped.
    ASSERT_EQ(meta.classes.size(), 1u);
    EXPECT_EQ(meta.classes[0].name, "Cut");
    // Cut announces 2 fields, so x and y fit and z is the surplus one. The size is asserted first
    // because the checks below index into the vector.
    ASSERT_EQ(meta.classes[0].fields.size(), 2u);
    EXPECT_EQ(meta.classes[0].fields[1].name, "y");
    EXPECT_EQ(meta.classes[0].fields[1].offset, 8);
    EXPECT_EQ(meta.classes[0].fields[0].type.text, "double");
    EXPECT_EQ(meta.classes[0].fields[1].type.text, "");
}

TEST(HandshakeReader, IgnoresMalformedAndAbsurdLines) {
    kvor::HandshakeReader reader;
    // Bad counts, a missing number, slots out of range and an unknown word each leave the reader
    // going. The valid "fn 0 ok" near the end supplies the function that metaend needs to reach
    // Done.
    EXPECT_EQ(feedAll(reader, {"meta 1 0 0", "fn 0 big f 99999999999999 0", "fn 0 neg f -1 0", "fn 0 short f 1",
                               "cls 99999 Far 0", "cls 0 Wide 999999999999", "loc 3 x int 8 0", "trp -1 4",
                               "what is this", "fn 0 ok f 0 0", "metaend"}),
              Step::Done);
    EXPECT_EQ(reader.metadata().functions.size(), 1u);
    EXPECT_TRUE(reader.metadata().classes.empty());
}

TEST(HandshakeReader, RefusesMetaendWithoutMetaOrFunctions) {
    // The first case announces no functions; the second sends a function with no meta line before
    // it. Both fail only at metaend, with one message.
    const std::vector<std::vector<std::string>> cases = {
        {"meta 0 0 0", "metaend"},
        {"fn 0 f f 0 0", "metaend"},
    };
    for (const auto& lines : cases) {
        // A new reader for each case, so nothing fed in one can satisfy the other.
        kvor::HandshakeReader reader;
        EXPECT_EQ(feedAll(reader, lines), Step::Failed);
        EXPECT_EQ(reader.error(), "handshake: meta inválido");
    }
}

}  // namespace
