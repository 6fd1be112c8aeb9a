#!/usr/bin/env python3
"""Writes an app's generated plug-in files the way Flutter's tool derives them.

    generate_plugin_registrant.py [--platform windows|linux] OUT_DIR PLUGIN_PACKAGE_DIR...

For each plug-in package (a folder with pubspec.yaml) that names a
`pluginClass` for the platform (default windows), in the order given, on Windows:
  - generated_plugin_registrant.h declares RegisterPlugins(flutter::PluginRegistry*);
  - generated_plugin_registrant.cc includes <PACKAGE/FILE.h>, FILE being the
    class name cut before each inner capital, lower-cased and joined by "_"
    (WayglassCApi -> wayglass/wayglass_c_api.h), and calls
    CLASSRegisterWithRegistrar(registry->GetRegistrarForPlugin("CLASS"));
  - generated_plugins.cmake adds each package's windows/ folder, links the
    app's ${BINARY_NAME} to the target PACKAGE_plugin and collects
    PLUGIN_BUNDLED_LIBRARIES from it and ${PACKAGE_bundled_libraries}.
On Linux:
  - generated_plugin_registrant.h declares fl_register_plugins(FlPluginRegistry*);
  - generated_plugin_registrant.cc includes <PACKAGE/FILE.h> (WayglassPlugin ->
    wayglass/wayglass_plugin.h) and, per plug-in, takes a registrar with
    g_autoptr(FlPluginRegistrar) PACKAGE_registrar =
    fl_plugin_registry_get_registrar_for_plugin(registry, "CLASS") and calls
    FILE_register_with_registrar(PACKAGE_registrar);
  - generated_plugins.cmake as on Windows, with each package's linux/ folder.
Flutter's tool reaches the package through a link in the app's ephemeral
folder; here the folder is named by its absolute path.
Files are rewritten only when their text changes.
"""
import os
import re
import sys


def read_pubspec(path):
    """The mappings of a pubspec.yaml as nested dicts (block mappings and
    plain or quoted scalars only, which is all a pubspec's keys here use)."""
    root = {}
    stack = [(-1, root)]
    with open(path, encoding="utf-8") as pubspec:
        for raw in pubspec:
            line = raw.rstrip("\n")
            stripped = line.strip()
            if not stripped or stripped.startswith("#") or stripped.startswith("-"):
                continue
            match = re.match(r"^( *)([^:#]+?)\s*:(?:\s+(.*))?$", line)
            if not match:
                continue
            indent, key, value = len(match.group(1)), match.group(2).strip(), match.group(3)
            while stack[-1][0] >= indent:
                stack.pop()
            parent = stack[-1][1]
            if value is None or value.startswith("#"):
                child = {}
                parent[key] = child
                stack.append((indent, child))
            else:
                value = re.sub(r"\s+#.*$", "", value).strip()
                if len(value) >= 2 and value[0] == value[-1] and value[0] in "'\"":
                    value = value[1:-1]
                parent[key] = value
    return root


def header_name(plugin_class):
    """WayglassCApi -> wayglass_c_api: cut before each capital but the first."""
    return re.sub(r"(?<!^)(?=[A-Z])", "_", plugin_class).lower()


PLATFORMS = ("windows", "linux")


def platform_plugin(package_dir, platform):
    """(package name, plug-in class) or None when the package has no class for the platform."""
    pubspec = read_pubspec(os.path.join(package_dir, "pubspec.yaml"))
    name = pubspec.get("name")
    platforms = pubspec.get("flutter", {}).get("plugin", {}).get("platforms", {})
    entry = platforms.get(platform, {}) if isinstance(platforms, dict) else {}
    plugin_class = entry.get("pluginClass") if isinstance(entry, dict) else None
    if not isinstance(name, str) or not isinstance(plugin_class, str):
        return None
    return name, plugin_class


def registrant_header():
    return """//
//  Generated file. Do not edit.
//

// clang-format off

#ifndef GENERATED_PLUGIN_REGISTRANT_
#define GENERATED_PLUGIN_REGISTRANT_

#include <flutter/plugin_registry.h>

// Registers Flutter plugins.
void RegisterPlugins(flutter::PluginRegistry* registry);

#endif  // GENERATED_PLUGIN_REGISTRANT_
"""


