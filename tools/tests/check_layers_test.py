#!/usr/bin/env python3
"""The screen rule of tools/check-layers on a small table: which links between screens it
refuses and which it lets through."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check-layers")

# Two screens, one with a sub-library, a folder whose name starts like a screen's, and the shell's
# screen roots over every screen.
TARGETS = [
    ("flight", "STATIC_LIBRARY", "app/flight"),
    ("flight_overlays", "STATIC_LIBRARY", "app/flight/overlays"),
    ("map", "STATIC_LIBRARY", "app/map"),
    ("map_tests", "EXECUTABLE", "app/map/tests"),
    ("mapper", "STATIC_LIBRARY", "app/mapper"),
    ("page_model", "STATIC_LIBRARY", "app/page_model"),
    ("shell_quick", "STATIC_LIBRARY", "app/shell/quick"),
]


def check(links):
    """check-layers' lines for the targets above with `links` (target, dependency, kind)."""
    with tempfile.TemporaryDirectory() as root:
        lines = [f"root\t{root}", "screen\tapp/flight", "screen\tapp/map"]
        lines += [f"target\t{name}\t{kind}\t{folder}" for name, kind, folder in TARGETS]
        lines += [f"link\t{target}\t{dependency}\t{kind}" for target, dependency, kind in links]
        table = os.path.join(root, "layers.tsv")
        with open(table, "w", encoding="utf-8") as out:
            out.write("\n".join(lines) + "\n")
        run = subprocess.run([sys.executable, "-B", CHECK, table], capture_output=True,
                             text=True, check=False)
        return run.returncode, run.stdout.splitlines()


class ScreenRuleTest(unittest.TestCase):
    def test_links_that_stay_within_a_screen_or_come_from_outside_every_screen_pass(self):
        code, _ = check([
            ("flight_overlays", "flight", "PUBLIC"),
            ("flight_overlays", "page_model", "PUBLIC"),
            ("map", "page_model", "PUBLIC"),
            ("map_tests", "map", "PRIVATE"),
            ("mapper", "flight", "PRIVATE"),
            ("shell_quick", "flight_overlays", "PUBLIC"),
            ("shell_quick", "map", "PUBLIC"),
        ])
        self.assertEqual(code, 0)

    def test_a_screen_its_sub_libraries_and_its_tests_may_not_link_another_screen(self):
        cases = [
            ("map", "flight", "PUBLIC"),
            ("flight_overlays", "map", "PRIVATE"),
            ("map_tests", "flight_overlays", "PRIVATE"),
        ]
        for target, dependency, kind in cases:
            with self.subTest(target=target, dependency=dependency):
                code, lines = check([(target, dependency, kind)])
                self.assertEqual(code, 1)
                self.assertEqual(len(lines), 2, lines)
                self.assertIn(f"{target} of the screen", lines[0])
                self.assertIn(f"links {dependency} of the screen", lines[0])


if __name__ == "__main__":
    unittest.main()
