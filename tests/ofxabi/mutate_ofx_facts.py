#!/usr/bin/env python3
"""Writes a copy of the standard's layout facts with four known faults, for
the check's own test: built against these, the check must report exactly
four failures.

Usage: mutate_ofx_facts.py IN.json OUT.json
"""

import json
import sys


def main():
    facts = json.load(open(sys.argv[1], encoding="utf-8"))
    suite = facts["structs"]["OfxImageEffectSuiteV1"]["members"]
    # A function out of place in its table (on this platform's layout): 1 failure.
    member = next(m for m in suite if m["name"] == "clipGetImage")
    member["off_lp64"] = member["off_win64"] = 48
    # A member the facts do not know: 1 failure.
    host = facts["structs"]["OfxHost"]
    host["members"] = [m for m in host["members"] if m["name"] != "fetchSuite"]
    # A property name and a status code that differ: 2 failures.
    facts["string_constants"]["all"]["kOfxImageEffectPropTemporalClipAccess"] = "OfxImageEffectPropTemporalAccess"
    facts["status_codes"]["kOfxStatReplyDefault"] = 15
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump(facts, f, indent=1)


if __name__ == "__main__":
    main()
