// verify_core_digest FILE: the core integrity check's hashing loop (64 KiB blocks read
// with read(2) on a read-ahead thread, up to sixteen blocks ahead of the hashing, the
// SHA-NI block function where present); prints the lower-case hex digest.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/read_ahead.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: verify_core_digest FILE\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        std::fprintf(stderr, "%s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    const auto digest =
        orvik::sha256_hex_of_reads_ahead([fd](std::span<std::uint8_t> buffer) -> std::expected<std::size_t, int> {
            for (;;) {
                const ssize_t n = read(fd, buffer.data(), buffer.size());
                if (n >= 0) return static_cast<std::size_t>(n);
                if (errno != EINTR) return std::unexpected(errno);
            }
        });
    close(fd);
    if (!digest) {
        std::fprintf(stderr, "%s: %s\n", argv[1], std::strerror(digest.error()));
        return 1;
    }
    std::printf("%s\n", digest->c_str());
    return 0;
}
