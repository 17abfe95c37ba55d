// The kvorc executable: everything happens in kvor::runKvorc.
//
// The compiler's passes walk the syntax tree and the HIR recursively, and a flat chain
// of operators (a + b + c + ...) nests as deep as it is long. kvorc therefore runs on a
// thread whose stack is sized for programs of hundreds of thousands of terms; the pages
// are committed only as far as a compilation reaches. Library code does not rely on it.
#include <pthread.h>

#include <cstddef>
#include <memory>
#include <utility>

#include "cli/entry.h"
#include "driver/compile_pipeline.h"
#include "platform/compiler_thread.h"
#include "platform/heap_settings.h"

namespace {

// The process ends right after its one build, so the compilation objects are left to the
// operating system instead of being torn down piece by piece. They stay reachable from
// this holder, so a leak checker at exit does not count them as lost.
void keepUntilExit(std::unique_ptr<kvor::CompileSession> session) {
  static kvor::CompileSession* kept = nullptr;
  delete std::exchange(kept, session.release());
}

struct Invocation {
  int argc;
  char** argv;
  int status;
};

void* runInvocation(void* data) {
  auto* invocation = static_cast<Invocation*>(data);
  invocation->status = kvor::runKvorc(invocation->argc, invocation->argv, keepUntilExit);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (!kvor::requestsServerMode(argc, argv)) {
    kvor::tuneHeapForOneShotProcess(kvor::requestedConcurrentCompiles(argc, argv));
  }
  Invocation invocation{argc, argv, 1};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return kvor::runKvorc(argc, argv, keepUntilExit);
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attributes, kvor::kCompilerStackBytes) == 0 &&
                       pthread_create(&thread, &attributes, runInvocation, &invocation) == 0;
  pthread_attr_destroy(&attributes);
  // Without the large stack (a limit on address space) the compiler still runs, as before.
  if (!started) return kvor::runKvorc(argc, argv, keepUntilExit);
  pthread_join(thread, nullptr);
  return invocation.status;
}
