// helper on Linux: prints the core digest or the version, installs or removes the
// systemd units, or serves the control API (under systemd or run by hand).
#include <optional>
#include <string>
#include <vector>

#include "core/expected_core_sha256.h"
#include "entry/run_entry.h"
#include "orvik_version.h"
#include "service/linux/linux_entry_calls.h"

int main(int argc, char** argv) {
    const std::vector<std::optional<std::string>> args(argv + 1, argv + argc);
    auto calls = orvik::system_linux_entry_calls();
    return orvik::run_entry(args, {orvik::VERSION, orvik::EXPECTED_CORE_SHA256}, *calls);
}
