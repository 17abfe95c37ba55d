#!/usr/bin/env python3
"""Writes a large valid Kvor program for compile-speed measurements.

Each generated function is 13 lines: parameters, locals, an if/else, a counted for loop
and a call to the function before it. The output depends only on the arguments. With
--c-twin the same functions are also written as C (the function text is valid C as it
stands), so a C compiler can be timed on the same work.

Usage: bench/compile/generate.py OUT.kvor (--lines N | --functions N) [--c-twin OUT.c]"""
import argparse

FUNCTION = """int work{i}(int a, int b) {{
    int sum = a + b;
    int scaled = sum * {factor};
    if (scaled > {limit}) {{
        scaled = scaled - a;
    }} else {{
        scaled = scaled + b;
    }}
    for (int k = 0; k < {count}; k++) {{
        sum = sum + k * 2;
    }}
    return {call};
}}
"""

MAIN = """void Main() {{
    println(work{last}(3, 4));
}}
"""

C_MAIN = """int printf(const char *format, ...);

int main(void) {{
    printf("%d\\n", work{last}(3, 4));
    return 0;
}}
"""

LINES_PER_FUNCTION = FUNCTION.count("\n")


def function_text(i):
    call = "sum + scaled" if i == 0 else "work{}(sum % 100, scaled % 100) + 1".format(i - 1)
    return FUNCTION.format(i=i, factor=i % 7 + 2, limit=50 + i % 13, count=i % 5 + 1, call=call)


def generate(functions):
    parts = [function_text(i) for i in range(functions)]
    parts.append(MAIN.format(last=functions - 1))
    return "".join(parts)


def generate_c(functions):
    """The C twin of generate(functions): the same functions and a main that prints the
    same value."""
    parts = [function_text(i) for i in range(functions)]
    parts.append(C_MAIN.format(last=functions - 1))
    return "".join(parts)


def functions_for_lines(lines):
    return max(1, (lines - 3) // LINES_PER_FUNCTION)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--lines", type=int)
    group.add_argument("--functions", type=int)
    parser.add_argument("--c-twin", metavar="OUT.c", help="also write the C twin here")
    args = parser.parse_args()
    functions = args.functions if args.functions else functions_for_lines(args.lines)
    with open(args.out, "w", encoding="utf-8") as out:
        out.write(generate(functions))
    if args.c_twin:
        with open(args.c_twin, "w", encoding="utf-8") as out:
            out.write(generate_c(functions))


if __name__ == "__main__":
    main()
