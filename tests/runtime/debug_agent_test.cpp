// The debugger agent driven by a fake debug adapter. The test process is the
// adapter: it listens on a Unix socket and starts a copy of itself that runs a
// small instrumented "program" (hand-written debug metadata and hook calls),
// then speaks the debug pipe protocol with it line by line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "runtime_api.h"

extern char **environ;

// The program's metadata root (replaces the runtime's weak all-zero table);
// filled by the child program before its first hook.
uint64_t kvor_dbg_meta[6] = {0, 0, 0, 0, 0, 0};

// Internal to the runtime: names a thread for the "threads" reply, and reports
// a run-time error to the debugger (the checks call it before ending the program).
extern "C" void kvor_dbg_reg_thread_id(uint32_t tid, const char *name);
extern "C" void kvor_dbg_exc_report(int32_t code, const char *msg);

namespace {

// ---- the instrumented program (runs in the child process) ----

uint64_t gG = 5;  // global "g", watched
uint64_t gH = 0;  // global "h"
int64_t gPv = 33; // the variable behind local "p" (kept by pointer)

uint64_t u(const void *p) { return reinterpret_cast<uint64_t>(p); }

struct Meta {
  uint64_t mainLocs[3][5];
  uint64_t mainLocTable[3];
  uint64_t mainTraps[6] = {3, 4, 5, 6, 7, 8};
  uint64_t mainFn[7];
  unsigned char fatorBytes[1 + 7 * 8]; // the second function entry, unaligned
  uint64_t fatorLoc[5];
  uint64_t fatorLocTable[1];
  uint64_t fatorTraps[2] = {20, 21};
  uint64_t fnTable[2];
  uint64_t globals[2][6];
  uint64_t globalTable[2];
  uint64_t field[4];
  uint64_t fieldTable[1];
  uint64_t cls[3];
  uint64_t clsTable[1];
};

Meta gMeta;

void buildMeta() {
  static const char *file = "prog file.kvor";
  Meta &m = gMeta;
  // Each record ends with the type as the program writes it.
  const uint64_t locs[3][5] = {{u("x"), u("int"), 8, 0, u("int")},
                               {u("s"), u("string"), 16, 0, u("string")},
                               {u("p"), u("int"), 24, 3, u("u8")}};
  memcpy(m.mainLocs, locs, sizeof locs);
  for (int i = 0; i < 3; i++) m.mainLocTable[i] = u(m.mainLocs[i]);
  const uint64_t mainFn[7] = {u("Main"), u(file), 0, 3, u(m.mainLocTable), 6, u(m.mainTraps)};
  memcpy(m.mainFn, mainFn, sizeof mainFn);
  const uint64_t fatorLoc[5] = {u("n"), u("int"), 8, 2, u("int<64>")};
  memcpy(m.fatorLoc, fatorLoc, sizeof fatorLoc);
  m.fatorLocTable[0] = u(m.fatorLoc);
  const uint64_t fatorFn[7] = {u("Fator"), u(file), 0, 1, u(m.fatorLocTable), 2, u(m.fatorTraps)};
  memcpy(m.fatorBytes + 1, fatorFn, sizeof fatorFn);
  m.fnTable[0] = u(m.mainFn);
  m.fnTable[1] = u(m.fatorBytes + 1);
  const uint64_t globals[2][6] = {{u("g"), u("int"), ~0ull, u(&gG), 0, u("int")},
                                  {u("h"), u("int"), ~0ull, u(&gH), 0, u("Box<int>")}};
  memcpy(m.globals, globals, sizeof globals);
  m.globalTable[0] = u(m.globals[0]);
  m.globalTable[1] = u(m.globals[1]);
  const uint64_t field[4] = {u("v"), u("float"), 0, u("double")};
  memcpy(m.field, field, sizeof field);
  m.fieldTable[0] = u(m.field);
  const uint64_t cls[3] = {u("Pt"), 1, u(m.fieldTable)};
  memcpy(m.cls, cls, sizeof cls);
  m.clsTable[0] = u(m.cls);
  const uint64_t root[6] = {2, u(m.fnTable), 2, u(m.globalTable), 1, u(m.clsTable)};
  memcpy(kvor_dbg_meta, root, sizeof root);
}

} // namespace

