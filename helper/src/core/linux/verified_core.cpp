#include "core/linux/verified_core.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <sys/xattr.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <span>

#include "core/expected_core_sha256.h"
#include "core/failure_texts.h"
#include "support/digest_stream.h"
#include "support/errno_text.h"

namespace orvik {
namespace {

// Not in every kernel's headers yet: marks a memory file as meant to be run, which a
// kernel that restricts running memory files (vm.memfd_noexec) asks for.
constexpr unsigned kMemfdExec = 0x0010U;
// More than any core: a file system that never stops answering ends here.
constexpr std::uint64_t kMaxCopy = std::uint64_t{1} << 30;

std::expected<UniqueFd, int> open_regular(const std::string& path) {
    // An embedded NUL would open a shorter path than the one named.
    if (path.find('\0') != std::string::npos) return std::unexpected(EINVAL);
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return std::unexpected(errno);
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return std::unexpected(errno);
    if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
    // execve's answer for what is not a regular file.
    if (!S_ISREG(st.st_mode)) return std::unexpected(EACCES);
    if (fcntl(fd.get(), F_SETFL, 0) != 0) return std::unexpected(errno);
    return fd;
}

bool local_disk(int fd) {
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case EXT4_SUPER_MAGIC:  // also ext2 and ext3
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case F2FS_SUPER_MAGIC:
        case TMPFS_MAGIC: return true;
        default: return false;
    }
}

// The POSIX access list as the kernel stores it: a version word, then entries of tag,
// permissions and id (little-endian, as the kernel writes it on every platform).
bool access_list_grants_write(int fd) {
    constexpr std::uint16_t kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kOther = 0x20, kWrite = 0x02;
    std::array<unsigned char, 4 + 8 * 128> raw{};
    const ssize_t n = fgetxattr(fd, "system.posix_acl_access", raw.data(), raw.size());
    if (n < 0) return !(errno == ENODATA || errno == ENOTSUP);  // unreadable: assume the worst
    const auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(raw[at] | raw[at + 1] << 8); };
    const auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(raw[at] | raw[at + 1] << 8 | raw[at + 2] << 16) |
               static_cast<std::uint32_t>(raw[at + 3]) << 24;
    };
    for (std::size_t at = 4; at + 8 <= static_cast<std::size_t>(n); at += 8) {
        const std::uint16_t tag = u16(at), perm = u16(at + 2);
        if ((perm & kWrite) == 0) continue;
        // The mask is not applied: a later chmod may widen it.
        if ((tag == kUser && u32(at + 4) != 0) || tag == kGroupObj || tag == kGroup || tag == kOther) return true;
    }
    return false;
}

template <class Step>
std::expected<std::size_t, int> read_retrying(int fd, std::span<std::uint8_t> buffer, Step&& after) {
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n >= 0) return after(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
        if (errno != EINTR) return std::unexpected(errno);
    }
}

std::expected<void, int> write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(n < 0 ? errno : EIO);
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<std::string, int> hash_in_place(int fd) {
    return sha256_hex_of_reads([fd](std::span<std::uint8_t> buffer) {
        return read_retrying(fd, buffer, [](std::span<const std::uint8_t> got) -> std::expected<std::size_t, int> {
            return got.size();
        });
    });
}

std::expected<UniqueFd, int> new_memory_file() {
    constexpr unsigned flags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
    UniqueFd fd(memfd_create("orvik-core", flags | kMemfdExec));
    if (!fd && errno == EINVAL) fd.reset(memfd_create("orvik-core", flags));  // a kernel before 6.3
    if (!fd) return std::unexpected(errno);
    return fd;
}

struct Copied {
    UniqueFd memory;
    std::string digest;
};

// One read of the bytes: each block is hashed and written to the copy. Once sealed, the
// copy can change no more, through any descriptor.
std::expected<Copied, int> sealed_copy(int source) {
    auto memory = new_memory_file();
    if (!memory) return std::unexpected(memory.error());
    std::uint64_t total = 0;
    auto digest = sha256_hex_of_reads([&](std::span<std::uint8_t> buffer) {
        return read_retrying(source, buffer, [&](std::span<const std::uint8_t> got) -> std::expected<std::size_t, int> {
            total += got.size();
            if (total > kMaxCopy) return std::unexpected(EFBIG);
            if (auto written = write_all(memory->get(), got); !written) return std::unexpected(written.error());
            return got.size();
        });
    });
    if (!digest) return std::unexpected(digest.error());
    constexpr int seals = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL;
    if (fcntl(memory->get(), F_ADD_SEALS, seals) != 0) return std::unexpected(errno);
    return Copied{std::move(*memory), std::move(*digest)};
}

bool starts_as_elf(int fd) {
    constexpr std::array<char, 4> kElfMagic{'\x7f', 'E', 'L', 'F'};
    std::array<char, 4> magic{};
    return pread(fd, magic.data(), magic.size(), 0) == static_cast<ssize_t>(magic.size()) && magic == kElfMagic;
}

}  // namespace

bool held_against_writers(int fd) {
    if (fcntl(fd, F_SETLEASE, F_RDLCK) != 0) return false;
    // A lease break signals its owner with SIGIO, whose default ends the process: with
    // no owner, nobody is signalled, and the opener waits until the lease is released.
    fcntl(fd, F_SETOWN, 0);
    return true;
}

bool only_root_can_change(int fd, const struct stat& st) {
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    return !access_list_grants_write(fd) && local_disk(fd);
}

std::string not_elf_text() {
    // A "#!" script cannot run from a descriptor: its interpreter would open the path again.
    return texts::open_failed(errno_text(ENOEXEC) + ": only an ELF executable is started");
}

std::expected<VerifiedCore, std::string> verify_core(std::string path, std::string_view expected_digest) {
    auto file = open_regular(path);
    if (!file) return std::unexpected(texts::open_failed(errno_text(file.error())));
    struct stat st {};
    if (fstat(file->get(), &st) != 0) return std::unexpected(texts::open_failed(errno_text(errno)));

    VerifiedCore core{std::move(path), UniqueFd(), CoreRoute::direct};
    std::expected<std::string, int> digest;
    if (only_root_can_change(file->get(), st) && held_against_writers(file->get())) {
        digest = hash_in_place(file->get());
        core.exec = std::move(*file);
    } else {
        auto copied = sealed_copy(file->get());
        if (!copied) return std::unexpected(texts::hash_failed(errno_text(copied.error())));
        digest = std::move(copied->digest);
        core.exec = std::move(copied->memory);
        core.route = CoreRoute::sealed;
    }
    if (!digest) return std::unexpected(texts::hash_failed(errno_text(digest.error())));
    if (!starts_as_elf(core.exec.get())) return std::unexpected(not_elf_text());
    if (*digest != expected_digest) return std::unexpected(texts::digest_mismatch(*digest, expected_digest));
    return core;
}

std::expected<VerifiedCore, std::string> verify_core(std::string path) {
    return verify_core(std::move(path), EXPECTED_CORE_SHA256);
}

}  // namespace orvik
