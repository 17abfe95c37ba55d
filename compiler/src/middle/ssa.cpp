// SSA construction for --dump-mir --ssa: per function, the control-flow graph, immediate
// dominators, dominance frontiers, phi placement for variables stored in several blocks,
// and renaming to versioned names %x.N (version 0 is the value reaching from the entry).
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "middle/mir.h"

namespace kvor {

namespace {

// Rewrites a copy of each function so that the definitions in blocks reached from block 0, taken
// as the entry, get versioned names. run takes one function at a time through edges, dominators,
// frontiers, phi insertion and a renaming walk down the dominator tree. The steps must keep that
// order, because each reads members the previous ones filled, and those members are reused for the
// next function. A function with fewer than two blocks is copied unchanged.
const char* const kPhiMark = "\xCF\x86";

// Holds the input by reference, so the source vector must outlive the builder. The graph members
// describe only the function run is working on and are indexed by block number.
class SsaBuilder {
 public:
  explicit SsaBuilder(const std::vector<MirFunction>& source) : source(source) {}

  void run();

  const std::vector<MirFunction>& source;
  std::vector<MirFunction> out;
  int32_t blockCount = 0;
  std::vector<std::vector<int32_t>> preds;
  std::vector<std::vector<int32_t>> succs;
  std::vector<int32_t> idom;
  std::vector<std::vector<int32_t>> domChildren;
  std::vector<std::vector<int32_t>> frontier;

  // Both maps are keyed by the name without its "%". The counter holds the next number and never
  // goes back within a function, while the top of a stack is the version visible at the current
  // point of the renaming walk.
  std::map<std::string, int32_t> versionCounters;
  std::map<std::string, std::vector<std::string>> versionStacks;

