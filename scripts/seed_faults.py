#!/usr/bin/python3
"""Seeds faults into the program, one at a time, and tells which the test
suite catches.

    scripts/seed_faults.py [--seed N] BUILD_DIR COUNT FILE...

Each fault is one small change of one line of a FILE (a comparison turned
around or made strict, && and || swapped, a constant moved by one, a
condition negated, a statement dropped), picked with a fixed seed from the
lines where such a change compiles, so that a run is repeatable (another
seed picks other faults). For each,
the build folder (configured with the test preset) is rebuilt and ctest
runs with a timeout per test; a fault is caught when a test fails or times
out, and one that does not compile is skipped. The source is restored after
every fault, and on any exit. Prints one line per fault and the share
caught; the faults that pass every test are the ones to look at: some
change nothing a user could see (an equivalent change), the rest are gaps.
"""
import os
import random
import re
import subprocess
import sys

OPERATORS = [
    ("<= becomes <", r"(?<![<>=!])<=(?!=)", "<"),
    ("< becomes <=", r"(?<![<>=!-])<(?![<=])(?=\s)", "<="),
    (">= becomes >", r"(?<![<>=!])>=(?!=)", ">"),
    ("> becomes >=", r"(?<![<>=!-])>(?![>=])(?=\s)", ">="),
    ("== becomes !=", r"==", "!="),
    ("!= becomes ==", r"!=", "=="),
    ("&& becomes ||", r"&&", "||"),
    ("|| becomes &&", r"\|\|", "&&"),
    ("+ 1 becomes + 2", r"\+ 1\b", "+ 2"),
    ("- 1 becomes - 2", r"- 1\b", "- 2"),
    ("a negation dropped", r"\bif \(!", "if ("),
]
STATEMENT = re.compile(r"^\s+(?!return\b|case\b|default\b|break\b|else\b|continue\b)[a-z_][\w:.>-]*\s*(\(|=|\+=|-=|\|=)[^;{}]*;\s*$")
SKIPPED = re.compile(r"^\s*(//|#|\*)|static_assert|template|constexpr|include")


def candidates(path):
    lines = open(path).read().split("\n")
    found = []
    for n, line in enumerate(lines):
        if SKIPPED.search(line):
            continue
        code = line.split("//")[0]
        for name, pattern, replacement in OPERATORS:
            for m in re.finditer(pattern, code):
                found.append((n, name, m.start(), m.end(), replacement))
        if STATEMENT.match(code) and "std::" not in code.split("(")[0]:
            found.append((n, "a statement dropped", 0, len(line), ""))
    return lines, found


def run(command, cwd, timeout):
    try:
        return subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=timeout).returncode
    except subprocess.TimeoutExpired:
        return -1


def main():
    args = sys.argv[1:]
    seed = 35
    if args[:1] == ["--seed"]:
        seed, args = int(args[1]), args[2:]
    build, count, files = args[0], int(args[1]), args[2:]
    rng = random.Random(seed)
    caught = tried = 0
    for path in files:
        lines, found = candidates(path)
        original = "\n".join(lines)
        picks = rng.sample(found, min(count, len(found)))
        for n, name, start, end, replacement in picks:
            changed = list(lines)
            line = changed[n]
            changed[n] = "" if name == "a statement dropped" else line[:start] + replacement + line[end:]
            try:
                open(path, "w").write("\n".join(changed))
                if run(["cmake", "--build", build, "-j8"], ".", 600) != 0:
                    print(f"skipped  {path}:{n + 1}: {name} (does not compile)", flush=True)
                    continue
                tried += 1
                result = run(["ctest", "-j8", "--timeout", "60", "--stop-on-failure"], build, 900)
                verdict = "caught  " if result != 0 else "PASSED  "
                caught += result != 0
                print(f"{verdict} {path}:{n + 1}: {name}: {line.strip()}", flush=True)
            finally:
                open(path, "w").write(original)
    run(["cmake", "--build", build, "-j8"], ".", 600)
    if tried:
        print(f"caught {caught} of {tried} ({100.0 * caught / tried:.1f}%)")


if __name__ == "__main__":
    main()
