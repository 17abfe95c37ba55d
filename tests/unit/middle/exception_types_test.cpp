// Which catch clauses hold which thrown values: the rule both back ends emit tests for.
#include <gtest/gtest.h>

#include <algorithm>

#include "middle/exception_types.h"
#include "middle_test_support.h"

namespace kvor {
namespace {

// Plays in plain C++ the test that a thrown value has to pass at a catch clause. `holds` asks
// catchAcceptance what a catch type takes and thrownTypeOf what word a throw carries, then matches
// one against the other. The first test sends a table of thrown and caught pairs through it, and
// the second reads the accepted scalar codes directly. Both compile this one program, in which
// IoError derives from AppError, AppError implements IReport, and Other is related to neither
// class.
const char* const kProgram = R"(
interface IReport { int Code(); }
class AppError : IReport { int code; int Code() { return this.code; } }
class IoError : AppError { int extra; }
class Other { int n; }
struct Point { int x; }
void Main() { }
)";

// Classes of the root file are keyed by their qualified names.
Type classType(const std::string& name) { return Type::makeClass("main." + name); }

// Whether a catch of `catchType` holds a value of static type `thrown`; `dynamicClass`
// names the class of a thrown object (empty for a null one).
bool holds(const Semantic& sem, const Type& thrown, const Type& catchType, const std::string& dynamicClass = "") {
  const CatchAcceptance accepts = catchAcceptance(sem, catchType);
  // Settled before the thrown word is computed, so a generic catch holds a list<int> without any
  // entry in the lists below.
  if (accepts.any) return true;
  const ThrownType word = thrownTypeOf(sem, thrown);
  switch (word.form) {
    case ThrownTypeForm::ObjectVtable: {
      // A null object has no class to look up, so the acceptance carries a separate flag for it. A
      // null thrown as AppError is expected to be held even by a catch of the derived IoError.
      if (dynamicClass.empty()) return accepts.acceptsNull;
      const auto& keys = accepts.vtableClasses;
      return std::find(keys.begin(), keys.end(), dynamicClass) != keys.end();
    }
    case ThrownTypeForm::ScalarCode:
      return std::any_of(accepts.scalars.begin(), accepts.scalars.end(),
                         [&](const HeldScalar& s) { return s.code == word.code; });
    case ThrownTypeForm::TypeSymbol: {
      // Texts match whole, so a list<int> is not held by a catch of list<string>.
      const auto& texts = accepts.typeTexts;
      return std::find(texts.begin(), texts.end(), word.typeText) != texts.end();
    }
  }
  return false;
}

TEST(ExceptionTypes, CatchHoldsWhatItsTypeCan) {
  auto compiled = test::compileSource(kProgram);
  ASSERT_EQ(compiled->error, "");
  const Semantic& sem = *compiled->semantic;
  const Type app = classType("AppError"), io = classType("IoError"), other = classType("Other");
  const Type report = classType("IReport"), point = classType("Point");
  const Type i32(TypeKind::Int, 32), i64(TypeKind::Int, 64), u8(TypeKind::UInt, 8), f64(TypeKind::Float, 64);
  const Type str(TypeKind::String), boolean(TypeKind::Bool, 8);
  const Type ints = Type::makeList(i32), strings = Type::makeList(str);
  struct Case {
    const char* what;
    Type thrown;
    std::string dynamicClass;
    Type catchType;
    bool held;
  };
  // For objects the dynamic class decides, not the static one: an IReport value whose object is an
  // IoError is held by a catch of AppError. Numbers go by kind and not by width, so an int<64> is
  // held by an int<32> catch; an int is held by a float catch, but not the reverse.
  const Case cases[] = {
      {"own class", app, "main.AppError", app, true},
      {"base class", app, "main.IoError", app, true},
      {"static base, dynamic derived, derived catch", app, "main.IoError", io, true},
      {"base object, derived catch", app, "main.AppError", io, false},
      {"interface of the base", io, "main.IoError", report, true},
      {"interface value, class catch", report, "main.IoError", app, true},
      {"unrelated class", other, "main.Other", app, false},
      {"class, interface it lacks", other, "main.Other", report, false},
      {"null object, class catch", app, "", io, true},
      {"string, class catch", str, "", app, false},
      {"int, class catch", i64, "", app, false},
      {"struct, own type", point, "", point, true},
      {"struct, class catch", point, "", app, false},
      {"int, narrower int catch", i64, "", i32, true},
      {"uint, int catch", u8, "", i32, true},
      {"int, float catch", i32, "", f64, true},
      {"float, int catch", f64, "", i32, false},
      {"bool, int catch", boolean, "", i32, false},
      {"string, string catch", str, "", str, true},
      {"string, raw pointer catch", str, "", Type(TypeKind::Ptr), true},
      {"list<int>, own type", ints, "", ints, true},
      {"list<int>, list<string> catch", ints, "", strings, false},
      {"anything, generic catch", ints, "", Type(TypeKind::TypeParam), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(holds(sem, c.thrown, c.catchType, c.dynamicClass), c.held) << c.what;
  }
}

TEST(ExceptionTypes, OnlyAFloatCatchConvertsAndScalarCodesAreNoAddresses) {
  auto compiled = test::compileSource(kProgram);
  ASSERT_EQ(compiled->error, "");
  const Semantic& sem = *compiled->semantic;
  for (int32_t kind = TypeKind::Int; kind <= TypeKind::Ptr; ++kind) {
    const CatchAcceptance accepts = catchAcceptance(sem, Type(kind));
    for (const HeldScalar& s : accepts.scalars) {
      EXPECT_LT(s.code, 65536) << kind;
      // An entry asks for conversion only under a float catch, and there only if its code is not
      // the one a float itself throws: a caught int must become a float, a caught float already is
      // one.
      EXPECT_EQ(s.toFloat, kind == TypeKind::Float && s.code != thrownTypeOf(sem, Type(kind)).code) << kind;
    }
  }
}

}  // namespace
}  // namespace kvor
