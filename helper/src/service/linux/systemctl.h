#pragma once
// systemctl as install and uninstall run it: an argument vector in, an exit status out,
// behind an interface so that a recording fake checks the exact sequence.
#include <expected>
#include <string>
#include <vector>

namespace orvik {

class Systemctl {
public:
    virtual ~Systemctl() = default;
    // `args` after the program name. The exit status, or the errno when it could not
    // be run at all.
    virtual std::expected<int, int> run(const std::vector<std::string>& args) = 0;
};

// The first systemctl in a fixed PATH (never the caller's, which a privileged program
// must not trust), run with fork and execve, no shell; its output goes where ours does.
std::expected<int, int> run_system_systemctl(const std::vector<std::string>& args);

class SystemSystemctl final : public Systemctl {
public:
    std::expected<int, int> run(const std::vector<std::string>& args) override { return run_system_systemctl(args); }
};

// "systemctl ARGS..." as a report names the command.
std::string systemctl_command_text(const std::vector<std::string>& args);

}  // namespace orvik
