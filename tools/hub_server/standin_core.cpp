/*
 * Answers the hub's core operations without touching a process. A start request is accepted by the
 * ending of its path, or else the file is hashed in blocks and compared with the pinned digest.
 * Failures travel as ready-made text in the error half of std::expected, and standin_start is the
 * one place that logs and returns them. Local errno values are first mapped to a Windows code and
 * then to its English wording. The operations keep no state of their own; what they share is the
 * output log.
 */
#include "standin_core.h"

#include <cerrno>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/expected_core_sha256.h"
#include "core/failure_texts.h"
#include "core/output_log.h"
#include "support/hex.h"
#include "support/sha256.h"

namespace orvik {

const std::string_view STANDIN_RULES =
    "stand-in core (nothing is started or changed; texts as the service's):\n"
    "  start     succeeds for a path ending in core.exe, or a file here whose SHA-256 is the\n"
    "            digest ping answers; else \"Failed to open file: ...\" (error 2, 3 or 5) or\n"
    "            the digest mismatch text, logged as the service logs it\n"
    "  stop      always succeeds\n"
    "  priority  any non-empty name is one process, PID 4242: \"Set priority for NAME\n"
    "            (PID: 4242) to above normal\" is logged; the empty name: \"Process  not found\"\n"
    "  logs      the real log: the lines above and \"Authentication failed\"\n";

namespace {

// Windows' own messages for the codes the stand-in reports, as the service's
// io_error_text renders them on an English system.
std::string windows_io_error(std::uint32_t code) {
    switch (code) {
        case 2: return texts::io_error("The system cannot find the file specified.", 2);
        case 3: return texts::io_error("The system cannot find the path specified.", 3);
        case 30: return texts::io_error("The system cannot read from the specified device.", 30);
        // Code 5 and any code not listed above end up here, and the text then says 5.
        default: return texts::io_error("Access is denied.", 5);
    }
}

// What CreateFileW would have failed with: a missing folder on the way is error 3.
std::uint32_t windows_code_for_open(const std::string& path, int err) {
    // ENOTDIR means that something used as a folder on the way is a file, which counts as a
    // missing path.
    if (err == ENOTDIR) return 3;
    if (err != ENOENT) return 5;
    std::error_code ec;
    const auto parent = std::filesystem::path(path).parent_path();
    // The condition is the whole "||" expression: with "a" present, "a/x.exe" gives 2, while
    // "a/b/x.exe" without "a/b" gives 3. A bare file name has an empty parent and gives 2. Passing
    // ec keeps is_directory from throwing.
    return parent.empty() || std::filesystem::is_directory(parent, ec) ? 2 : 3;
}

// unique_ptr calls its deleter for non-null pointers only, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The digest of the file, or the failure text the service would give.
std::expected<std::string, std::string> digest_of(const std::string& path) {
    std::error_code ec;
    // CreateFileW refuses a folder with access denied; fopen would open it.
    if (std::filesystem::is_directory(path, ec)) return std::unexpected(texts::open_failed(windows_io_error(5)));
    const std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    // errno is copied into the argument before windows_code_for_open makes file system calls that
    // could change it.
    if (!f) return std::unexpected(texts::open_failed(windows_io_error(windows_code_for_open(path, errno))));
    Sha256 hash;
    std::vector<std::uint8_t> buffer(64 * 1024);
    // A file of 100000 bytes arrives as 65536 and then 34464 bytes. Zero ends the loop both at the
    // end of the file and on a read error, so ferror must tell them apart before the digest is
    // used.
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), f.get())) > 0;) {
        hash.update(std::span(buffer.data(), n));
    }
    if (std::ferror(f.get())) return std::unexpected(texts::hash_failed(windows_io_error(30)));
    return to_hex(hash.finish());
}

std::string standin_start(const std::string& path) {
    // This comes before any file access, so a Windows path is accepted on a machine that has no
    // such file. The comparison is case-sensitive.
    if (path.ends_with("core.exe")) return {};
    auto digest = digest_of(path);
    std::string failure;
    if (!digest) failure = std::move(digest.error());
    else if (*digest != EXPECTED_CORE_SHA256) failure = texts::digest_mismatch(*digest, EXPECTED_CORE_SHA256);
    if (!failure.empty()) push_log(failure);
    return failure;
}

std::string standin_priority(const std::string& name, bool enable) {
    if (name.empty()) return texts::process_not_found(name);
    push_log(texts::priority_set(name, STANDIN_PID, enable));
    return {};
}

}  // namespace

CoreOperations standin_core_operations() {
    CoreOperations ops;
    ops.start_core = [](std::string path, std::string, std::optional<std::string>) { return standin_start(path); };
    ops.stop_core = [] { return std::string(); };
    ops.log_snapshot = [](LogCopy& copy) { return LOG_BUFFER.shared_snapshot(copy); };
    ops.set_process_priority = [](std::string name, bool enable) { return standin_priority(name, enable); };
    return ops;
}

}  // namespace orvik