  void buildCfg(const MirFunction& fn);
  void computeDominators();
  void computeFrontiers();
  std::string currentName(const std::string& operand) const;
  std::string newVersion(const std::string& name, std::vector<std::string>& pushed);
};

// Only the last instruction of a block makes edges, so a block that is empty or ends in anything
// but a branch has no successors. A conditional branch naming one label twice records two edges.
void SsaBuilder::buildCfg(const MirFunction& fn) {
  blockCount = static_cast<int32_t>(fn.blocks.size());
  preds.assign(static_cast<size_t>(blockCount), {});
  succs.assign(static_cast<size_t>(blockCount), {});
  std::map<std::string, int32_t> index;
  for (int32_t i = 0; i < blockCount; ++i) index[fn.blocks[static_cast<size_t>(i)].label] = i;
  auto edge = [&](int32_t from, const std::string& label) {
    auto it = index.find(label);
    // A label that belongs to no block adds no edge.
    if (it == index.end()) return;
    succs[static_cast<size_t>(from)].push_back(it->second);
    preds[static_cast<size_t>(it->second)].push_back(from);
  };
  for (int32_t i = 0; i < blockCount; ++i) {
    const auto& insts = fn.blocks[static_cast<size_t>(i)].insts;
    if (insts.empty()) continue;
    const MirInst& last = insts.back();
    if (last.op == MirOp::Br) {
      edge(i, last.a);
    } else if (last.op == MirOp::CondBr) {
      edge(i, last.a);
      edge(i, last.b);
    }
  }
}

// Immediate dominators by the iterative algorithm over a reverse postorder of the blocks
// the entry reaches. Comparing positions in that order (not block indices) keeps every
// intersection walk moving towards the entry, so the computation always ends, also when
// a block is laid out before a block that dominates it.
void SsaBuilder::computeDominators() {
  const size_t n = static_cast<size_t>(blockCount);
  idom.assign(n, -1);
  domChildren.assign(n, {});
  if (n == 0) return;
  std::vector<int32_t> order;
  std::vector<char> seen(n, 0);
  // Iterative depth-first walk; successors in list order.
  std::vector<std::pair<int32_t, size_t>> stack;
  stack.emplace_back(0, 0);
  seen[0] = 1;
  while (!stack.empty()) {
    auto& [b, next] = stack.back();
    const auto& s = succs[static_cast<size_t>(b)];
    if (next < s.size()) {
      // `next` must be advanced before emplace_back, which may reallocate the stack and leave `b`
      // and `next` dangling.
      int32_t c = s[next++];
      if (!seen[static_cast<size_t>(c)]) {
        seen[static_cast<size_t>(c)] = 1;
        stack.emplace_back(c, 0);
      }
    } else {
      // A block is added only once its successors are exhausted, which gives postorder; the
      // reversal below turns it round. Blocks the entry does not reach never get here and keep
      // idom -1.
      order.push_back(b);
      stack.pop_back();
    }
  }
  std::reverse(order.begin(), order.end());
  std::vector<int32_t> rpo(n, -1);
  for (size_t i = 0; i < order.size(); ++i) rpo[static_cast<size_t>(order[i])] = static_cast<int32_t>(i);

  // Moves whichever block lies later in the order up to its dominator until both meet. In a
  // diamond 0 to 1 and 2, both to 3, blocks 1 and 2 each step up to 0, which becomes the dominator
  // of 3.
  auto intersect = [&](int32_t f1, int32_t f2) {
    while (f1 != f2) {
      while (rpo[static_cast<size_t>(f1)] > rpo[static_cast<size_t>(f2)]) f1 = idom[static_cast<size_t>(f1)];
      while (rpo[static_cast<size_t>(f2)] > rpo[static_cast<size_t>(f1)]) f2 = idom[static_cast<size_t>(f2)];
    }
    return f1;
  };

  // The entry is its own dominator so that intersect has a place to stop; the child lists below
  // start at block 1 to keep it from becoming its own child.
  idom[0] = 0;
  bool changed = true;
  while (changed) {
    changed = false;
    for (size_t k = 1; k < order.size(); ++k) {
      const int32_t i = order[k];
      int32_t candidate = -1;
      for (int32_t p : preds[static_cast<size_t>(i)]) {
        // Skips predecessors with no dominator yet, such as the source of a loop's back edge in
        // the first pass, or one the entry never reaches; intersect would otherwise index with -1.
        if (p == i || idom[static_cast<size_t>(p)] == -1) continue;
        candidate = candidate == -1 ? p : intersect(p, candidate);
      }
      if (candidate != -1 && candidate != idom[static_cast<size_t>(i)]) {
        idom[static_cast<size_t>(i)] = candidate;
        changed = true;
      }
    }
  }
  for (int32_t i = 1; i < blockCount; ++i) {
    const int32_t d = idom[static_cast<size_t>(i)];
    if (d >= 0 && d != i) domChildren[static_cast<size_t>(d)].push_back(i);
  }
}

// For each block where at least two edges meet, walks up from each predecessor to the block's
// immediate dominator and adds the block to the frontier of everything passed. In the diamond 0 to
// 1 and 2, both to 3, blocks 1 and 2 get 3 and block 0 gets nothing.
void SsaBuilder::computeFrontiers() {
  frontier.assign(static_cast<size_t>(blockCount), {});
  for (int32_t i = 0; i < blockCount; ++i) {
    const auto& ps = preds[static_cast<size_t>(i)];
    if (ps.size() < 2) continue;
    for (int32_t p : ps) {
      int32_t runner = p;
      // A dominator chain is at most blockCount long; the bound only guards the walk.
      for (int32_t steps = 0; steps <= blockCount && runner != idom[static_cast<size_t>(i)]; ++steps) {
        auto& f = frontier[static_cast<size_t>(runner)];
        if (std::find(f.begin(), f.end(), i) == f.end()) f.push_back(i);
        if (runner == 0) break;
        runner = idom[static_cast<size_t>(runner)];
        if (runner == -1) break;
      }
    }
  }
}

// Operands without a leading "%" pass through unchanged. A name with no version on its stack
// becomes version 0, so "%x" turns into "%x.0".
std::string SsaBuilder::currentName(const std::string& operand) const {
  if (operand.size() <= 1 || operand[0] != '%') return operand;
  const std::string base = operand.substr(1);
  auto it = versionStacks.find(base);
  if (it != versionStacks.end() && !it->second.empty()) return "%" + it->second.back();
  return "%" + base + ".0";
}

std::string SsaBuilder::newVersion(const std::string& name, std::vector<std::string>& pushed) {
  const std::string base = name.substr(1);
  int32_t& counter = versionCounters[base];
  // A new map entry starts at 0, which is reserved for the value from the entry, so the first
  // definition becomes version 1.
  if (counter == 0) counter = 1;
  const std::string version = base + "." + std::to_string(counter++);
  versionStacks[base].push_back(version);
  pushed.push_back(base);
  return "%" + version;
}

void SsaBuilder::run() {
  for (const MirFunction& fn : source) {
    out.push_back(fn);  // the copy's blocks are rewritten below
    MirFunction& f = out.back();
    buildCfg(fn);
    if (fn.blocks.size() < 2) continue;
    computeDominators();
    computeFrontiers();

    // Definition sites.
    std::map<std::string, std::set<int32_t>> sites;
    for (int32_t b = 0; b < blockCount; ++b) {
      for (const MirInst& i : f.blocks[static_cast<size_t>(b)].insts) {
        // In a Store, `a` names the variable written and `dst` holds the value read. The other
        // branch relies on MirOp listing the value-producing operations contiguously from IntConst
        // to Call.
        if (i.op == MirOp::Store) {
          sites[i.a].insert(b);
        } else if (i.op >= MirOp::IntConst && i.op <= MirOp::Call && i.dst.size() > 1 && i.dst[0] == '%') {
          sites[i.dst].insert(b);
        }
      }
    }
    for (auto& [key, defs] : sites) {
      if (defs.size() < 2) continue;
      std::set<int32_t> work = defs;
      std::set<int32_t> hasPhi;
      // A phi is itself a definition, so its block joins the work list and may need further phis
      // in its own frontier. hasPhi limits each block to one phi per key, which also ends the
      // loop.
      while (!work.empty()) {
        const int32_t b = *work.begin();
        work.erase(work.begin());
        for (int32_t d : frontier[static_cast<size_t>(b)]) {
          if (hasPhi.count(d)) continue;
          hasPhi.insert(d);
          MirInst phi;
          phi.op = MirOp::Phi;
          phi.dst = key;
          // `b` keeps the unversioned name, because renaming overwrites `dst` while predecessors
          // visited later still need the name to look up their argument.
          phi.b = key;
          phi.text = kPhiMark;
          auto& insts = f.blocks[static_cast<size_t>(d)].insts;
          // Phis must lead the block: both phi loops in the renaming stop at the first other
          // instruction.
          insts.insert(insts.begin(), std::move(phi));
          if (!defs.count(d)) {
            defs.insert(d);
            work.insert(d);
          }
        }
      }
    }

    versionCounters.clear();
    versionStacks.clear();
    // A phi's variable names a key; a key made from a temporary keeps its "%".
    auto phiOperand = [](const MirInst& phi) { return phi.b.size() > 0 && phi.b[0] == '%' ? phi.b : "%" + phi.b; };
    std::function<void(int32_t)> rename = [&](int32_t b) {
      std::vector<std::string> pushed;
      auto& insts = f.blocks[static_cast<size_t>(b)].insts;
      size_t k = 0;
      // Only the result is versioned here; the arguments belong to the incoming edges and are
      // added by the predecessors.
      for (; k < insts.size() && insts[k].op == MirOp::Phi; ++k) insts[k].dst = newVersion(phiOperand(insts[k]), pushed);
      for (; k < insts.size(); ++k) {
        MirInst& i = insts[k];
        switch (i.op) {
          case MirOp::IntConst:
          case MirOp::FloatConst:
          case MirOp::StringConst:
            i.dst = newVersion(i.dst, pushed);
            break;
          case MirOp::Copy:
          case MirOp::Unary:
            // Operands are renamed before the result, so an instruction that reads and defines the
            // same name reads the old version, say "%x.1", and defines "%x.2".
            i.a = currentName(i.a);
            i.dst = newVersion(i.dst, pushed);
            break;
          case MirOp::BinOp:
          case MirOp::Cmp:
            i.a = currentName(i.a);
            i.b = currentName(i.b);
            i.dst = newVersion(i.dst, pushed);
            break;
          case MirOp::Call:
            for (auto& a : i.args) a = currentName(a);
            if (i.dst.size() > 1 && i.dst[0] == '%') i.dst = newVersion(i.dst, pushed);
            break;
          case MirOp::Store: {
            i.dst = currentName(i.dst);
            // Variables are stored without "%", which is added for newVersion and removed again:
            // "x" becomes "%x.2" and then "x.2".
            const std::string v = newVersion("%" + i.a, pushed);
            i.a = v.substr(1);
            break;
          }
          case MirOp::Ret:
            if (!i.dst.empty()) i.dst = currentName(i.dst);
            break;
          case MirOp::CondBr:
            i.dst = currentName(i.dst);
            break;
          default:
            break;
        }
      }
      // Runs while the stacks still show the versions at the end of this block. Each edge adds one
      // argument, in the order the walk visits the predecessors.
      for (int32_t s : succs[static_cast<size_t>(b)]) {
        for (auto& phi : f.blocks[static_cast<size_t>(s)].insts) {
          if (phi.op != MirOp::Phi) break;
          phi.args.push_back(currentName(phiOperand(phi)));
        }
      }
      // Dominated blocks are renamed before the pops so that they see this block's definitions;
      // popping exactly what was pushed then hides them from sibling blocks.
      for (int32_t c : domChildren[static_cast<size_t>(b)]) rename(c);
      for (auto it = pushed.rbegin(); it != pushed.rend(); ++it) versionStacks[*it].pop_back();
    };
    rename(0);
  }
}

}  // namespace

std::vector<MirFunction> buildSsa(const std::vector<MirFunction>& functions) {
  SsaBuilder builder(functions);
  builder.run();
  // A member of a local object is not moved implicitly on return, so without std::move the whole
  // vector would be copied.
  return std::move(builder.out);
}

}  // namespace kvor
