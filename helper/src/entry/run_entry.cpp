#include "entry/run_entry.h"

#include "entry/command_line.h"
#include "entry/exit_status.h"
#include "entry/install_key.h"

namespace orvik {
namespace {

// What the command prints, also kept for the result file.
class Printer {
public:
    explicit Printer(EntryCalls& calls) : calls_(calls) {}
    ~Printer() {
        if (to_file_) calls_.write_result_file(transcript_);
    }
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    void keep_for_file() { to_file_ = true; }
    bool out(std::string_view text) {
        transcript_ += text;
        return calls_.write_stdout(text);
    }
    void err(std::string_view text) {
        transcript_ += text;
        calls_.write_stderr(text);
    }
    int fail(const Failure& failure) {
        if (!failure.text.empty()) err("Error: " + failure.text + "\n");
        return failure.status;
    }

private:
    EntryCalls& calls_;
    std::string transcript_;
    bool to_file_ = false;
};

// The key a command line names, read and checked: nothing for no source (and for
// --keep-auth-key, which install deals with).
std::expected<std::optional<std::string>, Failure> read_key(const KeySource& source, EntryCalls& calls,
                                                            Printer& print) {
    std::expected<std::string, std::string> text;
    switch (source.kind) {
        case KeySource::Kind::none:
        case KeySource::Kind::keep: return std::nullopt;
        case KeySource::Kind::text: print.err(KEY_ON_COMMAND_LINE_WARNING); return source.value;
        case KeySource::Kind::file: text = calls.read_key_file(source.value); break;
        case KeySource::Kind::standard_input: text = calls.read_key_standard_input(); break;
    }
    if (!text) return std::unexpected(Failure{EXIT_USAGE, "--auth-key-file: " + text.error()});
    return key_from_text(*text);
}

std::string installed_line(const std::string& name, const InstallRequest& request) {
    switch (request.key) {
        case InstallRequest::Key::given: return "Installed " + name + "\n";
        case InstallRequest::Key::keep: return "Installed " + name + " with the key it had\n";
        case InstallRequest::Key::none: break;
    }
    return "Installed " + name + " without a key: every signed request will be refused\n";
}

int install(const Command& command, EntryCalls& calls, Printer& print) {
    auto key = read_key(command.key, calls, print);
    if (!key) return print.fail(key.error());
    InstallRequest request;
    if (command.key.kind == KeySource::Kind::keep) request.key = InstallRequest::Key::keep;
    if (*key) {
        if (auto problem = install_key_problem(**key)) return print.fail({EXIT_USAGE, *problem});
        request = InstallRequest{InstallRequest::Key::given, std::move(**key)};
    }
    if (auto installed = calls.install(request); !installed) return print.fail(installed.error());
    (void)print.out(installed_line(calls.service_name(), request));  // installed all the same
    return EXIT_DONE;
}

int uninstall(EntryCalls& calls, Printer& print) {
    auto removed = calls.uninstall();
    if (!removed) return print.fail(removed.error());
    const std::string name = calls.service_name();
    if (*removed == Uninstalled::not_installed) {
        (void)print.out(name + " was not installed\n");
        return EXIT_NOT_INSTALLED;
    }
    (void)print.out("Uninstalled " + name + "\n");
    return EXIT_DONE;
}

// The command line's key, else the stored one; without either, the environment's.
int serve(const Command& command, EntryCalls& calls, Printer& print) {
    auto key = read_key(command.key, calls, print);
    if (!key) return print.fail(key.error());
    if (!*key) *key = calls.read_stored_auth_key();
    if (auto served = calls.serve(*key); !served) return print.fail(served.error());
    return EXIT_DONE;
}

int run_mode(const Command& command, const ProgramFacts& facts, EntryCalls& calls, Printer& print) {
    switch (command.mode) {
        case Mode::digest: return print.out(std::string(facts.core_digest) + "\n") ? EXIT_DONE : EXIT_STOPPED_AT_ONCE;
        case Mode::version: return print.out(version_text(facts)) ? EXIT_DONE : EXIT_STOPPED_AT_ONCE;
        case Mode::install: return install(command, calls, print);
        case Mode::uninstall: return uninstall(calls, print);
        case Mode::service: return serve(command, calls, print);
        case Mode::none: break;
    }
    if (auto ran = calls.run_without_mode(); !ran) return print.fail(ran.error());
    return EXIT_DONE;
}

}  // namespace

std::string version_text(const ProgramFacts& facts) {
    return "helper " + std::string(facts.version) + "\ncore_sha256 " + std::string(facts.core_digest) + "\n";
}

int run_entry(const std::vector<std::optional<std::string>>& raw, const ProgramFacts& facts, EntryCalls& calls) {
    // An argument that is not Unicode stops the program, unless a digest or version
    // switch came before it.
    std::vector<std::string> args;
    bool cut = false;
    for (const auto& arg : raw) {
        if (!arg) {
            cut = true;
            break;
        }
        args.push_back(*arg);
    }
    const Command command = read_command_line(args);
    if (cut && command.mode != Mode::digest && command.mode != Mode::version) return EXIT_STOPPED_AT_ONCE;

    Printer print(calls);
    if (command.result_file) {
        if (auto made = calls.create_result_file(*command.result_file); !made) {
            return print.fail({EXIT_USAGE, "--result-file: " + made.error()});
        }
        print.keep_for_file();
    }
    if (command.refusal) return print.fail({EXIT_USAGE, *command.refusal});
    return run_mode(command, facts, calls, print);
}

}  // namespace orvik
