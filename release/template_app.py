"""A template-shaped app built from an unpacked release's wayglass package, as a vendor
builds it: the stand-in tool writes the registrant and generated_plugins.cmake from the
package's pubspec.yaml, release/template_app builds the runner with the stand-in engine
and the templates' settings, installs its bundle, and the runner registers the plug-in
and has one call answered. Linux: native GCC, every target that asks for no standard at
C++14 (the templates' minimum; GCC 12 itself would give C++17); Windows: mingw-w64 and
its C++17, -Wall -Werror as the nearest to /W4 /WX.

Also what the package's CMake files name: every source file they list must be in the
package, so that an app's build finds it.
"""
import os
import re
import subprocess

# A file name in a CMake file: quoted or bare, relative or below a folder variable.
NAMED = re.compile(r'(?:"|\s|^)((?:\$\{[A-Z_]+\}/)?[\w./-]+\.(?:cpp|cc|h|cmake|rc\.in|yaml))(?="|\s|\)|$)', re.M)
# The variables that name the CMake file's own folder; names below the binary folder are generated.
OWN_FOLDER = ("${CMAKE_CURRENT_SOURCE_DIR}/", "${CMAKE_CURRENT_LIST_DIR}/", "${WAYGLASS_LINUX_DIR}/")


def cmake_named_files(files, package="wayglass"):
    """{named path (relative to the release's top): the CMake file naming it} for every
    source file the package's CMakeLists.txt and *.cmake files name."""
    named = {}
    for path, data in files.items():
        if not path.startswith(package + "/") or not path.endswith(("CMakeLists.txt", ".cmake")):
            continue
        # Comments and messages name files only in passing.
        text = re.sub(r"#[^\n]*|message\([^)]*\)", "", data.decode("utf-8"))
        for name in NAMED.findall(text):
            if name.startswith("${CMAKE_CURRENT_BINARY_DIR}/"):
                continue
            for prefix in OWN_FOLDER:
                name = name.removeprefix(prefix)
            if "${" in name:
                named[name] = path  # a variable this check cannot resolve: reported as missing
                continue
            named[os.path.normpath(os.path.join(os.path.dirname(path), name))] = path
    return named


def missing_named_files(files):
    return sorted(f"{cmake}: {name}" for name, cmake in cmake_named_files(files).items() if name not in files)


def run(command, log, timeout, **kwargs):
    with open(log, "ab") as out:
        out.write(("$ " + " ".join(command) + "\n").encode())
        out.flush()
        return subprocess.run(command, stdout=out, stderr=subprocess.STDOUT, timeout=timeout, **kwargs).returncode


def build_template_app(c, source, package, work, platform, runner=()):
    """Builds and runs the template app over the unpacked package; True when it answered."""
    app = os.path.join(work, f"template-app-{platform}")
    flutter = os.path.join(app, "flutter")
    build = os.path.join(app, "build")
    log = os.path.join(app, "log.txt")
    os.makedirs(app)
    generator = os.path.join(source, "engine_standin", "tool", "generate_plugin_registrant.py")
    if not c.expect(run(["python3", generator, "--platform", platform, flutter, package], log, 60) == 0,
                    f"{platform} template app: registrant generated from the package's pubspec.yaml"):
        return False
    if platform == "linux":
        main = os.path.join(source, "wayglass", "tests", "linux", "app", "app_main.cc")
        settings = ["-DCMAKE_CXX_COMPILER=g++", "-DCMAKE_CXX_STANDARD=14"]
    else:
        main = os.path.join(source, "release", "template_app", "windows_main.cpp")
        settings = [f"-DCMAKE_TOOLCHAIN_FILE={os.path.join(source, 'cmake', 'mingw-w64.cmake')}"]
    configure = ["cmake", "-S", os.path.join(source, "release", "template_app"), "-B", build, "-G", "Ninja",
                 f"-DFLUTTER_STANDIN_DIR={os.path.join(source, 'engine_standin')}", f"-DAPP_FLUTTER_DIR={flutter}",
                 f"-DAPP_MAIN={main}"] + settings
    built = (run(configure, log, 120) == 0 and run(["cmake", "--build", build, "-j", "4"], log, 600) == 0
             and run(["cmake", "--install", build], log, 60) == 0)
    with open(log, encoding="utf-8", errors="replace") as f:
        tail = f.read()[-6000:]
    if not c.expect(built, f"{platform} template app: the package builds in it (-Wall -Werror)", tail):
        return False
    bundle = os.path.join(build, "bundle")
    program = os.path.join(bundle, "template_app" + (".exe" if platform == "windows" else ""))
    # Output through a file: under Wine, the prefix's services must not hold a pipe of ours.
    out_path = os.path.join(app, "run.txt")
    with open(out_path, "wb") as out:
        status = subprocess.run(list(runner) + [program], cwd=bundle, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT, timeout=180).returncode
    with open(out_path, "rb") as f:
        said = f.read().decode("utf-8", "replace")
    return c.expect(status == 0 and "QueryProxy: answered" in said,
                    f"{platform} template app: the registrant registers the plug-in, which answers", (status, said))