// Calls kvor_dbg_enter with its register contract (index in %r10, frame base
// in %rbp) and returns 1 when %rcx, %rdx, %r8, %r9 and %xmm0-%xmm3 survived.
extern "C" int kvorTestCallEnter(uint64_t fn, uint64_t base);
__asm__(".text\n.globl kvorTestCallEnter\n.type kvorTestCallEnter,@function\n"
        "kvorTestCallEnter:\n"
        "pushq %rbp\n pushq %rbx\n movq %rsi, %rbp\n movq %rdi, %r10\n"
        "movq $0x1111, %rcx\n movq $0x2222, %rdx\n movq $0x3333, %r8\n movq $0x4444, %r9\n"
        "movq %rcx, %xmm0\n movq %rdx, %xmm1\n movq %r8, %xmm2\n movq %r9, %xmm3\n"
        "subq $8, %rsp\n call kvor_dbg_enter\n addq $8, %rsp\n"
        "xorl %eax, %eax\n"
        "cmpq $0x1111, %rcx\n jne 1f\n cmpq $0x2222, %rdx\n jne 1f\n"
        "cmpq $0x3333, %r8\n jne 1f\n cmpq $0x4444, %r9\n jne 1f\n"
        "movq %xmm0, %rbx\n cmpq $0x1111, %rbx\n jne 1f\n movq %xmm1, %rbx\n cmpq $0x2222, %rbx\n jne 1f\n"
        "movq %xmm2, %rbx\n cmpq $0x3333, %rbx\n jne 1f\n movq %xmm3, %rbx\n cmpq $0x4444, %rbx\n jne 1f\n"
        "movl $1, %eax\n"
        "1:\n popq %rbx\n popq %rbp\n ret\n"
        ".size kvorTestCallEnter, .-kvorTestCallEnter\n");

