#!/usr/bin/env python3
"""Writes an app's generated plug-in files the way Flutter's tool derives them.

    generate_plugin_registrant.py OUT_DIR PLUGIN_PACKAGE_DIR...

For each plug-in package (a folder with pubspec.yaml) that names a Windows
`pluginClass`, in the order given:
  - generated_plugin_registrant.h declares RegisterPlugins(flutter::PluginRegistry*);
  - generated_plugin_registrant.cc includes <PACKAGE/FILE.h>, FILE being the
    class name cut before each inner capital, lower-cased and joined by "_"
    (WayglassCApi -> wayglass/wayglass_c_api.h), and calls
    CLASSRegisterWithRegistrar(registry->GetRegistrarForPlugin("CLASS"));
  - generated_plugins.cmake adds each package's windows/ folder, links the
    app's ${BINARY_NAME} to the target PACKAGE_plugin and collects
    PLUGIN_BUNDLED_LIBRARIES from it and ${PACKAGE_bundled_libraries}.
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


def windows_plugin(package_dir):
    """(package name, plug-in class) or None when the package has no Windows class."""
    pubspec = read_pubspec(os.path.join(package_dir, "pubspec.yaml"))
    name = pubspec.get("name")
    windows = pubspec.get("flutter", {}).get("plugin", {}).get("platforms", {}).get("windows", {})
    plugin_class = windows.get("pluginClass") if isinstance(windows, dict) else None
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


def plugins_cmake(plugins):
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
  add_subdirectory(${{${{plugin}}_PLUGIN_DIR}}/windows plugins/${{plugin}})
  target_link_libraries(${{BINARY_NAME}} PRIVATE ${{plugin}}_plugin)
  list(APPEND PLUGIN_BUNDLED_LIBRARIES $<TARGET_FILE:${{plugin}}_plugin>)
  list(APPEND PLUGIN_BUNDLED_LIBRARIES ${{${{plugin}}_bundled_libraries}})
endforeach(plugin)

foreach(ffi_plugin ${{FLUTTER_FFI_PLUGIN_LIST}})
  add_subdirectory(${{${{ffi_plugin}}_PLUGIN_DIR}}/windows plugins/${{ffi_plugin}})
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


def generate(out_dir, package_dirs):
    plugins = []
    for directory in package_dirs:
        found = windows_plugin(directory)
        if found:
            plugins.append((found[0], found[1], os.path.abspath(directory).replace("\\", "/")))
    os.makedirs(out_dir, exist_ok=True)
    write_if_changed(os.path.join(out_dir, "generated_plugin_registrant.h"), registrant_header())
    write_if_changed(os.path.join(out_dir, "generated_plugin_registrant.cc"), registrant_source(plugins))
    write_if_changed(os.path.join(out_dir, "generated_plugins.cmake"), plugins_cmake(plugins))
    return plugins


def main(arguments):
    if len(arguments) < 2:
        sys.stderr.write("usage: generate_plugin_registrant.py OUT_DIR PLUGIN_PACKAGE_DIR...\n")
        return 2
    try:
        generate(arguments[0], arguments[1:])
    except OSError as error:
        sys.stderr.write(f"generate_plugin_registrant.py: {error}\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
