// helper's command line and its key file: words separated by NUL, then after a 0xFF
// byte what the key file and standard input hold. Over the recording fake, whose calls
// all succeed: no key (32 or more hexadecimal digits given as a value or in the file)
// ever reaches what the command prints or its result file, and a refused command line
// (status 2) records no call that could change anything.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entry/exit_status.h"
#include "entry/recording_entry_calls.h"
#include "entry/run_entry.h"

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Every run of 32 or more hexadecimal digits in `text`: what could be a key.
void add_keys(std::string_view text, std::vector<std::string>& keys) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && is_hex(text[i])) continue;
        if (i - start >= 32) keys.emplace_back(text.substr(start, i - start));
        start = i + 1;
    }
}

bool shows_any(const std::string& text, const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
        if (text.find(key) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\xff');
    const std::string_view words = input.substr(0, cut);
    const std::string_view file = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

    std::vector<std::optional<std::string>> args;
    for (std::size_t start = 0; start <= words.size();) {
        const std::size_t end = std::min(words.find('\0', start), words.size());
        args.emplace_back(std::string(words.substr(start, end - start)));
        start = end + 1;
    }
    std::vector<std::string> keys;
    for (const auto& arg : args) add_keys(*arg, keys);
    add_keys(file, keys);

    orvik::testing::RecordingEntryCalls fake;
    fake.key_files["/k"] = std::string(file);
    fake.standard_input = std::string(file);
    const int status = orvik::run_entry(args, {"1.2.3", "the-core-digest"}, fake);

    if (shows_any(fake.out, keys) || shows_any(fake.err, keys) || shows_any(fake.result_file, keys)) std::abort();
    if (status == orvik::EXIT_USAGE) {
        for (const std::string& call : fake.calls) {
            if (!call.starts_with("create result file ") && call != "write result file") std::abort();
        }
    }
    return 0;
}
