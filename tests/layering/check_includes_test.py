#!/usr/bin/env python3
"""scripts/check-includes on small trees with their own target graphs, and on a copy of src/
with the real graph. Usage: check_includes_test.py CHECKER REAL_GRAPH REAL_SRC"""

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

CHECKER = REAL_GRAPH = REAL_SRC = None


def run_checker(graph, root):
    return subprocess.run([sys.executable, CHECKER, "--graph", graph, "--root", root],
                          capture_output=True, text=True)


class Tree:
    """A temporary source root, its target graph, and folders outside it for imported targets."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="check-includes-")
        self.root = os.path.join(self.dir, "src")
        os.makedirs(self.root)
        self.graph = os.path.join(self.dir, "graph.txt")

    def file(self, rel, text=""):
        path = os.path.join(self.dir, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(text))
        return path

    def src(self, rel, text=""):
        return self.file(os.path.join("src", rel), text)

    def write_graph(self, text):
        self.file("graph.txt", textwrap.dedent(text).replace("{dir}", self.dir))

    def check(self):
        return run_checker(self.graph, self.root)

    def remove(self):
        shutil.rmtree(self.dir)


# low <- high (public) <- top; hidden is linked privately by high; vendor sits below high's folder
# without being linked by it; high_api is a header-only target in high's folder that impl links.
GRAPH = """\
    system-include\t{dir}/system
    target\tlow
    dir\tlow
    target\thidden
    dir\thidden
    target\thigh
    dir\thigh
    link\tlow
    link\thidden
    link\tQt::Core
    interface\tlow
    interface\t$<LINK_ONLY:hidden>
    interface\tQt::Core
    target\tvendor
    dir\thigh/vendor
    link\tlow
    interface\tlow
    target\ttop
    dir\ttop
    link\thigh
    interface\thigh
    target\thigh_api
    type\tINTERFACE_LIBRARY
    dir\thigh
    source\thigh/api.h
    target\timpl
    dir\timpl
    link\thigh_api
    interface\thigh_api
    alias\tQt::Core\tQt6::Core
    imported\tQt6::Core
    include\t{dir}/qt/QtCore
    include\t{dir}/qt
