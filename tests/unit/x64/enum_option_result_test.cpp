// Variant blocks of payload enums, Option and Result cells and await: their values at
// run time, each payload word read back as the type it was stored as.
#include "unit/x64/hir_run_support.h"

namespace kvor::x64test {
namespace {

TEST(EnumOptionResult, ValuesAtRunTime) {
  const ProgramCase cases[] = {
      {"payload variants and tags",
       "enum Shape { Circle(double r), Rect(int w, int h), Empty }\n"
       "string name(Shape s) { return match (s) { Shape.Circle(r) => \"c\" + r, Shape.Rect(w, h) => \"r\" + (w * h), Shape.Empty => \"e\" }; }\n"
       "void Main() { println(name(Shape.Circle(1.5)), \" \", name(Shape.Rect(2, 3)), \" \", name(Shape.Empty)); }\n",
       "c1.5 r6 e\n"},
      // A float word and an integer word in one block, each read back from its own word.
      {"a variant mixing a float and an integer, and an option of a float",
       "enum Shape { Point(double x, int y), Empty }\n"
       "Shape make() { return Shape.Point(1.5, 2); }\n"
       "option<double> half() { return Some(0.5); }\n"
       "string show(Shape s) { return match (s) { Shape.Point(x, y) => \"p\" + x + \",\" + y, Shape.Empty => \"e\" }; }\n"
       "void Main() { option<double> h = half(); println(show(make()), \" \", show(Shape.Empty), \" \", h.unwrap(), \" \",\n"
       "h.is_some()); }\n",
       "p1.5,2 e 0.5 true\n"},
      {"option and result cells",
       "option<int> find(int n) { if (n > 0) { return Some(n); } return None; }\n"
       "result<double, string> div(double a, double b) { if (b == 0.0) { return Err(\"zero\"); } return Ok(a / b); }\n"
       "void Main() { println(find(3).unwrap(), \" \", find(0).is_none(), \" \", find(-1).unwrap_or(7), \" \",\n"
       "div(1.0, 4.0).unwrap(), \" \", div(1.0, 0.0).unwrap_err(), \" \", div(1.0, 0.0).unwrap_or(9.5)); }\n",
       "3 true 7 0.25 zero 9.5\n"},
      {"FromInt finds variants by value",
       "enum Color { Red, Green = 5, Blue }\n"
       "void Main() { println(Color.FromInt(6).is_some(), \" \", Color.FromInt(1).is_some(), \" \", Color.FromInt(5).unwrap_or(Color.Red) == Color.Green); }\n",
       "true false true\n"},
      {"await of float and channel results",
       "void Main() { var t = spawn { return 2.25; }; channel<int> ch = new channel<int>(1); ch.Send(4); println(await t, \" \", ch.Receive()); }\n",
       "2.25 4\n"},
  };
  expectProgramCases(cases);
}

}  // namespace
}  // namespace kvor::x64test
