// Whole programs that use every language feature together must pass analysis.
#include "sema2_cases.h"

namespace kvor {
namespace {

// Passing means that loading and analysis raise no error; the program is not executed, so no
// result of it is tested. Square assigns the protected `label` it inherits, and its constructor
// makes no call to Shape's one-argument constructor; both must be accepted. The match in eval
// covers the four Token variants and binds the payload of Num. For the tokens 4, Plus, 5, acc
// would go 0, 4, 9.
TEST(RealPrograms, ClassesInterfacesActorsAndEnums) {
  auto a = sematest::run(R"KV(
interface IShape {
    float Area();
}
class Shape : IShape {
    protected string label;
    Shape(string l) { this.label = l; }
    float Area() { return 0.0; }
    string Label() { return this.label; }
}
class Square : Shape {
    float side;
    Square(float s) { this.label = "square"; this.side = s; }
    float Area() { return this.side * this.side; }
}
actor Counter {
    int total;
    void Add(int n) { this.total = this.total + n; }
    int Get() { return this.total; }
}
enum Token { Num(int value), Plus, Minus, End }
int eval(list<Token> toks) {
    int acc = 0;
    int sign = 1;
    foreach (Token t in toks) {
        match (t) {
            Token.Num(v) => { acc = acc + sign * v; }
            Token.Plus => { sign = 1; }
            Token.Minus => { sign = -1; }
            Token.End => { return acc; }
        }
    }
    return acc;
}
void Main() {
    Square sq = new Square(2.0);
    float area = sq.Area();
    Counter c = new Counter();
    c.Add(3);
    list<Token> toks;
    toks.Add(Token.Num(4));
    toks.Add(Token.Plus);
    toks.Add(Token.Num(5));
    int r = eval(toks);
    println("area " + area + " total " + r);
}
)KV");
  // Analysis ends at the first CompileError, so a failure here may hide later ones. errorText
  // drops the file and line; print a.error to see them.
  EXPECT_EQ(sematest::errorText(a), "");
}

TEST(RealPrograms, MatchOptionResultLambdasAndGenerics) {
  auto a = sematest::run(R"KV(
struct Point { int x; int y; }
result<int, string> parse(string s) {
    if (str_len(s) == 0) { return Err("vazio"); }
    return Ok(parse_int(s));
}
result<int, string> twice(string s) {
    int v = parse(s)?;
    return Ok(v * 2);
}
option<int> firstEven(list<int> xs) {
    foreach (int x in xs) {
        if (x % 2 == 0) { return Some(x); }
    }
    return None;
}
class Node { int value; Node next; }
T maxOf<T>(T a, T b) where T: Comparable { return a > b ? a : b; }
class Stack<T> {
    list<T> items;
    void Push(T x) { this.items.Add(x); }
    int Size() { return this.items.Length; }
}
specialize Stack<string>;
string describe(int n) {
    return match (n) {
        0 => "zero",
        1..9 => "small",
        _ => "big"
    };
}
int sumList(list<int> xs) {
    return match (xs) {
        [] => 0,
        [h, ..t] => h + sumList(t)
    };
}
int quadrant(Point p) {
    return match (p) {
        Point(x: 0, y: 0) => 0,
        _ => 1
    };
}
void Main() {
    var inc = (x) => x + 1;
    func<int, int> dbl = (x) => x * 2;
    int a = inc(1) + dbl(2);
    Node n = new Node();
    option<int> v = n?.value;
    int w = v ?? 0;
    int m = maxOf(3, 4);
    Stack<int> st = new Stack<int>();
    st.Push(1);
    list<int> xs;
    xs.Add(2);
    int e = firstEven(xs).unwrap_or(-1);
    result<int, string> r = twice("21");
    string d = describe(a);
    int s = sumList(xs);
    match (r) {
        Ok(val) => { println(val); }
        Err(msg) => { println(msg); }
    }
}
)KV");
  // Only errors count here. Warnings land in a.warnings, which this test does not examine.
  EXPECT_EQ(sematest::errorText(a), "");
}

// Main uses what each derived name provides: Clone, ==, < and Hash. The spawned blocks touch only
// locals and functions, since a plain global written there would raise the THREAD RACE error of
// safety_rules_test.cpp. Likewise `acc` is not used after its lock block, which keeps clear of
// LOCK TOCTOU. Mutexes appear both as a declared `mutex` with methods and as a handle passed to
// the mutex_* functions.
TEST(RealPrograms, DeriveTasksChannelsLocksParallelAndStdlib) {
  auto a = sematest::run(R"KV(
derive(Equatable, Comparable, Hashable, Cloneable) struct Money { int cents; string currency; }
class Account { int balance; }
int work(int n) { return n * n; }
void Main() {
    Money m1 = new Money();
    Money m2 = m1.Clone();
    bool same = m1 == m2;
    bool less = m1 < m2;
    var h = m1.Hash();
    var t = spawn { return work(7); };
    int r = await t;
    channel<int> ch = new channel<int>(8);
    spawn { ch.Send(42); }
    int got = ch.Receive();
    Account acc = new Account();
    lock (acc) {
        acc.balance = acc.balance + 1;
    }
    parallel {
        { int a = work(1); }
        { int b = work(2); }
    }
    mutex mx;
    mx.Lock();
    mx.Unlock();
    var p = mutex_new();
    mutex_lock(p);
    mutex_unlock(p);
    var root = sqrt(16.0);
    var up = toUpper("abc");
    list<string> parts = split("a,b", ",");
    string joined = join(parts, "-");
    println(joined + " " + r + " " + got);
}
)KV");
  EXPECT_EQ(sematest::errorText(a), "");
}

}  // namespace
}  // namespace kvor

namespace kvor {
namespace {

// A task's result is taken in two ways, by `await` and by Wait(), and both must give an int.
// Cancel() after Wait() must also be accepted by the analysis. The parallel loop writes only its
// own local `y`, so no race rule applies.
TEST(RealPrograms, AsyncSynchronisationAndParallelLoops) {
  auto a = sematest::run(R"KV(
list<int> results;
async int fetch(int id) { return id * 10; }
class Worker {
    async int run(int n) { return n + 1; }
}
void Main() {
    var t = fetch(3);
    int r = await t;
    Worker w = new Worker();
    int q = await w.run(1);
    semaphore sem(2);
    sem.Wait();
    sem.Signal();
    event ev;
    ev.Set();
    ev.Reset();
    barrier b(1);
    b.Wait();
    list<int> xs;
    xs.Add(1);
    xs.Add(2);
    parallel foreach (int x in xs) {
        int y = x * 2;
    }
    var job = spawn { return r + q; };
    int total = job.Wait();
    job.Cancel();
    var later = spawn { return 1; };
    int one = await later;
    println(total + one);
}
)KV");
  EXPECT_EQ(sematest::errorText(a), "");
}

}  // namespace
}  // namespace kvor
