// The debugger's expression evaluator: literals, operators, names, errors and the
// integer cases that must wrap instead of overflowing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dap/expression_evaluator.h"

namespace {

using kvor::EvalValue;

// A paused program with x = 5, n = 7 (uint), cor = an enum local holding Verde (1)
// and nome = "ana"; every name read is recorded.
struct FakeStop {
    // Names are kept in the order they were asked for, including those the resolver then refuses.
    std::vector<std::string> reads;
    // The returned function holds a pointer to this object, so the FakeStop must outlive each
    // evaluation that uses it.
    kvor::NameResolver resolver() {
        return [this](const std::string& name) {
            reads.push_back(name);
            // Branches that leave the kind alone rely on EvalValue starting out as a signed
            // integer, as x, cor and big do.
            EvalValue v;
            if (name == "x") v.integer = 5;
            else if (name == "n") v.kind = EvalValue::UInt, v.integer = 7;
            else if (name == "cor") v.integer = 1, v.enumMember = "Verde";
            else if (name == "nome") v.kind = EvalValue::String, v.text = "ana";
            else if (name == "big") v.integer = INT64_MIN;
            else return EvalValue::failure("'" + name + "' não é uma variável visível");
            return v;
        };
    }
};

// It fails for every name, so an expression that evaluates with it cannot have needed the paused
// program.
const kvor::NameResolver kNotStopped = [](const std::string&) {
    return EvalValue::failure("não há execução parada");
};

TEST(ExpressionEvaluator, EvaluatesTable) {
    struct Case {
        std::string text;
        bool ok;
        // Holds the displayed value when ok is true and the full error message when it is false.
        std::string shown;
    };
    const std::string unsupported = "expressão não suportada (aceita nomes, literais, + - * / %, comparações e &&/||)";
    // Remainders take the dividend's sign, so -7 % 3 is -1. Comparisons run left to right: 1 < 2 <
    // 3 becomes true < 3, then 1 < 3. Parentheses take arithmetic only, hence the error for "(1 <
    // 2)". An enum shows its member name until arithmetic touches it, so "cor + 0" is 1. A minus
    // sign is not part of the literal, so -9223372036854775808 is refused for its digits and the
    // smallest integer is written as -9223372036854775807 - 1. With a uint operand, -1 turns into
    // 2^64-1, so n / -1 is 0 and n % -1 is 7.
    const Case cases[] = {
        {"", false, "expressão vazia"},
        {"   \t", false, "expressão vazia"},
        {"+1", false, "símbolo inesperado"},
        {"!x", false, "símbolo inesperado"},
        {"x = 5", false, unsupported},
        {"7 / 2", true, "3"},
        {"-7 % 3", true, "-1"},
        {"7 / 2.0", true, "3.5"},
        {"1e3", true, "1000"},
        {"0x10", true, "16"},
        {"0x", false, "número hexadecimal inválido"},
        {"0xffffffffffffffff", true, "18446744073709551615"},
        {"5 / 0", false, "divisão por zero"},
        {"5 % 0", false, "divisão por zero"},
        {"5.0 / 0", false, "divisão por zero"},
        {"5.0 % 0", true, "-nan"},
        {"'abc' + \"def\"", true, "\"abcdef\""},
        {"'a\\'b\\n'", true, "\"a'b\n\""},
        {"'abc", false, "string sem fechamento"},
        {"'abc\\", false, "string sem fechamento"},
        {"'abc' + 1", false, "'+' entre strings é o único caso com string"},
        {"'abc' - 'd'", false, "'+' entre strings é o único caso com string"},
        {"'abc' == 1", false, "comparação com string não suportada"},
        {"true && 0", true, "false"},
        {"1 || 0", true, "true"},
        {"'a' && 1", false, "'&&' exige operandos numéricos/booleanos"},
        {"(1 < 2)", false, "')' esperado"},
        {"1 < 2", true, "true"},
        {"1 < 2 < 3", true, "true"},
        {"1 + 2 * 3", true, "7"},
        {"-(2 + 3)", true, "-5"},
        {"--5", true, "5"},
        {"true + 1", true, "2"},
        {"n + 1", true, "8"},
        {"n * 2", true, "14"},
        {"x * 2 + n", true, "17"},
        {"cor", true, "Verde"},
        {"(cor)", true, "Verde"},
        {"cor + 0", true, "1"},
        {"-cor", true, "-1"},
        {"nome + '!'", true, "\"ana!\""},
        {"y", false, "'y' não é uma variável visível"},
        {"1 +", false, "expressão vazia"},
        // Integer arithmetic wraps and never overflows.
        {"big / -1", true, "-9223372036854775808"},
        {"big % -1", true, "0"},
        {"-big", true, "-9223372036854775808"},
        {"big - 1", true, "9223372036854775807"},
        {"big * -1", true, "-9223372036854775808"},
        {"9223372036854775807 * 2", true, "-2"},
        // Literals beyond their range are refused, not clamped.
        {"9223372036854775807", true, "9223372036854775807"},
        {"9223372036854775808", false, "literal numérico fora do intervalo representável: 9223372036854775808"},
        {"-9223372036854775808 / -1", false,
         "literal numérico fora do intervalo representável: 9223372036854775808"},
        {"99999999999999999999", false, "literal numérico fora do intervalo representável: 99999999999999999999"},
        {"0x10000000000000000", false, "literal inteiro fora do intervalo representável: 0x10000000000000000"},
        {"0x0000000000000000ff", true, "255"},
        {"(-9223372036854775807 - 1) / -1", true, "-9223372036854775808"},
        {"(-9223372036854775807 - 1) % -1", true, "0"},
        // A uint operand divides as unsigned, as the program does.
        {"0xffffffffffffffff / 2", true, "9223372036854775807"},
        {"0xffffffffffffffff % 10", true, "5"},
        {"n / -1", true, "0"},
        {"n % -1", true, "7"},
        {"n * -1", true, "18446744073709551609"},
    };
    for (const Case& c : cases) {
        // A fresh stop for each case keeps the recorded names of one from reaching the next.
        FakeStop stop;
        const kvor::EvalResult result = kvor::evaluateExpression(c.text, stop.resolver());
        EXPECT_EQ(result.ok, c.ok) << c.text;
        // The sign printed for a NaN differs between platforms, so this case only looks for "nan"
        // and its table text is not compared.
        if (c.text == "5.0 % 0") {
            EXPECT_NE(result.text.find("nan"), std::string::npos);
            continue;
        }
        EXPECT_EQ(result.text, c.shown) << c.text;
    }
}

TEST(ExpressionEvaluator, ReadsEveryNameAndNeedsAStopForNames) {
    FakeStop stop;
    EXPECT_FALSE(kvor::evaluateExpression("x = 5", stop.resolver()).ok);
    // The assignment is refused only after its left side was evaluated, so x has already been
    // read.
    EXPECT_EQ(stop.reads, std::vector<std::string>{"x"});
    // The same stop is used again, so the earlier x has to be cleared or it would appear in the
    // next list.
    stop.reads.clear();
    // x > 0 already decides the result, yet n must be read as well.
    EXPECT_TRUE(kvor::evaluateExpression("x > 0 || n > 0", stop.resolver()).ok);
    EXPECT_EQ(stop.reads, (std::vector<std::string>{"x", "n"}));  // no short-circuit

    const kvor::EvalResult noStop = kvor::evaluateExpression("x + 1", kNotStopped);
    EXPECT_FALSE(noStop.ok);
    EXPECT_EQ(noStop.text, "não há execução parada");
    // No name occurs here, so the failing resolver is not consulted and the arithmetic works
    // without a stop.
    EXPECT_EQ(kvor::evaluateExpression("2 * 21", kNotStopped).text, "42");
}

TEST(ExpressionEvaluator, ConditionsAreBooleansOrErrors) {
    struct Case {
        std::string text;
        int result;
        std::string error;
    };
    // The result is 1 for true, 0 for false and -1 for an error. Numbers pass only when they equal
    // 1 or 0: "1.0" is true, but "2" is an error instead of counting as true.
    const Case cases[] = {
        {"x == 5", 1, ""},
        {"x != 5", 0, ""},
        {"1.0", 1, ""},
        {"0", 0, ""},
        {"2", -1, "resultado não é booleano ('2')"},
        {"x +", -1, "expressão vazia"},
        {"zz == 1", -1, "'zz' não é uma variável visível"},
    };
    for (const Case& c : cases) {
        FakeStop stop;
        // It starts empty, and the table expects it to be empty after a success, so
        // evaluateCondition may leave text in it only when it returns -1.
        std::string error;
        EXPECT_EQ(kvor::evaluateCondition(c.text, stop.resolver(), error), c.result) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

}  // namespace
