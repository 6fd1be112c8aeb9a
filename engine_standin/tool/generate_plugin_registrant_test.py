#!/usr/bin/env python3
"""The registrant generator against wayglass's own pubspec.yaml and a table of class names."""
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no cache folder in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import generate_plugin_registrant as generator  # noqa: E402

WAYGLASS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "wayglass")


class RegistrantTest(unittest.TestCase):
    def test_header_name_cuts_before_each_inner_capital(self):
        cases = {
            "WayglassCApi": "wayglass_c_api",
            "WayglassPluginCApi": "wayglass_plugin_c_api",
            "Wayglass": "wayglass",
            "UrlLauncherWindows": "url_launcher_windows",
            "ABPlugin": "a_b_plugin",
        }
        for plugin_class, expected in cases.items():
            self.assertEqual(generator.header_name(plugin_class), expected, plugin_class)

    def test_wayglass_registrant_includes_the_derived_header_and_registers_by_class(self):
        with tempfile.TemporaryDirectory() as out:
            plugins = generator.generate(out, [WAYGLASS])
            self.assertEqual([(name, cls) for name, cls, _ in plugins], [("wayglass", "WayglassCApi")])
            with open(os.path.join(out, "generated_plugin_registrant.cc")) as source:
                text = source.read()
            self.assertIn("#include <wayglass/wayglass_c_api.h>\n", text)
            self.assertIn('  WayglassCApiRegisterWithRegistrar(\n'
                          '      registry->GetRegistrarForPlugin("WayglassCApi"));\n', text)
            with open(os.path.join(out, "generated_plugin_registrant.h")) as header:
                self.assertIn("void RegisterPlugins(flutter::PluginRegistry* registry);", header.read())
            with open(os.path.join(out, "generated_plugins.cmake")) as cmake:
                text = cmake.read()
            self.assertIn("list(APPEND FLUTTER_PLUGIN_LIST\n  wayglass\n)", text)
            self.assertIn("target_link_libraries(${BINARY_NAME} PRIVATE ${plugin}_plugin)", text)
            self.assertIn("${${plugin}_bundled_libraries}", text)
            # The header the registrant names is the one the package ships.
            self.assertTrue(os.path.isfile(os.path.join(WAYGLASS, "windows", "include", "wayglass",
                                                        "wayglass_c_api.h")))

    def test_reads_quoted_values_and_skips_packages_without_a_windows_class(self):
        with tempfile.TemporaryDirectory() as root:
            quoted = os.path.join(root, "quoted")
            other = os.path.join(root, "other")
            os.makedirs(quoted)
            os.makedirs(other)
            with open(os.path.join(quoted, "pubspec.yaml"), "w") as pubspec:
                pubspec.write('name: "quoted"  # a comment\nflutter:\n  plugin:\n    platforms:\n'
                              '      linux:\n        pluginClass: Wrong\n'
                              "      windows:\n        pluginClass: 'QuotedPlugin'\n")
            with open(os.path.join(other, "pubspec.yaml"), "w") as pubspec:
                pubspec.write("name: other\nflutter:\n  plugin:\n    platforms:\n      linux:\n"
                              "        pluginClass: OnlyLinux\n")
            plugins = generator.generate(os.path.join(root, "out"), [quoted, other])
            self.assertEqual([(name, cls) for name, cls, _ in plugins], [("quoted", "QuotedPlugin")])

    def test_wayglass_linux_registrant_takes_a_registrar_per_plug_in_and_calls_the_c_function(self):
        with tempfile.TemporaryDirectory() as out:
            plugins = generator.generate(out, [WAYGLASS], "linux")
            self.assertEqual([(name, cls) for name, cls, _ in plugins], [("wayglass", "WayglassPlugin")])
            with open(os.path.join(out, "generated_plugin_registrant.cc")) as source:
                text = source.read()
            self.assertIn("#include <wayglass/wayglass_plugin.h>\n", text)
            self.assertIn("void fl_register_plugins(FlPluginRegistry* registry) {\n"
                          "  g_autoptr(FlPluginRegistrar) wayglass_registrar =\n"
                          '      fl_plugin_registry_get_registrar_for_plugin(registry, "WayglassPlugin");\n'
                          "  wayglass_plugin_register_with_registrar(wayglass_registrar);\n}\n", text)
            with open(os.path.join(out, "generated_plugin_registrant.h")) as header:
                text = header.read()
            self.assertIn("#include <flutter_linux/flutter_linux.h>\n", text)
            self.assertIn("void fl_register_plugins(FlPluginRegistry* registry);", text)
            with open(os.path.join(out, "generated_plugins.cmake")) as cmake:
                text = cmake.read()
            self.assertIn("add_subdirectory(${${plugin}_PLUGIN_DIR}/linux plugins/${plugin})", text)
            self.assertNotIn("/windows", text)
            self.assertIn("target_link_libraries(${BINARY_NAME} PRIVATE ${plugin}_plugin)", text)
            self.assertTrue(os.path.isfile(os.path.join(WAYGLASS, "linux", "include", "wayglass",
                                                        "wayglass_plugin.h")))

    def test_each_platform_reads_only_its_own_class(self):
        with tempfile.TemporaryDirectory() as root:
            package = os.path.join(root, "both")
            os.makedirs(package)
            with open(os.path.join(package, "pubspec.yaml"), "w") as pubspec:
                pubspec.write("name: both\nflutter:\n  plugin:\n    platforms:\n"
                              "      linux:\n        pluginClass: BothLinuxPlugin\n"
                              "      windows:\n        pluginClass: BothWindows\n")
            linux = generator.generate(os.path.join(root, "linux"), [package], "linux")
            windows = generator.generate(os.path.join(root, "windows"), [package])
            self.assertEqual([cls for _, cls, _ in linux], ["BothLinuxPlugin"])
            self.assertEqual([cls for _, cls, _ in windows], ["BothWindows"])
            with open(os.path.join(root, "linux", "generated_plugin_registrant.cc")) as source:
                self.assertIn("both_linux_plugin_register_with_registrar(both_registrar);", source.read())

    def test_the_command_line_takes_a_known_platform_only(self):
        with tempfile.TemporaryDirectory() as out:
            self.assertEqual(generator.main(["--platform", "macos", out, WAYGLASS]), 2)
            self.assertEqual(generator.main(["--platform", "linux", out]), 2)
            self.assertEqual(generator.main(["--platform", "linux", out, WAYGLASS]), 0)
            self.assertTrue(os.path.isfile(os.path.join(out, "generated_plugin_registrant.cc")))


if __name__ == "__main__":
    unittest.main()
