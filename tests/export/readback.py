# SPDX-License-Identifier: Apache-2.0
"""What the export tests' readers share: the problems found in each case, and how a run of a
reader over the expected cases ends."""
import json
import sys


class Problems:
    """The problems of one case, each a line naming the case."""

    def __init__(self, case):
        self.case = case
        self.problems = []

    def check(self, ok, what):
        if not ok:
            self.problems.append(f"{self.case}: {what}")
        return ok


def run(reader, check_case):
    """Reads the cases of the JSON file named on the command line, checks each with
    check_case(case) -> problems, prints the first 50 problems or one line when there are
    none, and returns the exit status: 1 when there is any problem."""
    cases = json.load(open(sys.argv[1]))
    problems = [problem for case in cases for problem in check_case(case)]
    for problem in problems[:50]:
        print(problem)
    if not problems:
        print(f"{reader}: {len(cases)} files read back as expected")
    return 1 if problems else 0
