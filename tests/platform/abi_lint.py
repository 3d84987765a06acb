#!/usr/bin/env python3
"""ABI lint of the platform headers.

Fails on:
  - `bool` inside a struct or union (the firmware ABI uses BOOLEAN, one byte);
  - a function pointer, in a struct/union or as a typedef, without EFIAPI;
  - a struct or union defined in a size-checked header without a static_assert on its size;
  - a platform header missing from a file that must include them all (the header checks).

Usage: abi_lint.py PLATFORM_DIR [ALL_HEADERS_FILE...]   lint the headers below PLATFORM_DIR
       abi_lint.py --self-test                          check that each rule catches a bad sample
"""

import pathlib
import re
import sys

# Host-side link tables that are called with the host ABI on purpose (not firmware tables).
HOST_ABI_STRUCTS = {("hardware.h", "HostHardwareOps")}

# Headers whose every struct must have its size asserted: all protocol headers and these.
SIZE_CHECKED_TOP_LEVEL = {"companions.h", "dxe_services.h", "list_entry.h"}

DEFINITION = re.compile(r"\b(struct|union)\s+(?:EFI_PACKED\s+)?([A-Za-z_]\w*)\s*(?::[^{;]*)?\{")
# A declarator "( [qualifiers] * [const] name )" followed by a parameter list.
FUNCTION_POINTER = re.compile(r"\(\s*((?:[A-Za-z_]\w*\s+)*)\*+\s*(?:const\s+)?([A-Za-z_]\w*)?\s*\)\s*\(")


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    # Preprocessor lines (macros may contain any token sequence).
    lines = []
    continued = False
    for line in text.split("\n"):
        is_directive = continued or line.lstrip().startswith("#")
        continued = is_directive and line.rstrip().endswith("\\")
        lines.append("" if is_directive else line)
    return "\n".join(lines)


def matching_brace(text, open_index):
    depth = 0
    for i in range(open_index, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return i
    return len(text) - 1


def line_of(text, index):
    return text.count("\n", 0, index) + 1


def lint_text(name, text, size_checked):
    """Returns a list of problems (strings) found in one header's text."""
    problems = []
    code = strip_comments(text)

    bodies = []  # (struct name, start, end) of every definition
    for match in DEFINITION.finditer(code):
        open_index = match.end() - 1
        bodies.append((match.group(2), open_index, matching_brace(code, open_index)))

    for struct_name, start, end in bodies:
        body = code[start + 1:end]
        exempt = (name, struct_name) in HOST_ABI_STRUCTS
        for bad in re.finditer(r"\bbool\b", body):
            problems.append(f"{name}:{line_of(code, start + 1 + bad.start())}: bool in {struct_name}")
        if not exempt:
            for fp in FUNCTION_POINTER.finditer(body):
                if "EFIAPI" not in fp.group(1).split():
                    problems.append(f"{name}:{line_of(code, start + 1 + fp.start())}: "
                                    f"function pointer without EFIAPI in {struct_name}")
        if size_checked and not re.search(r"static_assert\s*\(\s*sizeof\s*\(\s*" + re.escape(struct_name) + r"\s*\)",
                                          code):
            problems.append(f"{name}:{line_of(code, start)}: no static_assert on sizeof({struct_name})")

    for typedef in re.finditer(r"\btypedef\b[^;]*;", code):
        for fp in FUNCTION_POINTER.finditer(typedef.group(0)):
            if "EFIAPI" not in fp.group(1).split():
                problems.append(f"{name}:{line_of(code, typedef.start())}: function pointer typedef without EFIAPI")
    return problems


def missing_includes(root, headers, including_file):
    text = pathlib.Path(including_file).read_text(encoding="utf-8")
    included = set(re.findall(r'^\s*#\s*include\s+"platform/([^"]+)"', text, flags=re.M))
    return [f"{including_file}: does not include platform/{h.relative_to(root)}"
            for h in headers if str(h.relative_to(root)) not in included]


def lint_tree(platform_dir, all_headers_files=()):
    root = pathlib.Path(platform_dir)
    headers = sorted(root.rglob("*.h"))
    if not headers:
        return [f"no headers under {root}"]
    problems = []
    for header in headers:
        relative = header.relative_to(root)
        size_checked = relative.parts[0] == "protocols" or str(relative) in SIZE_CHECKED_TOP_LEVEL
        problems += lint_text(str(relative), header.read_text(encoding="utf-8"), size_checked)
    for including_file in all_headers_files:
        problems += missing_includes(root, headers, including_file)
    return problems


SELF_TEST_CASES = [
    # (sample, size checked, expected number of problems)
    ("struct A { bool Flag; };\nstatic_assert(sizeof(A) == 1);", True, 1),
    ("struct A { EFI_STATUS (*Call)(A *This); };\nstatic_assert(sizeof(A) == 8);", True, 1),
    ("struct A {\n  EFI_STATUS (EFIAPI *Call)(A *This,\n    UINTN Size);\n};\nstatic_assert(sizeof(A) == 8);",
     True, 0),
    ("typedef void (*NOTIFY)(void *Context);", False, 1),
    ("typedef void (EFIAPI *NOTIFY)(void *Context);", False, 0),
    ("struct EFI_PACKED A { UINT8 B; };", True, 1),
    ("struct EFI_PACKED A { UINT8 B; };", False, 0),
    ("// bool in a comment\nstruct A { void *P; /* (*f)(x) */ };\nstatic_assert(sizeof(A) == 8);", True, 0),
    ("struct Outer { struct { bool Inner; } Field; };\nstatic_assert(sizeof(Outer) == 1);", True, 1),
]


def self_test():
    failures = 0
    for sample, size_checked, expected in SELF_TEST_CASES:
        found = lint_text("sample.h", sample, size_checked)
        if len(found) != expected:
            failures += 1
            print(f"self-test: expected {expected} problem(s), got {found} for:\n{sample}\n")
    return failures


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        failures = self_test()
        print("abi lint self-test:", "FAILED" if failures else "passed")
        return 1 if failures else 0
    if len(argv) < 2:
        print(__doc__)
        return 2
    problems = lint_tree(argv[1], argv[2:])
    for problem in problems:
        print(problem)
    print(f"abi lint: {len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
