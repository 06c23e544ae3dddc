#!/usr/bin/env python3
"""Writes procinfo/CaseFoldTable.h from Unicode's CaseFolding.txt (Debian's
unicode-data package has it in /usr/share/unicode/):

    python3 procinfo/make_casefold_table.py /usr/share/unicode/CaseFolding.txt \
        > procinfo/CaseFoldTable.h

Simple case folding takes the entries of status C and S: each maps one code
point to one. They are packed into runs of code points, every one or every
other, that move by the same distance."""
import sys


def main(path):
    version = ""
    mappings = []
    with open(path, encoding="utf-8") as source:
        for line in source:
            if line.startswith("# CaseFolding-"):
                version = line[2:].strip().removesuffix(".txt")
            fields = [f.strip() for f in line.split("#")[0].split(";")]
            if len(fields) >= 3 and fields[1] in ("C", "S"):
                mappings.append((int(fields[0], 16), int(fields[2], 16)))
    mappings.sort()
    runs = []  # [first, last, delta, stride]
    for code, folded in mappings:
        delta = folded - code
        if runs:
            run = runs[-1]
            step = code - run[1]
            if run[2] == delta and (run[0] == run[1] and step in (1, 2) or step == run[3]):
                if run[0] == run[1]:
                    run[3] = step
                run[1] = code
                continue
        runs.append([code, code, delta, 1])
    for before, after in zip(runs, runs[1:]):
        assert before[1] < after[0], "runs must not overlap"
    out = sys.stdout
    out.write("// Unicode simple case folding (%s, status C and S), made by\n" % version)
    out.write("// make_casefold_table.py: do not edit.\n#pragma once\n\n#include <cstdint>\n\n")
    out.write("namespace Velkaro::CaseFold {\n\n")
    out.write("// Code points first, first + stride, ... up to last fold to code point + delta.\n")
    out.write("struct Run {\n    char32_t first;\n    char32_t last;\n    std::int32_t delta;\n")
    out.write("    std::uint8_t stride;\n};\n\n")
    out.write("// clang-format off\ninline constexpr Run Runs[] = {\n")
    for first, last, delta, stride in runs:
        out.write("    {0x%04X, 0x%04X, %d, %d},\n" % (first, last, delta, stride))
    out.write("};\n// clang-format on\n\n} // namespace Velkaro::CaseFold\n")


if __name__ == "__main__":
    main(sys.argv[1])
