#!/usr/bin/env python3
"""The Dart package's conventions that can be checked without a Dart SDK:
every .dart line within 80 columns and laid out as `dart format` leaves it
(no tabs, no trailing blanks, LF line ends, one final newline), the top
version of CHANGELOG.md equal to pubspec.yaml's, a LICENSE, and the example
depending on the package by path. Not a substitute for `dart analyze` and
`dart format`, which need the SDK.

Also the C++ files' suffix rule of README.md's map of the tree.

Usage: package_conventions_test.py [PACKAGE_DIR] (default: this file's ../..)."""
import os
import re
import sys
import unittest

PACKAGE = os.path.abspath(
    sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
SKIPPED_DIRS = {"build", ".dart_tool", ".git"}


def dart_files():
    found = []
    for folder, dirs, files in os.walk(PACKAGE):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS)
        found += [os.path.join(folder, f) for f in sorted(files) if f.endswith(".dart")]
    return found


def read(*parts):
    with open(os.path.join(PACKAGE, *parts), encoding="utf-8", newline="") as f:
        return f.read()


def pubspec_version(text):
    match = re.search(r"^version:\s*([^\s#]+)", text, re.MULTILINE)
    return match.group(1) if match else None


def changelog_top_version(text):
    # The first level-two heading: "## 0.1.0", optionally "## [0.1.0] - date".
    match = re.search(r"^##\s+\[?([^\s\]]+)", text, re.MULTILINE)
    return match.group(1) if match else None


class DartSources(unittest.TestCase):
    def test_there_are_dart_files(self):
        names = [os.path.relpath(p, PACKAGE) for p in dart_files()]
        self.assertIn(os.path.join("lib", "wayglass.dart"), names)
        self.assertIn(os.path.join("example", "lib", "main.dart"), names)

    def test_every_line_within_80_columns_and_laid_out_as_dart_format_leaves_it(self):
        for path in dart_files():
            name = os.path.relpath(path, PACKAGE)
            text = read(name)
            self.assertNotIn("\r", text, f"{name}: CR in line ends")
            self.assertTrue(text.endswith("\n") and not text.endswith("\n\n"),
                            f"{name}: must end with exactly one newline")
            for number, line in enumerate(text.split("\n")[:-1], start=1):
                where = f"{name}:{number}"
                self.assertLessEqual(len(line), 80, f"{where}: {len(line)} columns")
                self.assertNotIn("\t", line, f"{where}: tab")
                self.assertEqual(line, line.rstrip(" "), f"{where}: trailing blanks")


class PackageFiles(unittest.TestCase):
    def test_changelog_top_version_is_the_pubspec_version(self):
        version = pubspec_version(read("pubspec.yaml"))
        self.assertIsNotNone(version, "pubspec.yaml has no version")
        self.assertEqual(changelog_top_version(read("CHANGELOG.md")), version)

    def test_license_exists(self):
        self.assertTrue(os.path.isfile(os.path.join(PACKAGE, "LICENSE")), "LICENSE is missing")
        self.assertTrue(read("LICENSE").strip(), "LICENSE is empty")

    def test_analysis_options_exist(self):
        self.assertTrue(os.path.isfile(os.path.join(PACKAGE, "analysis_options.yaml")))

    def test_example_depends_on_the_package_by_path(self):
        example = read("example", "pubspec.yaml")
        self.assertRegex(example, r"(?m)^  wayglass:\n    path: \.\./?$")

    def test_cc_where_the_code_meets_flutter_linux_and_cpp_elsewhere(self):
        # The files linux/CMakeLists.txt compiles (the plug-in class and its channel
        # code), the Linux test app and plug-in tests, the Linux host: as Flutter's
        # Linux templates name theirs. Everything else, the desktop backends too: .cpp.
        plugin_layer = set(re.findall(r'"([\w.]+\.(?:cc|cpp))"', read("linux", "CMakeLists.txt")))
        self.assertIn("wayglass_plugin.cc", plugin_layer)
        for folder, dirs, files in os.walk(PACKAGE):
            dirs[:] = [d for d in dirs if d not in SKIPPED_DIRS]
            where = os.path.relpath(folder, PACKAGE).replace(os.sep, "/")
            for name in files:
                if name.endswith((".cc", ".cpp")):
                    meets_flutter_linux = where in ("tests/linux/app", "host/linux") or (
                        where == "linux" and name in plugin_layer)
                    self.assertEqual(name.endswith(".cc"), meets_flutter_linux, f"{where}/{name}")


class Parsing(unittest.TestCase):
    def test_versions_are_read_as_pub_and_keep_a_changelog_write_them(self):
        self.assertEqual(pubspec_version("name: x\nversion: 1.2.3+4 # c\n"), "1.2.3+4")
        self.assertIsNone(pubspec_version("name: x\n  version: 1.0.0\n"))
        self.assertEqual(changelog_top_version("# Changes\n\n## 0.2.0\n\n## 0.1.0\n"), "0.2.0")
        self.assertEqual(changelog_top_version("## [1.0.0] - 2026-12-21\n"), "1.0.0")
        self.assertIsNone(changelog_top_version("# 0.1.0\n"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
