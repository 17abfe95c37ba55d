// InternedName: the empty name takes no entry, equal texts share one entry (also when
// interned on several threads at once), and the name reads and compares like a string.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "frontend/interned_name.h"
#include "frontend/type.h"

namespace kvor {
namespace {

TEST(InternedNameTest, TheEmptyNameReadsAsAnEmptyString) {
  for (const InternedName& name : {InternedName(), InternedName(""), InternedName(std::string()),
                                   InternedName(std::string_view())}) {
    EXPECT_TRUE(name.empty());
    EXPECT_EQ(name.size(), 0u);
    EXPECT_EQ(name.str(), "");
    EXPECT_STREQ(name.c_str(), "");
    EXPECT_EQ(name, InternedName());
    EXPECT_TRUE(name == "");
    EXPECT_TRUE(name == std::string());
  }
  InternedName cleared("Box");
  cleared.clear();
  EXPECT_TRUE(cleared.empty());
  EXPECT_EQ(cleared, InternedName());
}

TEST(InternedNameTest, EqualTextsShareOneEntryAndCopiesShareIt) {
  // A text longer than the short-string buffer, so a copy of the text would live elsewhere.
  const std::string longText = "geometry.shapes.RegularPolygonWithManySides";
  const InternedName fromLiteral("geometry.shapes.RegularPolygonWithManySides");
  const InternedName fromString(longText);
  const InternedName fromView{std::string_view(longText)};
  const InternedName copy = fromLiteral;
  InternedName assigned;
  assigned = longText;
  for (const InternedName* name : std::vector<const InternedName*>{&fromString, &fromView, &copy, &assigned}) {
    EXPECT_EQ(&name->str(), &fromLiteral.str());
    EXPECT_EQ(*name, fromLiteral);
  }
  EXPECT_NE(InternedName("Box"), InternedName("Boxes"));
  EXPECT_NE(InternedName("Box"), InternedName());
  // The text stays readable after every name holding it is gone.
  const std::string* text = &InternedName("Transient").str();
  EXPECT_EQ(*text, "Transient");
}

TEST(InternedNameTest, ComparesConcatenatesAndPrintsLikeTheString) {
  const InternedName name("main.Box");
  const std::string same = "main.Box";
  EXPECT_TRUE(name == same);
  EXPECT_TRUE(same == name);
  EXPECT_TRUE(name == "main.Box");
  EXPECT_TRUE(name != "main.Bo");
  EXPECT_TRUE(name == std::string_view("main.Box"));
  EXPECT_FALSE(name == "main.Box2");
  EXPECT_EQ(name + "<int>", "main.Box<int>");
  EXPECT_EQ("module " + name, "module main.Box");
  EXPECT_EQ(name + '.' + std::string("x"), "main.Box.x");
  EXPECT_EQ(name.substr(name.find('.') + 1), "Box");
  EXPECT_EQ(name.rfind('.'), 4u);
  EXPECT_TRUE(name.starts_with("main."));
  EXPECT_EQ(name.back(), 'x');
  std::ostringstream out;
  out << name;
  EXPECT_EQ(out.str(), "main.Box");
  const std::string& asString = name;  // passes where a const std::string& is wanted
  EXPECT_EQ(asString, same);

  // Ordered by text, not by where the entries happen to live.
  std::map<InternedName, int> ordered;
  for (const char* text : {"Zebra", "Apple", "Mango", ""}) ordered[InternedName(text)] = 0;
  std::vector<std::string> keys;
  for (const auto& [key, value] : ordered) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"", "Apple", "Mango", "Zebra"}));
  EXPECT_LT(InternedName("Apple"), InternedName("Apricot"));
  EXPECT_EQ(std::hash<InternedName>()(name), std::hash<std::string_view>()("main.Box"));
}

TEST(InternedNameTest, ThreadsInterningTheSameTextsGetTheSameEntries) {
  constexpr int kThreads = 8;
  constexpr int kNames = 500;
  // seen[t][n]: the entry thread t got for name n.
  std::vector<std::vector<const std::string*>> seen(kThreads, std::vector<const std::string*>(kNames));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen] {
      // Each thread walks the names in another order, so first insertions race.
      for (int i = 0; i < kNames; ++i) {
        const int n = (i * 7 + t * 131) % kNames;
        seen[t][n] = &InternedName("threaded.Class" + std::to_string(n)).str();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::unordered_set<const std::string*> entries;
  for (int n = 0; n < kNames; ++n) {
    const InternedName here("threaded.Class" + std::to_string(n));
    EXPECT_EQ(here.str(), "threaded.Class" + std::to_string(n));
    entries.insert(&here.str());
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t][n], &here.str()) << "thread " << t << " name " << n;
  }
  EXPECT_EQ(entries.size(), static_cast<size_t>(kNames));
}

TEST(InternedNameTest, ATypeWithANameCopiesWithoutCopyingTheText) {
  Type box = Type::makeClass("main.BoxWithAVeryLongNameIndeed");
  const Type copy = box;
  EXPECT_EQ(&copy.name.str(), &box.name.str());
  EXPECT_EQ(copy, box);
  EXPECT_LE(sizeof(Type), 64u);
}

}  // namespace
}  // namespace kvor
