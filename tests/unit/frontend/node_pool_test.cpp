// The node pool: freed blocks are reused by the next node of their size, lists stay
// bounded, and nodes freed on another thread (as the language server does, parse after
// parse) leave no memory behind.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "frontend/ast.h"
#include "frontend/hir.h"
#include "frontend/node_pool.h"

namespace kvor {
namespace {

TEST(NodePoolTest, AFreedBlockServesTheNextRequestOfItsClass) {
  if (!nodePoolEnabled()) GTEST_SKIP() << "nodes come from operator new in this build";
  struct Case {
    size_t freedBytes;
    size_t askedBytes;
  };
  // Sizes that share a class, including both ends of one.
  for (const Case c : {Case{120, 120}, Case{120, 106}, Case{112, 120}, Case{8, 1}, Case{24, 17}, Case{504, 490}}) {
    void* first = allocateNodeBlock(c.freedBytes);
    freeNodeBlock(first, c.freedBytes);
    void* second = allocateNodeBlock(c.askedBytes);
    EXPECT_EQ(second, first) << c.freedBytes << " then " << c.askedBytes;
    freeNodeBlock(second, c.askedBytes);
  }
  // A node freed by its destructor is the storage of the next node of the same class.
  auto* lit = new HirIntLit();
  delete lit;
  auto* again = new HirIntLit();
  EXPECT_EQ(static_cast<void*>(again), static_cast<void*>(lit));
  delete again;
}

TEST(NodePoolTest, BlocksOfOtherClassesAndLargeBlocksAreNotMixedUp) {
  // Blocks written to their full size and freed in every order must not overlap.
  std::vector<std::pair<unsigned char*, size_t>> blocks;
  for (size_t bytes : {8u, 16u, 24u, 100u, 504u, 505u, 4096u}) {
    for (int i = 0; i < 3; ++i) {
      auto* block = static_cast<unsigned char*>(allocateNodeBlock(bytes));
      std::fill(block, block + bytes, static_cast<unsigned char>(blocks.size()));
      blocks.push_back({block, bytes});
    }
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    for (size_t k = 0; k < blocks[i].second; ++k) ASSERT_EQ(blocks[i].first[k], i);
  }
  for (auto& [block, bytes] : blocks) freeNodeBlock(block, bytes);
}

TEST(NodePoolTest, AThreadKeepsABoundedNumberOfFreedBlocks) {
  if (!nodePoolEnabled()) GTEST_SKIP() << "nodes come from operator new in this build";
  std::thread worker([] {
    std::vector<void*> blocks;
    const size_t count = nodePoolListLimit() * 3;
    for (size_t i = 0; i < count; ++i) blocks.push_back(allocateNodeBlock(136));
    for (void* block : blocks) freeNodeBlock(block, 136);
    EXPECT_EQ(nodePoolThreadBlocks(), nodePoolListLimit());
  });
  worker.join();
}

// A small function body: a block of statements, each an assignment of a sum.
std::unique_ptr<BlockStmt> makeBody(int statements) {
  auto block = std::make_unique<BlockStmt>();
  for (int i = 0; i < statements; ++i) {
    auto sum = std::make_unique<BinaryExpr>();
    sum->lhs = newIdentExpr();
    sum->rhs = newIntLitExpr();
    sum->type = Type::makeList(Type(TypeKind::Int));
    auto assign = std::make_unique<AssignExpr>();
    assign->target = newIdentExpr();
    assign->value = std::move(sum);
    auto stmt = std::make_unique<ExprStmt>();
    stmt->expr = std::move(assign);
    block->stmts.push_back(std::move(stmt));
  }
  return block;
}

size_t bytesInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The language server parses on one thread and drops the old tree on another, again and
// again: the memory in use must not grow with the number of parses.
TEST(NodePoolTest, TreesFreedOnOtherThreadsLeaveNoMemoryBehind) {
  constexpr int kStatements = 2000;
  auto parseAndDropElsewhere = [] {
    std::unique_ptr<BlockStmt> tree = makeBody(kStatements);
    std::thread dropper([&tree] { tree.reset(); });
    dropper.join();
  };
  for (int i = 0; i < 5; ++i) parseAndDropElsewhere();
  const size_t settled = bytesInUse();
  for (int i = 0; i < 100; ++i) parseAndDropElsewhere();
  // One tree is about a megabyte; a hundred kept trees would be a hundred.
  EXPECT_LT(bytesInUse(), settled + (size_t{1} << 20));
}

}  // namespace
}  // namespace kvor