"""


class SmallTrees(unittest.TestCase):
    def setUp(self):
        self.tree = Tree()
        self.tree.write_graph(GRAPH)
        self.tree.file("qt/QtCore/QString", "")
        self.tree.file("system/vector", "")
        self.tree.file("system/QString", "")  # a system folder never decides
        self.tree.src("low/low.h", "#pragma once\n#include <vector>\n")
        self.tree.src("hidden/hidden.h", "#pragma once\n")
        self.tree.src("high/high.h", '#pragma once\n#include "low/low.h"\n')
        self.tree.src("high/vendor/vendor.h", '#pragma once\n#include "low/low.h"\n')
        self.tree.src("top/top.cpp", '#include "high/high.h"\n')
        self.tree.src("high/api.h", "#pragma once\n")
        self.tree.src("impl/impl.cpp", '#include "high/api.h"\n')

    def tearDown(self):
        self.tree.remove()

    def assert_refused(self, result, *parts):
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        for part in parts:
            self.assertIn(part, result.stderr)

    def test_includes_along_the_links_pass(self):
        self.tree.src("high/high.cpp", """\
            #include "high/high.h"
            #include "hidden/hidden.h"
            #include <QString>
            #include <QtCore/QString>
            #include <vector>
            #include <unknown/elsewhere.h>
            """)
        self.tree.src("top/more.cpp", '#include "low/low.h"\n')  # through high's public link
        result = self.tree.check()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("in 9 files of 7 targets", result.stdout)

    def test_a_lower_target_including_a_higher_one_is_refused_with_file_and_line(self):
        self.tree.src("low/low.cpp", '#include "low/low.h"\n\n#include "high/high.h"\n')
        self.assert_refused(self.tree.check(),
                            'low/low.cpp:3: includes "high/high.h" of target high, which low '
                            "does not link")

    def test_a_private_link_passes_nothing_on(self):
        self.tree.src("top/top.cpp", '#include "hidden/hidden.h"\n')
        self.assert_refused(self.tree.check(), 'top/top.cpp:1: includes "hidden/hidden.h"')

    def test_a_folder_below_is_another_target(self):
        self.tree.src("high/high.cpp", '#include "high/vendor/vendor.h"\n')
        self.tree.src("high/vendor/vendor.cpp", '#include "high/high.h"\n')
        result = self.tree.check()
        self.assert_refused(result, "high/high.cpp:1:", "of target vendor, which high",
                            "high/vendor/vendor.cpp:1:", "of target high, which vendor")

    def test_a_header_only_target_owns_its_headers_not_its_folder(self):
        self.tree.src("impl/more.cpp", '#include "high/high.h"\n')
        self.assert_refused(self.tree.check(),
                            'impl/more.cpp:1: includes "high/high.h" of target high, which impl '
                            "does not link")

    def test_a_generated_header_belongs_to_its_folders_target(self):
        self.tree.src("low/low.cpp", '#include "high/build_info.h"\n')
        self.assert_refused(self.tree.check(), '"high/build_info.h" of target high')

    def test_a_header_of_an_imported_target_not_linked_is_refused(self):
        self.tree.src("low/low.cpp", "#include <QString>\n#include <QtCore/QString>\n")
        self.assert_refused(self.tree.check(),
                            "low/low.cpp:1: includes <QString> of imported target Qt6::Core",
                            "low/low.cpp:2: includes <QtCore/QString>")

    def test_commented_out_includes_are_not_includes(self):
        self.tree.src("low/low.cpp", """\
            // #include "high/high.h"
            /* #include "high/high.h"
            #include "top/top.h" */
            #include "low/low.h"
            """)
        result = self.tree.check()
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_a_file_in_a_folder_without_a_target_is_refused(self):
        self.tree.src("stray/stray.cpp", '#include "low/low.h"\n')
        self.assert_refused(self.tree.check(), "stray/stray.cpp: belongs to no target")

    def test_an_empty_graph_fails(self):
        self.tree.write_graph("# nothing\n")
        result = self.tree.check()
        self.assertNotEqual(result.returncode, 0)


class RealTree(unittest.TestCase):
    """The graph CMake wrote for this build on a copy of src/, so a break can be put in."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="check-includes-real-")
        self.root = os.path.join(self.dir, "src")
        shutil.copytree(REAL_SRC, self.root)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def append(self, rel, text):
        with open(os.path.join(self.root, rel), "a", encoding="utf-8") as f:
            f.write(text)

    def test_the_tree_as_it_is_passes(self):
        result = run_checker(REAL_GRAPH, self.root)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_forbidden_includes_are_refused(self):
        cases = [
            ("store/database.cpp", '#include "ui/main/dictoro_gui.h"\n',
             'includes "ui/main/dictoro_gui.h" of target ui_main, which store does not link'),
            ("store/database.cpp", "#include <QString>\n", "<QString> of imported target"),
            ("shell/settings.cpp", '#include "store/database.h"\n',
             "of target store, which shell does not link"),
            ("ui/main/log_port.cpp", '#include "ui/details/details_window.h"\n',
             "of target ui_details, which ui_main does not link"),
            ("ui/details/task_card.cpp", '#include "speech/speech_recognizer.h"\n',
             "of target speech, which ui_details does not link"),
            ("ai/prompt_text.cpp", '#include "app/command_line.h"\n', "which ai does not link"),
        ]
        for rel, include, expected in cases:
            with self.subTest(file=rel, include=include.strip()):
                path = os.path.join(self.root, rel)
                with open(path, encoding="utf-8") as f:
                    before = f.read()
                self.append(rel, include)
                try:
                    result = run_checker(REAL_GRAPH, self.root)
                finally:
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(before)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(expected, result.stderr)


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    CHECKER, REAL_GRAPH, REAL_SRC = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