def registrant_source(plugins):
    includes = "".join(
        f"#include <{name}/{header_name(plugin_class)}.h>\n" for name, plugin_class, _ in plugins)
    calls = "".join(
        f"  {plugin_class}RegisterWithRegistrar(\n"
        f"      registry->GetRegistrarForPlugin(\"{plugin_class}\"));\n"
        for _, plugin_class, _ in plugins)
    return f"""//
//  Generated file. Do not edit.
//

// clang-format off

#include "generated_plugin_registrant.h"

{includes}
void RegisterPlugins(flutter::PluginRegistry* registry) {{
{calls}}}
"""


def linux_registrant_header():
    return """//
//  Generated file. Do not edit.
//

// clang-format off

#ifndef GENERATED_PLUGIN_REGISTRANT_
#define GENERATED_PLUGIN_REGISTRANT_

#include <flutter_linux/flutter_linux.h>

// Registers Flutter plugins.
void fl_register_plugins(FlPluginRegistry* registry);

#endif  // GENERATED_PLUGIN_REGISTRANT_
"""


def linux_registrant_source(plugins):
    includes = "".join(
        f"#include <{name}/{header_name(plugin_class)}.h>\n" for name, plugin_class, _ in plugins)
    calls = "".join(
        f"  g_autoptr(FlPluginRegistrar) {name}_registrar =\n"
        f"      fl_plugin_registry_get_registrar_for_plugin(registry, \"{plugin_class}\");\n"
        f"  {header_name(plugin_class)}_register_with_registrar({name}_registrar);\n"
        for name, plugin_class, _ in plugins)
    return f"""//
//  Generated file. Do not edit.
//

// clang-format off

#include "generated_plugin_registrant.h"

{includes}
void fl_register_plugins(FlPluginRegistry* registry) {{
{calls}}}
"""


def plugins_cmake(plugins, platform="windows"):
    names = "".join(f"  {name}\n" for name, _, _ in plugins)
    directories = "".join(
        f"set({name}_PLUGIN_DIR \"{directory}\")\n" for name, _, directory in plugins)
    return f"""#
# Generated file, do not edit.
#

list(APPEND FLUTTER_PLUGIN_LIST
{names})

list(APPEND FLUTTER_FFI_PLUGIN_LIST
)

{directories}
set(PLUGIN_BUNDLED_LIBRARIES)

foreach(plugin ${{FLUTTER_PLUGIN_LIST}})
  add_subdirectory(${{${{plugin}}_PLUGIN_DIR}}/{platform} plugins/${{plugin}})
  target_link_libraries(${{BINARY_NAME}} PRIVATE ${{plugin}}_plugin)
  list(APPEND PLUGIN_BUNDLED_LIBRARIES $<TARGET_FILE:${{plugin}}_plugin>)
  list(APPEND PLUGIN_BUNDLED_LIBRARIES ${{${{plugin}}_bundled_libraries}})
endforeach(plugin)

foreach(ffi_plugin ${{FLUTTER_FFI_PLUGIN_LIST}})
  add_subdirectory(${{${{ffi_plugin}}_PLUGIN_DIR}}/{platform} plugins/${{ffi_plugin}})
  list(APPEND PLUGIN_BUNDLED_LIBRARIES ${{${{ffi_plugin}}_bundled_libraries}})
endforeach(ffi_plugin)
"""


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as existing:
            if existing.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write(text)


def generate(out_dir, package_dirs, platform="windows"):
    plugins = []
    for directory in package_dirs:
        found = platform_plugin(directory, platform)
        if found:
            plugins.append((found[0], found[1], os.path.abspath(directory).replace("\\", "/")))
    os.makedirs(out_dir, exist_ok=True)
    linux = platform == "linux"
    header = linux_registrant_header() if linux else registrant_header()
    source = linux_registrant_source(plugins) if linux else registrant_source(plugins)
    write_if_changed(os.path.join(out_dir, "generated_plugin_registrant.h"), header)
    write_if_changed(os.path.join(out_dir, "generated_plugin_registrant.cc"), source)
    write_if_changed(os.path.join(out_dir, "generated_plugins.cmake"), plugins_cmake(plugins, platform))
    return plugins


USAGE = "usage: generate_plugin_registrant.py [--platform windows|linux] OUT_DIR PLUGIN_PACKAGE_DIR...\n"


def main(arguments):
    platform = "windows"
    if arguments[:1] == ["--platform"]:
        if len(arguments) < 2 or arguments[1] not in PLATFORMS:
            sys.stderr.write(USAGE)
            return 2
        platform, arguments = arguments[1], arguments[2:]
    if len(arguments) < 2:
        sys.stderr.write(USAGE)
        return 2
    try:
        generate(arguments[0], arguments[1:], platform)
    except OSError as error:
        sys.stderr.write(f"generate_plugin_registrant.py: {error}\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
