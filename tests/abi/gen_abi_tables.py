#!/usr/bin/env python3
"""Writes the tables the layout check compiles against.

Two sources meet in one generated C++ file:
  - the host's binary layout facts (a JSON file): struct sizes, alignments and
    members, suite tables, constants, suite names;
  - what our hostapi/ headers declare: every struct and union with every
    member, every enumerator and numeric or string macro, every typedef. These
    are found by reading the headers, so nothing we declare can be left out of
    the check; the compiler then measures each one (sizeof, alignof, offsetof).

Usage: gen_abi_tables.py --facts host-abi.json --hostapi DIR --out FILE
"""

import argparse
import json
import os
import re
import sys


def fail(message):
    sys.stderr.write("gen_abi_tables: " + message + "\n")
    sys.exit(1)


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def matching_brace(text, open_at):
    depth = 0
    for i in range(open_at, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return i
    fail("unbalanced braces")


def split_top(text, sep):
    """Splits at sep outside braces, brackets and parentheses."""
    parts, depth, start = [], 0, 0
    for i, c in enumerate(text):
        if c in "{[(":
            depth += 1
        elif c in "}])":
            depth -= 1
        elif c == sep and depth == 0:
            parts.append(text[start:i])
            start = i + 1
    parts.append(text[start:])
    return [p.strip() for p in parts if p.strip()]


IDENT = r"[A-Za-z_]\w*"


def member_names(statement):
    """Names declared by one member declaration of a struct body."""
    statement = re.sub(r"alignas\s*\([^)]*\)", "", statement).strip()
    if "{" in statement:  # a nested anonymous struct or union: its name follows the body
        tail = statement[statement.rindex("}") + 1:]
        return [re.match(r"\s*(" + IDENT + ")", tail).group(1)]
    fn = re.search(r"\(\s*\*\s*(" + IDENT + r")\s*\)", statement)
    if fn:
        return [fn.group(1)]
    names = []
    for k, declarator in enumerate(split_top(statement, ",")):
        declarator = re.sub(r"\[.*?\]", "", declarator).strip()
        ident = re.findall(IDENT, declarator)
        if not ident:
            fail("cannot read member declaration: " + statement)
        names.append(ident[-1])
    return names


class Headers:
    def __init__(self):
        self.structs = []  # (cpp type, kind, [names], [members])
        self.typedefs = []  # scalar and pointer typedef names
        self.aliases = {}  # typedef name -> struct typedef it renames
        self.constants = []  # integer enumerators and macros
        self.strings = []  # string macros

    def read(self, path):
        text = strip_comments(open(path, encoding="utf-8").read())
        for m in re.finditer(r"^\s*#\s*define\s+(" + IDENT + r")(?!\()[ \t]+([^\n]+)$", text, flags=re.M):
            name, value = m.group(1), m.group(2).strip()
            if re.fullmatch(r'"[^"]*"', value):
                self.strings.append(name)
            elif re.fullmatch(r"\(?\s*-?\s*(0[xX][0-9a-fA-F]+|\d+)[uUlL]*\s*\)?", value):
                self.constants.append(name)
        code = re.sub(r"^\s*#[^\n]*$", "", text, flags=re.M)
        self._read_code(code)

    def _read_code(self, code):
        at = 0
        pattern = re.compile(r"(typedef\s+)?\b(struct|union|enum)\b\s*(" + IDENT + r")?\s*(:\s*" + IDENT + r"\s*)?\{")
        while True:
            m = pattern.search(code, at)
            if not m:
                self._read_typedefs(code[at:])
                return
            self._read_typedefs(code[at:m.start()])
            close = matching_brace(code, m.end() - 1)
            body = code[m.end():close]
            semi = code.index(";", close)
            after = code[close + 1:semi]
            at = semi + 1
            if m.group(2) == "enum":
                for item in split_top(body, ","):
                    self.constants.append(re.match(r"\s*(" + IDENT + ")", item).group(1))
                continue
            names = []
            tag = m.group(3)
            if tag:
                names.append(tag)
            typedef_names = []
            if m.group(1):
                for declarator in split_top(after, ","):
                    if "*" not in declarator:
                        typedef_names.append(declarator.strip())
            names += [n for n in typedef_names if n not in names]
            cpp = typedef_names[0] if typedef_names else m.group(2) + " " + tag
            members = []
            for statement in split_top(body, ";"):
                members += member_names(statement)
            self.structs.append((cpp, m.group(2), names, members))

    def _read_typedefs(self, code):
        known = {n for s in self.structs for n in s[2]}
        for m in re.finditer(r"typedef\s+([^;{}]*?);", code, flags=re.S):
            decl = " ".join(m.group(1).split())
            fn = re.search(r"\(\s*\*\s*(" + IDENT + r")\s*\)", decl)
            if fn:
                self.typedefs.append(fn.group(1))
                continue
            ident = re.findall(IDENT, decl)
            name, source = ident[-1], ident[-2] if len(ident) >= 2 else ""
            if "*" not in decl and source in known:
                self.aliases[name] = source
            else:
                self.typedefs.append(name)


def cstr(s):
    return json.dumps(s)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--facts", required=True)
    ap.add_argument("--hostapi", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    try:
        facts = json.load(open(args.facts, encoding="utf-8"))
    except (OSError, ValueError) as e:
        fail("cannot read the layout facts %s: %s" % (args.facts, e))

    headers = Headers()
    files = sorted(f for f in os.listdir(args.hostapi) if f.endswith(".h"))
    if not files:
        fail("no headers in " + args.hostapi)
    for f in files:
        headers.read(os.path.join(args.hostapi, f))
    for alias, target in headers.aliases.items():
        for s in headers.structs:
            if target in s[2]:
                s[2].append(alias)

    out = []
    w = out.append
    w("// Generated by gen_abi_tables.py from %s and %s; do not edit." % (os.path.basename(args.facts), ", ".join(files)))
    w("#pragma once")
    for f in files:
        w('#include "%s"' % f)
    w('inline const char *const kFactsSource = %s;' % cstr(os.path.abspath(args.facts)))
    w("inline const FactStruct kFactStructs[] = {")
    for name, s in facts.get("structs", {}).items():
        members = ", ".join("{%s, %s, %d, %d}" % (cstr(m["name"]), cstr(m.get("older_sdk_name", "")), m["offset"], m["size"])
                            for m in s.get("members", []))
        aliases = ", ".join(cstr(a) for a in s.get("also_named", []))
        w("    {%s, {%s}, %s, %d, %d, {%s}}," % (cstr(name), aliases, cstr(s.get("kind", "struct")), s["size"], s["align"], members))
    w("};")
    w("inline const FactSuite kFactSuites[] = {")
    for s in facts.get("suites", []):
        order = ", ".join(cstr(n) for n in s["member_order"])
        w("    {%s, %s, %s, %s, %d, {%s}}," % (cstr(s["struct"]), cstr(s["name_macro"]), cstr(s["name"]), cstr(s["version_macro"]), s["version"], order))
    w("};")
    w("inline const FactConstant kFactConstants[] = {")
    for name, c in facts.get("constants", {}).items():
        w("    {%s, %dLL}," % (cstr(name), c["value"]))
    w("};")
    w("inline const FactString kFactStrings[] = {")
    for name, c in facts.get("strings", {}).items():
        w("    {%s, %s}," % (cstr(name), cstr(c["value"])))
    w("};")
    w("inline const FactTypedef kFactTypedefs[] = {")
    for name, t in facts.get("typedefs", {}).items():
        w("    {%s, %d, %d}," % (cstr(name), t["size"], t["align"]))
    w("};")
    w("inline const FactVersionSample kFactVersionSamples[] = {")
    for sample in facts.get("pf_version_samples", {}).get("samples", []):
        w("    {{%s}, %dLL}," % (", ".join(str(a) for a in sample["args"]), sample["value"]))
    w("};")

    w("// What hostapi/ declares, measured by the compiler.")
    w("inline const DeclaredStruct kDeclaredStructs[] = {")
    for cpp, kind, names, members in headers.structs:
        ms = ", ".join("{%s, offsetof(%s, %s), sizeof(%s::%s), alignof(decltype(%s::%s))}"
                       % (cstr(m), cpp, m, cpp, m, cpp, m) for m in members)
        w("    {{%s}, %s, sizeof(%s), alignof(%s), {%s}}," % (", ".join(cstr(n) for n in names), cstr(kind), cpp, cpp, ms))
    w("};")
    w("inline const DeclaredConstant kDeclaredConstants[] = {")
    for name in headers.constants:
        w("    {%s, static_cast<long long>(%s)}," % (cstr(name), name))
    w("};")
    w("inline const DeclaredString kDeclaredStrings[] = {")
    for name in headers.strings:
        w("    {%s, %s}," % (cstr(name), name))
    w("};")
    w("inline const DeclaredTypedef kDeclaredTypedefs[] = {")
    for name in headers.typedefs:
        w("    {%s, sizeof(%s), alignof(%s)}," % (cstr(name), name, name))
    w("};")
    w("inline long long DeclaredVersion(long long a, long long b, long long c, long long d, long long e) {")
    w("    return static_cast<long long>(PF_VERSION(a, b, c, d, e));")
    w("}")

    text = "\n".join(out) + "\n"
    if os.path.exists(args.out) and open(args.out, encoding="utf-8").read() == text:
        return
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