namespace {

// One statement of function `fn` at `line`.
void stmt(uint64_t line) { kvor_dbg_trap(line); }

void programSingleThread() {
  uint64_t frame[8] = {};
  uint64_t base = u(&frame[8]);
  frame[5] = u(&gPv); // p: kept by pointer
  kvor_dbg_enter_frame(0, reinterpret_cast<void *>(base));
  frame[7] = 1;
  stmt(3); // handshake; the adapter sets breakpoints and continues
  stmt(4); // the watch on g records its first value
  frame[7] = 42;
  static char text[] = "hi there\t!";
  frame[6] = u(text);
  stmt(5); // breakpoint
  for (int i = 0; i < 2; i++) stmt(6); // "next" stops at the first; the second is a log point
  gG = 9;
  stmt(7); // the watch fires
  uint64_t callee[4] = {};
  callee[3] = 12; // n
  int kept = kvorTestCallEnter(1, u(&callee[4]));
  gH = kept ? 100 : 200;
  stmt(20); // "stepin" stops here
  stmt(21);
  kvor_dbg_leave();
  stmt(8); // "stepout" stops here; the adapter quits
  _exit(3);
}

void programTwoThreads() {
  uint64_t frame[8] = {};
  kvor_dbg_enter_frame(0, &frame[8]);
  stmt(3); // handshake
  std::atomic<bool> started{false};
  std::thread w([&] {
    uint64_t wf[8] = {};
    kvor_dbg_reg_thread_id(static_cast<uint32_t>(syscall(SYS_gettid)), "worker.0");
    kvor_dbg_enter_frame(0, &wf[8]);
    started = true;
    stmt(5);
    __atomic_add_fetch(&gH, 1, __ATOMIC_SEQ_CST);
    stmt(7);
  });
  while (!started) std::this_thread::yield();
  stmt(5);
  __atomic_add_fetch(&gH, 1, __ATOMIC_SEQ_CST);
  stmt(7);
  w.join();
  _exit(3);
}

void programRuntimeError(bool early) {
  uint64_t frame[8] = {};
  kvor_dbg_enter_frame(0, &frame[8]);
  if (!early) {
    stmt(3); // handshake
    stmt(4);
  }
  kvor_dbg_exc_report(5, "divisão por zero\tem x");
  _exit(3);
}

// Loops over a log-point statement until the adapter sets h; then a breakpoint.
void programInterrupted() {
  uint64_t frame[8] = {};
  kvor_dbg_enter_frame(0, &frame[8]);
  stmt(3); // handshake
  // The flag is tested before a pass begins, so a pause at the statement and one at the
  // back edge both leave the loop without another pass once the adapter sets it.
  for (;;) {
    if (__atomic_load_n(&gH, __ATOMIC_SEQ_CST)) break;
    frame[7]++; // local x counts the passes
    stmt(4);    // a log point
    kvor_dbg_back_edge(); // the loop goes round, as generated code says
  }
  stmt(5); // breakpoint
  _exit(3);
}

// The child side: runs only inside the process the adapter starts.
TEST(DebugAgentChild, DISABLED_Program) {
  const char *which = getenv("KVOR_TEST_AGENT_PROGRAM");
  if (!which) GTEST_SKIP();
  buildMeta();
  if (strcmp(which, "single") == 0) programSingleThread();
  if (strcmp(which, "threads") == 0) programTwoThreads();
  if (strcmp(which, "excp") == 0) programRuntimeError(false);
  if (strcmp(which, "excp-early") == 0) programRuntimeError(true);
  if (strcmp(which, "interrupted") == 0) programInterrupted();
  _exit(4);
}

// ---- the fake adapter ----

class FakeAdapter {
public:
  explicit FakeAdapter(const char *program) {
    char tmpl[] = "/tmp/kvor_dbg_XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    path_ = dir_ + "/kvor_dbg_" + std::to_string(getpid()) + "_0";
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    if (bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(listener_, 1) != 0) return;
    // The child's standard output goes to a file that the test reads at the end.
    outPath_ = dir_ + "/stdout.txt";
    std::vector<std::string> env;
    for (char **e = environ; *e; e++)
      if (strncmp(*e, "KVOR_", 5) != 0 && strncmp(*e, "GTEST_", 6) != 0 && strncmp(*e, "TSAN_OPTIONS=", 13) != 0)
        env.emplace_back(*e);
    const char *tsanOptions = getenv("TSAN_OPTIONS");
#if defined(__SANITIZE_THREAD__)
    // A program quit from the debugger ends without joining its threads.
    env.push_back(std::string("TSAN_OPTIONS=") + (tsanOptions ? tsanOptions : "") + " report_thread_leaks=0");
#else
    if (tsanOptions) env.push_back(std::string("TSAN_OPTIONS=") + tsanOptions);
#endif
    env.push_back("KVOR_DBG_PIPE=" + path_);
    env.push_back(std::string("KVOR_TEST_AGENT_PROGRAM=") + program);
    std::vector<char *> envp;
    for (auto &s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    char a1[] = "--gtest_filter=DebugAgentChild.DISABLED_Program";
    char a2[] = "--gtest_also_run_disabled_tests";
    char *argv[] = {self.data(), a1, a2, nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    spawned_ = posix_spawn(&child_, self.c_str(), &fa, nullptr, argv, envp.data()) == 0;
    posix_spawn_file_actions_destroy(&fa);
    pollfd p{listener_, POLLIN, 0};
    if (spawned_ && poll(&p, 1, 20000) == 1) conn_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn_ >= 0) {
      ucred cred{};
      socklen_t len = sizeof cred;
      peerOk_ = getsockopt(conn_, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.pid == child_;
    }
  }
  ~FakeAdapter() {
    if (conn_ >= 0) close(conn_);
    if (listener_ >= 0) close(listener_);
    if (spawned_ && !reaped_) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    unlink(path_.c_str());
    unlink(outPath_.c_str());
    rmdir(dir_.c_str());
  }
  bool connected() const { return conn_ >= 0 && peerOk_; }
  // The adapter's interrupt (the agent's pause signal).
  void interrupt() { kill(child_, SIGUSR1); }

  void send(const std::string &line) {
    std::string l = line + "\n";
    ASSERT_EQ(write(conn_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  // The next line from the agent, "<timeout>" when none comes within 20 s.
  std::string line() {
    std::string out;
    for (;;) {
      pollfd p{conn_, POLLIN, 0};
      if (poll(&p, 1, 20000) != 1) return "<timeout>";
      char c;
      if (read(conn_, &c, 1) != 1) return "<closed>";
      if (c == '\n') return out;
      out += c;
    }
  }
  // Reads up to the handshake's last line; that line ("<timeout>"/"<closed>" when cut).
  std::string skipHandshake() {
    std::string l;
    while ((l = line()) != "metaend" && l != "<timeout>" && l != "<closed>") {
    }
    return l;
  }
  std::vector<std::string> lines(size_t n) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; i++) out.push_back(line());
    return out;
  }
  // Sends a command and returns its one reply line.
  std::string ask(const std::string &cmd) {
    send(cmd);
    return line();
  }
  int exitStatus() {
    int st = 0;
    waitpid(child_, &st, 0);
    reaped_ = true;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  std::string childOutput() const {
    std::string out;
    FILE *f = fopen(outPath_.c_str(), "r");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
  }

private:
  std::string dir_, path_, outPath_;
  int listener_ = -1, conn_ = -1;
  pid_t child_ = 0;
  bool spawned_ = false, reaped_ = false, peerOk_ = false;
};

std::string hex(uint64_t v) {
  char b[32];
  snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
  return b;
}

// The thread id and frame base of a pause report ("paused T D", "frame ...").
struct Pause {
  std::string tid;
  std::vector<std::string> frames;
};

Pause readPause(FakeAdapter &a, const std::string &tail, int depth) {
  Pause p;
  std::string head = a.line();
  EXPECT_EQ(head.rfind("paused ", 0), 0u) << head;
  size_t sp = head.find(' ', 7);
  p.tid = head.substr(7, sp - 7);
  EXPECT_EQ(head.substr(sp), " " + std::to_string(depth) + tail) << head;
  for (int i = 0; i < depth; i++) p.frames.push_back(a.line());
  return p;
}

std::string frameBase(const std::string &frameLine) { return frameLine.substr(frameLine.rfind(' ') + 1); }

TEST(DebugAgent, HandshakeBreakpointsSteppingVariablesLogPointWatchAndQuit) {
  FakeAdapter a("single");
  ASSERT_TRUE(a.connected());
  std::vector<std::string> want = {
      "ready",
      "meta 2 2 1",
      "fn 0 Main prog\\sfile.kvor 3 6",
      "loc 0 x int 8 0 int",
      "loc 0 s string 16 0 string",
      "loc 0 p int 24 3 u8",
      "trp 0 3", "trp 0 4", "trp 0 5", "trp 0 6", "trp 0 7", "trp 0 8",
      "fn 1 Fator prog\\sfile.kvor 1 2",
      "loc 1 n int 8 2 int<64>",
      "trp 1 20", "trp 1 21",
      "gbl g int 18446744073709551615 int",
      "gbl h int 18446744073709551615 Box<int>",
      "cls 0 Pt 1",
      "fld 0 v float 0 double",
      "metaend",
  };
  EXPECT_EQ(a.lines(want.size()), want);

  // While the handshake holds the program before its first statement.
  EXPECT_EQ(a.ask("bpx 0 5 1"), "ok");
  EXPECT_EQ(a.ask("bpx 0 6 1 x={x} s={s} p={p} {nope} {} {"), "ok");
  EXPECT_EQ(a.ask("bpx 0 9 0"), "ok"); // removing an absent key changes nothing
  EXPECT_EQ(a.ask("bpx x"), "fail bpx");
  EXPECT_EQ(a.ask("wpg g 1"), "ok 0");
  EXPECT_EQ(a.ask("wpg nope 1"), "fail wpg");
  a.send("continue");

  Pause p = readPause(a, "", 1);
  ASSERT_EQ(p.frames.size(), 1u);
  EXPECT_EQ(p.frames[0].rfind("frame 0 5 ", 0), 0u) << p.frames[0];
  std::string base = frameBase(p.frames[0]);
  uint64_t b = std::stoull(base, nullptr, 16);

  EXPECT_EQ(a.ask("read 0 " + base + " x"), "rvar 2a");
  EXPECT_EQ(a.ask("read 0 " + base + " p"), "rvar 21"); // through the pointer
  EXPECT_EQ(a.ask("base 0 " + base + " x"), "rvar 2a");
  EXPECT_EQ(a.ask("read 0 " + base + " nope"), "rvar none");
  EXPECT_EQ(a.ask("read 0"), "fail read");
  std::string s = a.ask("read 0 " + base + " s");
  ASSERT_EQ(s.rfind("rvar ", 0), 0u);
  EXPECT_EQ(a.ask("readstr " + s.substr(5)), "rstr hi there\\t!");
  EXPECT_EQ(a.ask("readstr 0"), "rstr ");
  EXPECT_EQ(a.ask("readstr zz"), "fail readstr");
  EXPECT_EQ(a.ask("mem " + hex(b - 16) + " 2"), "memok " + s.substr(5) + " 2a");
  EXPECT_EQ(a.ask("mem " + hex(b - 16) + " 0"), "memok");
  // Bad addresses give failure replies; the program does not crash.
  EXPECT_EQ(a.ask("mem 10 2"), "fail mem");
  EXPECT_EQ(a.ask("readstr 10"), "fail readstr");
  EXPECT_EQ(a.ask("read 0 10 x"), "fail read");
  EXPECT_EQ(a.ask("readarr 0 " + base + " x 0"), "rvar 2a");
  EXPECT_EQ(a.ask("write 0 " + base + " x 7"), "ok");
  EXPECT_EQ(a.ask("read 0 " + base + " x"), "rvar 7");
  EXPECT_EQ(a.ask("write 0 " + base + " nope 7"), "fail write");
  EXPECT_EQ(a.ask("readgbl g"), "rvar 5");
  EXPECT_EQ(a.ask("basegbl g"), "rvar 5");
  EXPECT_EQ(a.ask("readgbl nope"), "rvar none");
  EXPECT_EQ(a.ask("writegbl h 2b"), "ok");
  EXPECT_EQ(a.ask("readgbl h"), "rvar 2b");
  EXPECT_EQ(a.ask("wploc 0 8 1"), "ok 1");
  EXPECT_EQ(a.ask("wploc 0 8 0"), "ok 1");
  EXPECT_EQ(a.ask("wploc 0 8 0"), "fail wploc");
  EXPECT_EQ(a.ask("wploc 0 99 1"), "fail wploc");
  EXPECT_EQ(a.ask("threads"), "threads 1");
  EXPECT_EQ(a.lines(2), (std::vector<std::string>{"thread " + p.tid + " main", "threadsend"}));
  EXPECT_EQ(a.ask("bogus"), "fail unknown");
  EXPECT_EQ(a.ask("pause abc"), "fail pause");
  EXPECT_EQ(a.ask("next 123456789"), "fail thread");
  EXPECT_EQ(a.ask("stepin zz"), "fail step");
  // The rest of an over-long line is dropped, not run as a second command.
  EXPECT_EQ(a.ask("x" + std::string(1400, 'y') + "readgbl g"), "fail unknown");
  a.send("pause"); // ignored, no reply
  EXPECT_EQ(a.ask("readgbl g"), "rvar 5");

  a.send("next " + p.tid);
  p = readPause(a, " step", 1);
  EXPECT_EQ(p.frames, (std::vector<std::string>{"frame 0 6 " + base}));
  a.send("continue");

  // The second run of line 6 prints the log point; g then changes at line 7.
  p = readPause(a, " wp", 1);
  EXPECT_EQ(p.frames, (std::vector<std::string>{"frame 0 7 " + base}));
  EXPECT_EQ(a.line(), "wp 0");
  a.send("stepin");

  p = readPause(a, " step", 2);
  ASSERT_EQ(p.frames.size(), 2u);
  EXPECT_EQ(p.frames[0], "frame 0 7 " + base);
  EXPECT_EQ(p.frames[1].rfind("frame 1 20 ", 0), 0u) << p.frames[1];
  EXPECT_EQ(a.ask("read 1 " + frameBase(p.frames[1]) + " n"), "rvar c");
  EXPECT_EQ(a.ask("readgbl h"), "rvar 64"); // the entry hook kept the argument registers
  a.send("stepout");

  p = readPause(a, " step", 1);
  EXPECT_EQ(p.frames, (std::vector<std::string>{"frame 0 8 " + base}));
  a.send("quit");
  EXPECT_EQ(a.exitStatus(), 0);
  std::string out = a.childOutput();
  EXPECT_NE(out.find("\nx=7 s=hi there\t! p=33 {nope} {} {\n"), std::string::npos) << out;
}

// Both threads stop at both breakpoints. Each stop is reported on its own, one after
// the other: a thread that stops while another's stop is shown waits its turn, and
// resuming the shown thread never lets the waiting one's stop go unreported.
TEST(DebugAgent, EveryThreadsStopIsReportedOnItsOwn) {
  FakeAdapter a("threads");
  ASSERT_TRUE(a.connected());
  ASSERT_EQ(a.skipHandshake(), "metaend");
  EXPECT_EQ(a.ask("bpx 0 5 1"), "ok");
  EXPECT_EQ(a.ask("bpx 0 7 1"), "ok");
  a.send("continue");

  std::map<std::string, std::vector<std::string>> linesByThread;
  for (int stop = 0; stop < 4; stop++) {
    Pause p = readPause(a, "", 1);
    ASSERT_EQ(p.frames.size(), 1u);
    const std::string &frame = p.frames[0]; // "frame 0 LINE BASE"
    ASSERT_EQ(frame.rfind("frame 0 ", 0), 0u) << frame;
    linesByThread[p.tid].push_back(frame.substr(8, frame.find(' ', 8) - 8));
    // The last stop is the second thread's at line 7: both have passed line 5.
    if (stop == 3) {
      EXPECT_EQ(a.ask("readgbl h"), "rvar 2");
    }
    a.send("continue");
  }
  EXPECT_EQ(linesByThread.size(), 2u);
  for (const auto &[tid, lines] : linesByThread) {
    EXPECT_EQ(lines, (std::vector<std::string>{"5", "7"})) << tid;
  }
  EXPECT_EQ(a.exitStatus(), 3);
}

TEST(DebugAgent, RuntimeErrorPausesWithItsCodeAndMessage) {
  // After some statements, and before the first one (the handshake comes first).
  const struct {
    const char *program;
    const char *frame;
  } cases[] = {{"excp", "frame 0 4 "}, {"excp-early", "frame 0 0 "}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.program);
    FakeAdapter a(c.program);
    ASSERT_TRUE(a.connected());
    EXPECT_EQ(a.line(), "ready");
    ASSERT_EQ(a.skipHandshake(), "metaend");
    a.send("continue");
    Pause p = readPause(a, " excp", 1);
    ASSERT_EQ(p.frames.size(), 1u);
    EXPECT_EQ(p.frames[0].rfind(c.frame, 0), 0u) << p.frames[0];
    EXPECT_EQ(a.line(), "excp 5 divisão por zero\tem x"); // the message unescaped
    a.send("quit");
    EXPECT_EQ(a.exitStatus(), 0);
  }
}

TEST(DebugAgent, InterruptSignalPausesAtTheNextStatementWithItsOwnTag) {
  FakeAdapter a("interrupted");
  ASSERT_TRUE(a.connected());
  ASSERT_EQ(a.skipHandshake(), "metaend");
  // Held before the first statement, the agent reads on through the signal.
  a.interrupt();
  EXPECT_EQ(a.ask("bpx 0 4 1 pass"), "ok");
  EXPECT_EQ(a.ask("bpx 0 5 1"), "ok");
  a.send("continue");
  Pause p = readPause(a, " pause", 1);
  EXPECT_EQ(p.frames[0].rfind("frame 0 3 ", 0), 0u) << p.frames[0];
  a.send("continue");

  // Running: the signal pauses the loop on its log point's line, at the statement
  // ("pause") or at the loop's back edge ("poll"), wherever the request finds it; the
  // log point still prints once a pass.
  a.interrupt();
  const std::string head = a.line();
  EXPECT_EQ(head.rfind("paused ", 0), 0u) << head;
  const std::string tag = head.substr(head.find(' ', 7));
  EXPECT_TRUE(tag == " 1 pause" || tag == " 1 poll") << head;
  p.frames = {a.line()};
  EXPECT_EQ(p.frames[0].rfind("frame 0 4 ", 0), 0u) << p.frames[0];
  std::string passes = a.ask("read 0 " + frameBase(p.frames[0]) + " x");
  EXPECT_EQ(a.ask("writegbl h 1"), "ok");
  a.send("continue");
  // The request was used up: the breakpoint's report has no tag.
  p = readPause(a, "", 1);
  EXPECT_EQ(p.frames[0].rfind("frame 0 5 ", 0), 0u) << p.frames[0];
  a.send("quit");
  EXPECT_EQ(a.exitStatus(), 0);
  ASSERT_EQ(passes.rfind("rvar ", 0), 0u) << passes;
  const uint64_t count = std::stoull(passes.substr(5), nullptr, 16);
  // Each pass printed its log point once, the interrupted one included.
  const std::string out = a.childOutput();
  uint64_t printed = 0;
  for (size_t at = out.find("\npass\n"); at != std::string::npos; at = out.find("\npass\n", at + 5)) printed++;
  EXPECT_EQ(printed, count) << out;
}

} // namespace
