/*
 * Computes a file's SHA-256 by handing a read callback to sha256_hex_of_reads_ahead, which pulls
 * the bytes through it. Failures to open and to read both go through failure, so their messages
 * have one form. The unique_ptr keeps the file open for the callback and closes it on every
 * return.
 */
#include "file_digest.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "support/read_ahead.h"
#ifdef _WIN32
#include "support/utf16.h"
#endif

namespace orvik {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File open_for_reading(const std::string& path) {
#ifdef _WIN32
    return File(_wfopen(utf8_to_utf16<wchar_t>(path).c_str(), L"rb"));
#else
    return File(std::fopen(path.c_str(), "rb"));
#endif
}

std::string failure(const std::string& path, int err) { return "cannot read " + path + ": " + std::strerror(err); }

}  // namespace

std::expected<std::string, std::string> file_sha256_hex(const std::string& path) {
    File f = open_for_reading(path);
    if (!f) return std::unexpected(failure(path, errno));
    std::setvbuf(f.get(), nullptr, _IONBF, 0);  // read straight into the hashing buffers
    auto read = [&f](std::span<std::uint8_t> buffer) -> std::expected<std::size_t, int> {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), f.get());
        // Zero bytes without a stream error mean end of file. C does not require fread to set
        // errno, so EIO stands in when it is 0.
        if (n == 0 && std::ferror(f.get())) return std::unexpected(errno ? errno : EIO);
        return n;
    };
    auto digest = sha256_hex_of_reads_ahead(read);
    if (!digest) return std::unexpected(failure(path, digest.error()));
    return std::move(*digest);
}

}  // namespace orvik
