// The collector's safe-point polls of generated x64 functions (see safepoint_polls.h).
#include "x64/safepoint_polls.h"

#include "sema/stdlib_table.h"

namespace kvor {

void SafepointPolls::emitPoll(AsmText& out, const std::string& label) {
  out.line("cmpl $0, kvor_gc_stop_requested(%rip)");
  out.line("jne ", label);
  out.line(label, "_back:");
  pending_.push_back(label);
}

void SafepointPolls::emitSlowPaths(AsmText& out) {
  for (const std::string& label : pending_) {
    out.line(label, ":");
    out.line("call ", runtimeSymbol(Builtin::GcPoll));
    out.line("jmp ", label, "_back");
  }
  pending_.clear();
}

}  // namespace kvor
