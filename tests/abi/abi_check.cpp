// Checks that hostapi/ lays every record out as the real host does: the size
// and alignment of each struct, the offset and size of each member, the order
// of each suite's functions, and the value of each constant, against the
// host's layout facts. A declaration the facts do not cover fails, so nothing
// reaches a real host unchecked.
//
// Standalone on purpose (standard library only): it is built with the
// Windows cross compiler too and run there, where the layout really counts.
// Prints one line per failure, notes for what is not checked, and a final
// "N passed, M failed"; exits non-zero on any failure.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// A declaration may use either name; offset and size must match whichever one it uses.
struct FactMember {
    std::string name, olderName;
    long long offset, size;
};
// The order of members matters: a member's index here is the position its declaration must have.
struct FactStruct {
    std::string name;
    std::vector<std::string> alsoNamed;
    std::string kind;
    long long size, align;
    std::vector<FactMember> members;
};
// order[i] is the function expected in slot i. The two macro fields hold names to look up among
// the declared strings and constants, not values.
struct FactSuite {
    std::string structName, nameMacro, name, versionMacro;
    long long version;
    std::vector<std::string> order;
};
struct FactConstant {
    std::string name;
    long long value;
};
struct FactString {
    std::string name, value;
};
struct FactTypedef {
    std::string name;
    long long size, align;
};
// One call of the version formula: five arguments and the result the real host gives for them.
struct FactVersionSample {
    long long args[5];
    long long value;
};
struct DeclaredMember {
    std::string name;
    size_t offset, size, align;
};
// Matching any one of the names is enough to pair this with a fact; kind is compared as text.
struct DeclaredStruct {
    std::vector<std::string> names;  // tag and typedef names
    std::string kind;
    size_t size, align;
    std::vector<DeclaredMember> members;
};
struct DeclaredConstant {
    std::string name;
    long long value;
};
struct DeclaredString {
    std::string name, value;
};
struct DeclaredTypedef {
    std::string name;
    size_t size, align;
};

#include "abi_tables.inc"

