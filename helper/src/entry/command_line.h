#pragma once
// What helper's command line asks for, read the same way on every system. Reading
// changes nothing and calls nothing: every word is checked before any mode runs.
#include <optional>
#include <string>
#include <vector>

namespace orvik {

enum class Mode {
    digest,     // --core-sha256
    version,    // --version
    install,    // install as the first word
    uninstall,  // uninstall as the first word
    service,    // --service anywhere
    none,       // no word of the vocabulary
};

struct KeySource {
    enum class Kind {
        none,            // install: without a key; --service: the stored one
        text,            // --auth-key KEY
        file,            // --auth-key-file PATH
        standard_input,  // --auth-key-file -
        keep,            // --keep-auth-key
    };
    Kind kind = Kind::none;
    std::string value;  // the key (text) or the path (file)
};

struct Command {
    Mode mode = Mode::none;
    KeySource key;
    std::optional<std::string> result_file;  // --result-file PATH
    // Why the words are refused, one line without "Error: " that names the word but
    // never repeats a value or a word that could be one (it could be a key).
    std::optional<std::string> refusal;
};

// `args` without the program path.
Command read_command_line(const std::vector<std::string>& args);

}  // namespace orvik
