#!/usr/bin/env python3
"""Writes a copy of the layout facts with known faults, for the check's own
test: built against these, the layout check must report exactly the faults
below (6 failures) and exit non-zero.

Usage: mutate_facts.py IN.json OUT.json
"""

import json
import sys


def main():
    facts = json.load(open(sys.argv[1], encoding="utf-8"))
    structs = facts["structs"]
    # A member out of place: 1 failure (its offset).
    next(m for m in structs["PF_InData"]["members"] if m["name"] == "utils")["offset"] = 40
    # A member the facts do not know: 1 failure.
    structs["PF_OutData"]["members"] = [m for m in structs["PF_OutData"]["members"] if m["name"] != "out_flags2"]
    # Two suite functions swapped: 2 failures (both positions).
    suite = next(s for s in facts["suites"] if s["struct"] == "AEGP_LayerSuite9")
    order = suite["member_order"]
    i = order.index("AEGP_GetLayerParentComp")
    order[i], order[i + 1] = order[i + 1], order[i]
    # Two constants with other values: 2 failures.
    facts["constants"]["PF_Cmd_RENDER"]["value"] = 12
    facts["constants"]["PF_PixelFormat_INVALID"]["value"] = 0x44494C56
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump(facts, f, indent=1)


if __name__ == "__main__":
    main()