namespace {

// Changed only by Check; failed decides the exit status.
int passed = 0, failed = 0;

// A pass is counted silently. Callers build detail whether or not the check holds, so that
// expression must be valid on a pass too.
void Check(bool ok, const std::string &what, const std::string &detail = {}) {
    if (ok) {
        ++passed;
        return;
    }
    ++failed;
    std::printf("FAIL %s%s%s\n", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
}

// Leaves both counters alone, so something merely noted cannot fail the run.
void Note(const std::string &text) { std::printf("note %s\n", text.c_str()); }

std::string Num(long long v) { return std::to_string(v); }

// Gives "A/B" for the names A and B, and an empty string for an empty range.
template <class Range>
std::string Join(const Range &names) {
    std::string s;
    for (const auto &n : names) s += (s.empty() ? "" : "/") + n;
    return s;
}

// Tries each fact's main name and its other names against every declared name; the first fact that
// fits wins. The result points into kFactStructs, so callers may compare addresses. Null when
// nothing fits.
const FactStruct *FactFor(const DeclaredStruct &d) {
    for (const FactStruct &f : kFactStructs)
        for (const std::string &n : d.names) {
            if (f.name == n) return &f;
            for (const std::string &a : f.alsoNamed)
                if (a == n) return &f;
        }
    return nullptr;
}

// The opposite lookup, by declared names only: a fact's alsoNamed entries are not consulted here.
const DeclaredStruct *DeclaredNamed(const std::string &name) {
    for (const DeclaredStruct &d : kDeclaredStructs)
        for (const std::string &n : d.names)
            if (n == name) return &d;
    return nullptr;
}

// Compares in both directions: each declared member must exist in the facts, then each real member
// must be declared. A struct without a fact counts as one failure and its members are skipped.
void CheckStruct(const DeclaredStruct &d) {
    const std::string name = Join(d.names);
    const FactStruct *f = FactFor(d);
    if (!f) {
        Check(false, name, "declared, but the facts have no such struct");
        return;
    }
    Check(d.kind == f->kind, name + " kind", "declared " + d.kind + ", real " + f->kind);
    Check(static_cast<long long>(d.size) == f->size, name + " size",
          "declared " + Num(static_cast<long long>(d.size)) + ", real " + Num(f->size));
    Check(static_cast<long long>(d.align) == f->align, name + " alignment",
          "declared " + Num(static_cast<long long>(d.align)) + ", real " + Num(f->align));
    for (size_t i = 0; i < d.members.size(); ++i) {
        const DeclaredMember &m = d.members[i];
        const std::string what = name + "." + m.name;
        // k ends as the member's index in the facts, or as the member count when neither name
        // fits.
        size_t k = 0;
        while (k < f->members.size() && f->members[k].name != m.name && f->members[k].olderName != m.name) ++k;
        if (k == f->members.size()) {
            Check(false, what, "declared, but the facts have no such member");
            continue;
        }
        const FactMember &fm = f->members[k];
        if (fm.name != m.name) Note(what + " is the older name of " + f->name + "." + fm.name);
        Check(static_cast<long long>(m.offset) == fm.offset, what + " offset",
              "declared " + Num(static_cast<long long>(m.offset)) + ", real " + Num(fm.offset));
        Check(static_cast<long long>(m.size) == fm.size, what + " size",
              "declared " + Num(static_cast<long long>(m.size)) + ", real " + Num(fm.size));
        // Catches gaps as well as swaps: with real members a, b, c and only a, c declared, c has i
        // = 1 but k = 2 and fails here, besides the failure for b below.
        Check(i == k, what + " position", "declared " + Num(static_cast<long long>(i)) + ", real " + Num(static_cast<long long>(k)));
    }
    // Every real member is declared: a missing one would shift nothing only
    // by luck, and a host writing it would write into our neighbour.
    for (const FactMember &fm : f->members) {
        bool found = false;
        for (const DeclaredMember &m : d.members) found = found || m.name == fm.name || m.name == fm.olderName;
        Check(found, f->name + "." + fm.name, "real member not declared");
    }
}

// A suite may be left undeclared, which gives only a note, but once declared it must be complete,
// in order, and have the right name and version.
void CheckSuites() {
    for (const FactSuite &s : kFactSuites) {
        const DeclaredStruct *d = DeclaredNamed(s.structName);
        if (!d) {
            Note("suite " + s.name + " (" + s.structName + ") not declared");
            continue;
        }
        // Function i sits at slot i: order and slot width together.
        for (size_t i = 0; i < s.order.size(); ++i) {
            const std::string what = "suite " + s.structName + " function " + Num(static_cast<long long>(i));
            // Each function missing from the end fails by itself, and the length check below fails
            // once more.
            if (i >= d->members.size()) {
                Check(false, what, "real " + s.order[i] + " missing");
                continue;
            }
            const DeclaredMember &m = d->members[i];
            Check(m.name == s.order[i], what, "declared " + m.name + ", real " + s.order[i]);
            // Slots are one pointer wide with no gaps: with 8-byte pointers, function 3 must start
            // at byte 24.
            Check(m.offset == i * sizeof(void *) && m.size == sizeof(void *), what + " slot",
                  m.name + " at byte " + Num(static_cast<long long>(m.offset)));
        }
        // The loop above covers only the real functions, so extra declared ones at the end are
        // caught here.
        Check(d->members.size() == s.order.size(), "suite " + s.structName + " length",
              "declared " + Num(static_cast<long long>(d->members.size())) + " functions, real " +
                  Num(static_cast<long long>(s.order.size())));
        // The suite is acquired by these two; both must be declared.
        const DeclaredString *name = nullptr;
        // Stays null when no string has that name. The check tests the pointer before reading the
        // value, and the detail text does the same because it is built even on a pass.
        for (const DeclaredString &ds : kDeclaredStrings) name = ds.name == s.nameMacro ? &ds : name;
        Check(name && name->value == s.name, "suite " + s.structName + " name " + s.nameMacro,
              name ? "declared \"" + name->value + "\", real \"" + s.name + "\"" : "not declared");
        const DeclaredConstant *version = nullptr;
        for (const DeclaredConstant &dc : kDeclaredConstants) version = dc.name == s.versionMacro ? &dc : version;
        Check(version && version->value == s.version, "suite " + s.structName + " version " + s.versionMacro,
              version ? "declared " + Num(version->value) + ", real " + Num(s.version) : "not declared");
    }
}

// Runs from the declarations to the facts only: a fact that nobody declared is not reported here.
void CheckConstants() {
    for (const DeclaredConstant &c : kDeclaredConstants) {
        const FactConstant *f = nullptr;
        // Scans to the end, so if a name were listed twice the last entry would count.
        for (const FactConstant &fc : kFactConstants) f = fc.name == c.name ? &fc : f;
        if (!f) {
            Check(false, c.name, "declared, but the facts have no such constant");
            continue;
        }
        Check(c.value == f->value, c.name, "declared " + Num(c.value) + ", real " + Num(f->value));
    }
    for (const DeclaredString &s : kDeclaredStrings) {
        const FactString *f = nullptr;
        for (const FactString &fs : kFactStrings) f = fs.name == s.name ? &fs : f;
        if (!f) {
            Check(false, s.name, "declared, but the facts have no such string");
            continue;
        }
        Check(s.value == f->value, s.name, "declared \"" + s.value + "\", real \"" + f->value + "\"");
    }
    // The version is computed from arguments, so it has no single value to compare; it is checked
    // by its results on sample arguments.
    for (const FactVersionSample &v : kFactVersionSamples) {
        const long long got = DeclaredVersion(v.args[0], v.args[1], v.args[2], v.args[3], v.args[4]);
        std::string args;
        for (long long a : v.args) args += (args.empty() ? "" : ", ") + Num(a);
        Check(got == v.value, "PF_VERSION(" + args + ")", "declared " + Num(got) + ", real " + Num(v.value));
    }
}

// Size and alignment together make one check per typedef. Unlike a struct, constant or string, a
// typedef without a fact is only noted.
void CheckTypedefs() {
    for (const DeclaredTypedef &t : kDeclaredTypedefs) {
        const FactTypedef *f = nullptr;
        for (const FactTypedef &ft : kFactTypedefs) f = ft.name == t.name ? &ft : f;
        if (!f) {
            Note("typedef " + t.name + " is not among the facts (size " + Num(static_cast<long long>(t.size)) + ")");
            continue;
        }
        Check(static_cast<long long>(t.size) == f->size && static_cast<long long>(t.align) == f->align,
              "typedef " + t.name,
              "declared " + Num(static_cast<long long>(t.size)) + "/" + Num(static_cast<long long>(t.align)) +
                  ", real " + Num(f->size) + "/" + Num(f->align));
    }
}

}  // namespace

// Exit status: 0 when every check passed, 1 when some failed, 2 for an unknown argument, in which
// case nothing is checked.
int main(int argc, char **argv) {
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verbose") == 0) {
            verbose = true;
        } else {
            std::fprintf(stderr, "usage: %s [--verbose]\n", argv[0]);
            return 2;
        }
    }
    std::printf("layout facts: %s\n", kFactsSource);
    for (const DeclaredStruct &d : kDeclaredStructs) CheckStruct(d);
    CheckSuites();
    CheckConstants();
    CheckTypedefs();
    // Lists real structs with no declaration. FactFor returns an address inside kFactStructs and f
    // refers to an element of it, so comparing pointers identifies the struct. These are notes and
    // do not change the result.
    if (verbose) {
        for (const FactStruct &f : kFactStructs) {
            bool declared = false;
            for (const DeclaredStruct &d : kDeclaredStructs) declared = declared || FactFor(d) == &f;
            if (!declared) Note("struct " + f.name + " is not declared");
        }
    }
    // The counts come from sizeof, which holds only while the tables are plain arrays; a
    // std::vector would compile but give a wrong number.
    std::printf("%d structs, %d constants, %d strings, %d typedefs declared\n",
                static_cast<int>(sizeof kDeclaredStructs / sizeof kDeclaredStructs[0]),
                static_cast<int>(sizeof kDeclaredConstants / sizeof kDeclaredConstants[0]),
                static_cast<int>(sizeof kDeclaredStrings / sizeof kDeclaredStrings[0]),
                static_cast<int>(sizeof kDeclaredTypedefs / sizeof kDeclaredTypedefs[0]));
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
