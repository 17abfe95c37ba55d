// Recursive-descent evaluator of debugger expressions (see expression_evaluator.h).
#include "dap/expression_evaluator.h"

#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

namespace kvor {

// The error value that parser methods and resolvers return instead of throwing. Each parsing level
// tests `ok` after reading an operand and hands a failure up unchanged, so the first message met
// is the one reported.
EvalValue EvalValue::failure(std::string message) {
    EvalValue v;
    v.ok = false;
    v.error = std::move(message);
    return v;
}

namespace {

// The bits of a uint are kept in the same signed field, so `kind` alone decides how they are read
// later. The bits of -1 with kind UInt are displayed as 18446744073709551615.
EvalValue makeInt(int64_t value, int32_t kind = EvalValue::Int) {
    EvalValue v;
    v.kind = kind;
    v.integer = value;
    return v;
}

EvalValue makeFloat(double value) {
    EvalValue v;
    v.kind = EvalValue::Float;
    v.floating = value;
    return v;
}

EvalValue makeBool(bool value) {
    EvalValue v;
    v.kind = EvalValue::Bool;
    v.boolean = value;
    return v;
}

// Operand conversions. Strings read as their integer field (0).
double asDouble(const EvalValue& v) {
    // A bool counts as 1 or 0, so `true + 0.5` is 1.5. The default branch reads the integer field
    // as signed, for UInt too; comparisons go through asComparable to avoid that.
    switch (v.kind) {
        case EvalValue::Float: return v.floating;
        case EvalValue::Bool: return v.boolean ? 1.0 : 0.0;
        default: return static_cast<double>(v.integer);
    }
}

// Callers branch off floats before they come here, because a Float value leaves `integer` at 0 and
// its number would be lost.
int64_t asInteger(const EvalValue& v) { return v.kind == EvalValue::Bool ? (v.boolean ? 1 : 0) : v.integer; }

// Comparisons read a uint as unsigned.
double asComparable(const EvalValue& v) {
    if (v.kind == EvalValue::UInt) return static_cast<double>(static_cast<uint64_t>(v.integer));
    return asDouble(v);
}

// Any nonzero number is true, so `2 && 0.5` holds. Strings do not get here: logic() rejects them
// first.
bool asTruth(const EvalValue& v) {
    switch (v.kind) {
        case EvalValue::Float: return v.floating != 0.0;
        case EvalValue::Bool: return v.boolean;
        default: return v.integer != 0;
    }
}

// Wrapping arithmetic modulo 2^64, without signed overflow.
int64_t wrap(uint64_t bits) { return static_cast<int64_t>(bits); }
// Signed overflow is undefined in C++, while unsigned arithmetic wraps. 9223372036854775807 + 1
// therefore becomes -9223372036854775808.
int64_t wrapAdd(int64_t a, int64_t b) { return wrap(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
int64_t wrapSub(int64_t a, int64_t b) { return wrap(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
int64_t wrapMul(int64_t a, int64_t b) { return wrap(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }
int64_t wrapNeg(int64_t a) { return wrap(0 - static_cast<uint64_t>(a)); }

// Reads the text in one pass from left to right, one method per precedence level: logic calls
// comparison, which calls additive, then multiplicative, then primary. Each level reads its left
// operand from the next one down, then loops while it sees its own operators, which makes them
// left-associative. All levels share `pos_`, which only moves forward. Values are computed while
// parsing, with no tree in between, so an operand's error ends the parse at once.
class Parser {
public:
    Parser(const std::string& text, const NameResolver& resolve) : text_(text), resolve_(resolve) {}

    // `&&` and `||` share one level and group from the left: `a || b && c` is read as `(a || b) &&
    // c`. The method stops at the first text it cannot use and leaves it unread, so the caller has
    // to check atEndAfterBlanks().
    EvalValue logic() {
        EvalValue left = comparison();
        while (left.ok) {
            skipBlanks();
            std::string op;
            if (follows("&&")) op = "&&";
            else if (follows("||")) op = "||";
            else break;
            pos_ += 2;
            // The right side has to be read in any case to move `pos_` past it, and reading also
            // evaluates. `false && 1/0` therefore ends with the division error, not with false.
            EvalValue right = comparison();  // always read: no short-circuit
            if (!right.ok) return right;
            if (left.kind == EvalValue::String || right.kind == EvalValue::String)
                return EvalValue::failure("'" + op + "' exige operandos numéricos/booleanos");
            left = makeBool(op == "&&" ? (asTruth(left) && asTruth(right)) : (asTruth(left) || asTruth(right)));
        }
        return left;
    }

    // Tells a complete parse from one that stopped early; it also moves past trailing blanks, so
    // `1 + 2 ` counts as complete.
    bool atEndAfterBlanks() {
        skipBlanks();
        return pos_ >= text_.size();
    }

private:
    void skipBlanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    }
    // Needs `pos_ <= text_.size()`, since compare throws beyond that. At the very end, or with
    // fewer characters left than `s` has, it simply yields false.
    bool follows(const char* s) const { return text_.compare(pos_, std::char_traits<char>::length(s), s) == 0; }
    // The null character stands for the end of the text. It matches no operator, so the loops of
    // the levels end there without a bounds test of their own.
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

    // A comparison's result becomes the left operand of the next one, as a bool that counts as 1
    // or 0. `3 > 2 > 1` first gives true, then compares 1 > 1 and is false.
    EvalValue comparison() {
        EvalValue left = additive();
        while (left.ok) {
            skipBlanks();
            std::string op;
            // The two-character operators are tried first. Otherwise `<=` would be taken as `<`,
            // and the `=` left behind would fail as an operand.
            if (follows("==") || follows("!=") || follows("<=") || follows(">=")) op = text_.substr(pos_, 2);
            else if (peek() == '<' || peek() == '>') op = std::string(1, peek());
            else break;
            pos_ += op.size();
            EvalValue right = additive();
            if (!right.ok) return right;
            if (left.kind == EvalValue::String || right.kind == EvalValue::String)
                return EvalValue::failure("comparação com string não suportada");
            // Each side is converted by its own kind, with no common integer type. `-1 <
            // 0xFFFFFFFFFFFFFFFF` compares -1.0 with about 1.8e19 and is true.
            const double l = asComparable(left), r = asComparable(right);
            bool result = false;
            if (op == "==") result = l == r;
            else if (op == "!=") result = l != r;
            else if (op == "<=") result = l <= r;
            else if (op == ">=") result = l >= r;
            else if (op == "<") result = l < r;
            else result = l > r;
            left = makeBool(result);
        }
        return left;
    }

    // The kinds of the operands choose the arithmetic, tested in this order: strings, then floats,
    // then bools, then plain integers. Grouping from the left makes `10 - 3 - 2` first 7, then 5.
    EvalValue additive() {
        EvalValue left = multiplicative();
        while (left.ok) {
            skipBlanks();
            const char op = peek();
            if (op != '+' && op != '-') break;
            ++pos_;
            EvalValue right = multiplicative();
            if (!right.ok) return right;
            if (left.kind == EvalValue::String || right.kind == EvalValue::String) {
                // Joining needs `+` and a string on both sides; a string with a number, or `-`
                // between strings, is an error.
                if (op != '+' || left.kind != right.kind)
                    return EvalValue::failure("'+' entre strings é o único caso com string");
                // A fresh value is built here, as makeInt and makeFloat do, so nothing of the
                // operands, such as an enum member's name, is carried into the result.
                EvalValue v;
                v.kind = EvalValue::String;
                v.text = left.text + right.text;
                left = v;
            } else if (left.kind == EvalValue::Float || right.kind == EvalValue::Float) {
                const double l = asDouble(left), r = asDouble(right);
                left = makeFloat(op == '+' ? l + r : l - r);
            } else if (left.kind == EvalValue::Bool || right.kind == EvalValue::Bool) {
                // Bools are added as numbers and the result is an Int: `true + true` is 2.
                const int64_t l = asInteger(left), r = asInteger(right);
                left = makeInt(op == '+' ? wrapAdd(l, r) : wrapSub(l, r));
            } else {
                // One uint operand makes the result a uint. The added bits are the same either
                // way, only their reading changes: `0x1 - 2` has the bits of -1 and displays as
                // 18446744073709551615.
                const int32_t kind =
                    (left.kind == EvalValue::UInt || right.kind == EvalValue::UInt) ? EvalValue::UInt : EvalValue::Int;
                left = makeInt(op == '+' ? wrapAdd(left.integer, right.integer) : wrapSub(left.integer, right.integer),
                               kind);
            }
        }
        return left;
    }

    EvalValue multiplicative() {
        EvalValue left = primary();
        while (left.ok) {
            skipBlanks();
            const char op = peek();
            if (op != '*' && op != '/' && op != '%') break;
            ++pos_;
            EvalValue right = primary();
            if (!right.ok) return right;
            if (left.kind == EvalValue::Float || right.kind == EvalValue::Float) {
                const double l = asDouble(left), r = asDouble(right);
                if (op == '/' && r == 0.0) return EvalValue::failure("divisão por zero");
                // fmod gives the remainder the sign of the dividend: `-7.5 % 2` is -1.5.
                left = makeFloat(op == '*' ? l * r : op == '/' ? l / r : std::fmod(l, r));
            } else {
                const int64_t l = asInteger(left), r = asInteger(right);
                // Integer division and remainder by zero are undefined in C++ and can kill the
                // adapter's process, so both are refused before any operator is applied.
                if (op != '*' && r == 0) return EvalValue::failure("divisão por zero");
                // As the program computes: a uint operand makes the operation (and the
                // result) unsigned; the one overflowing signed quotient, the smallest
                // value by -1, wraps to itself with remainder 0.
                const bool isUnsigned = left.kind == EvalValue::UInt || right.kind == EvalValue::UInt;
                const int32_t kind = isUnsigned ? EvalValue::UInt : EvalValue::Int;
                const uint64_t ul = static_cast<uint64_t>(l), ur = static_cast<uint64_t>(r);
                // One multiplication serves both kinds, since the low 64 bits of a product do not
                // depend on the sign reading. Division does depend on it: `-1 / 0x2` divides
                // 18446744073709551615 and gives 9223372036854775807.
                if (op == '*') left = makeInt(wrapMul(l, r), kind);
                else if (isUnsigned) left = makeInt(wrap(op == '/' ? ul / ur : ul % ur), kind);
                else if (r == -1) left = makeInt(op == '/' ? wrapNeg(l) : 0);
                else left = makeInt(op == '/' ? l / r : l % r);
            }
        }
        return left;
    }

    // Reads one operand and leaves `pos_` just behind it. A missing operand, as after the `+` in
    // `1 +`, gets the same message as an empty text.
    EvalValue primary() {
        skipBlanks();
        if (pos_ >= text_.size()) return EvalValue::failure("expressão vazia");
        const char c = text_[pos_];
        if (c == '(') {
            ++pos_;
            // Reading restarts at additive(), so parentheses group arithmetic: `(1 + 2) * 3` is 9.
            // The closing parenthesis is left for the test below.
            EvalValue inner = additive();
            if (!inner.ok) return inner;
            skipBlanks();
            if (peek() != ')') return EvalValue::failure("')' esperado");
            ++pos_;
            return inner;
        }
        if (c == '-') {
            ++pos_;
            // The operand is a single primary, so the sign binds tighter than `*`, and `--5` is 5.
            // A literal is range-checked before its sign applies: -9223372036854775808 is refused,
            // while `-9223372036854775807 - 1` reaches that value.
            EvalValue v = primary();
            if (!v.ok) return v;
            if (v.kind == EvalValue::Float) v.floating = -v.floating;
            else v.integer = wrapNeg(v.integer);
            // display() prefers the member's name over the number, so without this a negated enum
            // variable would still be shown as the member.
            v.enumMember.clear();
            return v;
        }
        if (c == '"' || c == '\'') return stringLiteral(c);
        if (std::isdigit(static_cast<unsigned char>(c))) return number();
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            const std::size_t start = pos_;
            // A name holds only letters, digits and `_`. In `a.b` the resolver is asked for `a`;
            // if that succeeds, the unread `.b` makes evaluateExpression reject the text.
            while (pos_ < text_.size() &&
                   (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
                ++pos_;
            const std::string name = text_.substr(start, pos_ - start);
            // The two literals are recognised before the resolver is asked, so it does not see
            // these names.
            if (name == "true") return makeBool(true);
            if (name == "false") return makeBool(false);
            return resolve_(name);
        }
        return EvalValue::failure("símbolo inesperado");
    }

    // The string ends at the same quote that opened it, so the other kind may stand inside. After
    // a backslash, n, r and t become control characters and any other character stands for itself,
    // which is how the quote or a backslash is written. Text that ends first, even right after a
    // backslash, is an error.
    EvalValue stringLiteral(char quote) {
        ++pos_;
        EvalValue v;
        v.kind = EvalValue::String;
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            if (c == quote) return v;
            if (c == '\\') {
                if (pos_ >= text_.size()) break;
                c = text_[pos_++];
                if (c == 'n') c = '\n';
                else if (c == 'r') c = '\r';
                else if (c == 't') c = '\t';
            }
            v.text += c;
        }
        return EvalValue::failure("string sem fechamento");
    }

    // The form decides the kind: `0x` gives a uint, a dot or an exponent a float, plain digits an
    // int. So `7 / 2` is 3 but `7 / 2.` is 3.5. A leading zero has no meaning: `010` is ten.
    EvalValue number() {
        const std::size_t start = pos_;
        if (follows("0x")) {
            pos_ += 2;
            const std::size_t digits = pos_;
            while (pos_ < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
            if (pos_ == digits) return EvalValue::failure("número hexadecimal inválido");
            // Unsigned: up to 2^64 - 1, as wide as a uint variable.
            const std::optional<uint64_t> value = accumulate(digits, pos_, 16);
            if (!value)
                return EvalValue::failure("literal inteiro fora do intervalo representável: " +
                                          text_.substr(start, pos_ - start));
            // The cast keeps the 64 bits: 0xFFFFFFFFFFFFFFFF is stored as -1 and read back
            // unsigned because of its kind.
            return makeInt(static_cast<int64_t>(*value), EvalValue::UInt);
        }
        auto digitsRun = [this] {
            while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        };
        digitsRun();
        bool isFloat = false;
        if (peek() == '.') {
            isFloat = true;
            ++pos_;
            digitsRun();
        }
        if (peek() == 'e' || peek() == 'E') {
            isFloat = true;
            ++pos_;
            if (peek() == '+' || peek() == '-') ++pos_;
            digitsRun();
        }
        const std::string literal = text_.substr(start, pos_ - start);
        if (isFloat) return makeFloat(std::atof(literal.c_str()));
        // Signed, as the language's decimal literals: up to 2^63 - 1.
        const std::optional<uint64_t> value = accumulate(start, pos_, 10);
        // accumulate() accepts twice the signed range, so the upper half has to be refused here,
        // or 9223372036854775808 would turn negative.
        if (!value || *value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return EvalValue::failure("literal numérico fora do intervalo representável: " + literal);
        return makeInt(static_cast<int64_t>(*value));
    }

    // The digits text_[from, to) in `base` (10 or 16), or nothing beyond 2^64 - 1.
    std::optional<uint64_t> accumulate(std::size_t from, std::size_t to, uint64_t base) const {
        // Callers pass only characters they have already checked as digits of the base. `1F` in
        // base 16 goes 1, then 1 * 16 + 15 = 31.
        uint64_t value = 0;
        for (std::size_t i = from; i < to; ++i) {
            const char c = text_[i];
            const uint64_t digit = std::isdigit(static_cast<unsigned char>(c))
                                       ? static_cast<uint64_t>(c - '0')
                                       : static_cast<uint64_t>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
            // Both steps need the test: for 18446744073709551616 the last multiplication still
            // fits, giving 18446744073709551610, and only adding the 6 overflows.
            if (__builtin_mul_overflow(value, base, &value) || __builtin_add_overflow(value, digit, &value))
                return std::nullopt;
        }
        return value;
    }

    // The text and the resolver are held by reference, so both must outlive the parser;
    // evaluateExpression keeps it as a local for that reason.
    const std::string& text_;
    const NameResolver& resolve_;
    std::size_t pos_ = 0;
};

// Besides being shown to the user, this text is what evaluateCondition compares, so a change of
// format here also changes which conditions hold.
std::string display(const EvalValue& v) {
    if (!v.enumMember.empty()) return v.enumMember;
    char buffer[64];
    switch (v.kind) {
        case EvalValue::UInt: std::snprintf(buffer, sizeof buffer, "%" PRIu64, static_cast<uint64_t>(v.integer)); break;
        // Six significant digits: 0.1 + 0.2 shows as 0.3, and 1234567.0 as 1.23457e+06.
        case EvalValue::Float: std::snprintf(buffer, sizeof buffer, "%.6g", v.floating); break;
        case EvalValue::Bool: return v.boolean ? "true" : "false";
        case EvalValue::String: return "\"" + v.text + "\"";
        default: std::snprintf(buffer, sizeof buffer, "%" PRId64, v.integer); break;
    }
    return buffer;
}

}  // namespace

EvalResult evaluateExpression(const std::string& expression, const NameResolver& resolve) {
    Parser parser(expression, resolve);
    EvalValue value = parser.logic();
    // Without this test `1 2` would evaluate to 1 and drop the rest unnoticed. An earlier error is
    // kept, as it is the more precise one.
    if (value.ok && !parser.atEndAfterBlanks())
        value = EvalValue::failure("expressão não suportada (aceita nomes, literais, + - * / %, comparações e &&/||)");
    if (!value.ok) return {false, value.error};
    return {true, display(value)};
}

int evaluateCondition(const std::string& condition, const NameResolver& resolve, std::string& error) {
    const EvalResult result = evaluateExpression(condition, resolve);
    if (!result.ok) {
        error = result.text.empty() ? "expressão inválida" : result.text;
        return -1;
    }
    // The verdict comes from the display text, so the integer 1 counts as true like a bool. A
    // string "1" does not, because it is displayed with its quotes; 5 or a bare enum member is an
    // error as well.
    if (result.text == "true" || result.text == "1") return 1;
    if (result.text == "false" || result.text == "0") return 0;
    error = "resultado não é booleano ('" + result.text + "')";
    return -1;
}

}  // namespace kvor
