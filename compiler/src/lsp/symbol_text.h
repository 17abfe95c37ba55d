// The texts that the language server shows for names, types and functions: the word
// under the cursor, a type's display name and a function's one-line signature.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kvor {

class FunctionDecl;
class Semantic;
class Type;
struct ConstantValue;

// The identifier around a byte column, with its byte range (end exclusive). A column
// directly after a word still finds that word. No word: empty, start and end 0.
struct WordAt {
    std::string word;
    std::size_t start = 0;
    std::size_t end = 0;
};

WordAt identifierAt(std::string_view line, std::size_t column);

// A qualified class or enum name as the root file writes it: "main.Point" is "Point";
// names of other modules keep their module ("geo.Point").
std::string sourceName(const std::string& qualified);

// A type as the program writes it, the same text the analyser's messages show ("int",
// "int<64>", "list<string>", "Stack<int>", "func<bool, int>"). A generic instance known
// only by its symbol (a resolved type) needs the analysis that made it.
std::string typeDisplayName(const Type& type, const Semantic* semantic = nullptr);

// A class as the program writes it: "Point", a generic instance as "Bag<int>", a generic
// class itself as "Bag<T>". Without the analysis, the qualified name as sourceName gives it.
std::string classDisplayName(const std::string& className, const Semantic* semantic);

// "Owner.name<T>(ref int a, string b = ...): int"; the owner (as classDisplayName gives
// it) only for methods, type parameters only for generic functions, the return type only
// when one is written and it is not void. A constructor reads as `new` writes it:
// "Square(double side)". Types show as typeDisplayName does.
std::string signatureText(const FunctionDecl& function, const Semantic* semantic = nullptr);

// A constant's value as the program writes a literal of it: 10, 18446744073709551615 (a
// uint), 2.5, 1.0, true, 'a', '\n', "linha\n".
std::string constantText(const ConstantValue& value);

}  // namespace kvor
