#pragma once
// A recording fake of the platform's calls, for the command line's tests and its fuzz
// target: every call that could change something is recorded; what the calls give
// back is set per case.
#include <map>
#include <string>
#include <vector>

#include "entry/run_entry.h"

namespace orvik::testing {

class RecordingEntryCalls final : public EntryCalls {
public:
    std::vector<std::string> calls;
    std::string out, err, result_file;
    bool stdout_works = true;
    std::map<std::string, std::string> key_files;  // path -> content; others cannot be read
    std::optional<std::string> standard_input;     // nothing: cannot be read
    std::optional<std::string> result_file_refusal;
    std::optional<std::string> stored_key;
    std::optional<Failure> failure;  // of install, uninstall, serve and the bare program
    Uninstalled removed = Uninstalled::removed;

    std::string service_name() override { return "TheService"; }
    bool write_stdout(std::string_view bytes) override {
        out += bytes;
        return stdout_works;
    }
    void write_stderr(std::string_view text) override { err += text; }
    std::expected<void, std::string> create_result_file(const std::string& path) override {
        calls.push_back("create result file " + path);
        if (result_file_refusal) return std::unexpected(*result_file_refusal);
        return {};
    }
    void write_result_file(std::string_view text) override {
        calls.push_back("write result file");
        result_file += text;
    }
    std::expected<std::string, std::string> read_key_file(const std::string& path) override {
        if (auto f = key_files.find(path); f != key_files.end()) return f->second;
        return std::unexpected(std::string("cannot be opened: No such file or directory"));
    }
    std::expected<std::string, std::string> read_key_standard_input() override {
        if (standard_input) return *standard_input;
        return std::unexpected(std::string("standard input cannot be read"));
    }
    std::expected<void, Failure> install(const InstallRequest& request) override {
        const char* kind = request.key == InstallRequest::Key::given  ? "key "
                           : request.key == InstallRequest::Key::keep ? "keep"
                                                                      : "none";
        calls.push_back(std::string("install ") + kind + request.text);
        if (failure) return std::unexpected(*failure);
        return {};
    }
    std::expected<Uninstalled, Failure> uninstall() override {
        calls.push_back("uninstall");
        if (failure) return std::unexpected(*failure);
        return removed;
    }
    std::optional<std::string> read_stored_auth_key() override {
        calls.push_back("read store");
        return stored_key;
    }
    std::expected<void, Failure> serve(const std::optional<std::string>& key) override {
        calls.push_back("serve " + key.value_or("<none>"));
        if (failure) return std::unexpected(*failure);
        return {};
    }
    std::expected<void, Failure> run_without_mode() override {
        calls.push_back("no mode");
        if (failure) return std::unexpected(*failure);
        return {};
    }
};

}  // namespace orvik::testing
