#include "entry/command_line.h"

#include <algorithm>
#include <string_view>

namespace orvik {
namespace {

constexpr std::string_view kInstallWords = "--auth-key-file PATH|-, --keep-auth-key, --result-file PATH";

bool option_like(std::string_view word) {
    // Short enough that no key install accepts (32 digits or more) fits in it.
    if (word.size() < 3 || word.size() > 24 || !word.starts_with("--")) return false;
    return std::all_of(word.begin(), word.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

// A word as an error names it: itself when it is an option, with what follows "="
// left out, else its position only: it could be a key.
std::string named(std::string_view word, std::size_t position) {
    const std::size_t equals = word.find('=');
    if (equals != std::string_view::npos && option_like(word.substr(0, equals))) {
        return "\"" + std::string(word.substr(0, equals)) + "=...\"";
    }
    if (option_like(word)) return "\"" + std::string(word) + "\"";
    return "word " + std::to_string(position + 1) + " (not an option)";
}

struct Reader {
    const std::vector<std::string>& args;
    Command command;
    std::size_t next = 1;  // after the mode's word

    void refuse(std::string text) {
        if (!command.refusal) command.refusal = std::move(text);
    }
    // The value after the switch at `next - 1`, or nothing when it is the last word.
    std::optional<std::string> value(std::string_view name) {
        if (next >= args.size()) {
            refuse(std::string(name) + " needs a value after it");
            return std::nullopt;
        }
        return args[next++];
    }
    void key_source(KeySource::Kind kind, std::string value, std::string_view name) {
        if (command.key.kind != KeySource::Kind::none) {
            refuse("give one key source (--auth-key-file, --auth-key or --keep-auth-key); \"" + std::string(name) +
                   "\" is a second");
            return;
        }
        command.key = KeySource{kind, std::move(value)};
    }
    void result_file() {
        auto path = value("--result-file");
        if (!path) return;
        if (command.result_file) return refuse("\"--result-file\" is given twice");
        command.result_file = std::move(*path);
    }
    void unknown(std::string_view mode, std::string_view words) {
        const std::string_view word = args[next - 1];
        std::string text = std::string(mode) + " does not take " + named(word, next - 1);
        if (word.starts_with("--auth-key=")) text += ": the key goes in a file, named after --auth-key-file";
        refuse(text + " (it takes " + std::string(words) + ")");
    }

    void install() {
        while (next < args.size()) {
            const std::string& word = args[next++];
            if (word == "--auth-key") {
                if (auto key = value(word)) key_source(KeySource::Kind::text, std::move(*key), word);
            } else if (word == "--auth-key-file") {
                if (auto path = value(word)) {
                    const bool standard_input = *path == "-";
                    key_source(standard_input ? KeySource::Kind::standard_input : KeySource::Kind::file,
                               standard_input ? std::string() : std::move(*path), word);
                }
            } else if (word == "--keep-auth-key") {
                key_source(KeySource::Kind::keep, {}, word);
            } else if (word == "--result-file") {
                result_file();
            } else {
                unknown("install", kInstallWords);
            }
        }
    }
    void uninstall() {
        while (next < args.size()) {
            if (args[next++] == "--result-file") {
                result_file();
            } else {
                unknown("uninstall", "--result-file PATH");
            }
        }
    }
    // Lenient, as the service manager's command line may be old: the first --auth-key
    // that has a value counts, other words are not looked at.
    void service() {
        std::optional<std::string> text, file;
        for (next = 0; next < args.size();) {
            const std::string& word = args[next++];
            if (word == "--auth-key" && next < args.size()) {
                if (!text) text = args[next];
                ++next;
            } else if (word == "--auth-key-file") {
                auto path = value(word);
                if (path && !file) file = std::move(*path);
            }
        }
        if (text) key_source(KeySource::Kind::text, std::move(*text), "--auth-key");
        if (file && *file == "-") key_source(KeySource::Kind::standard_input, {}, "--auth-key-file");
        else if (file) key_source(KeySource::Kind::file, std::move(*file), "--auth-key-file");
    }
};

}  // namespace

Command read_command_line(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--core-sha256" || arg == "--version") {
            Command command;
            command.mode = arg == "--version" ? Mode::version : Mode::digest;
            return command;
        }
    }
    Reader reader{args, {}};
    if (!args.empty() && args[0] == "install") {
        reader.command.mode = Mode::install;
        reader.install();
    } else if (!args.empty() && args[0] == "uninstall") {
        reader.command.mode = Mode::uninstall;
        reader.uninstall();
    } else if (std::find(args.begin(), args.end(), "--service") != args.end()) {
        reader.command.mode = Mode::service;
        reader.service();
    }
    return std::move(reader.command);
}

}  // namespace orvik
