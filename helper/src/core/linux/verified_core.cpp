#include "core/linux/verified_core.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <span>

#include "core/expected_core_sha256.h"
#include "core/failure_texts.h"
#include "support/digest_stream.h"
#include "support/errno_text.h"
#include "support/root_only_place.h"

namespace orvik {
namespace {

// Not in every kernel's headers yet. MFD_EXEC marks a memory file as meant to be run,
// which a kernel that restricts running memory files (vm.memfd_noexec=1) asks for;
// F_SEAL_EXEC keeps its mode from changing (6.3 and later).
constexpr unsigned kMemfdExec = 0x0010U;
constexpr int kSealExec = 0x0020;
constexpr int kSealFutureWrite = 0x0010;
constexpr const char* kCopyName = "orvik-core";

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

std::expected<void, int> write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(n < 0 ? errno : EIO);
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

// The folder of the unnamed copies: root's, 0700, a real folder (not a link).
std::expected<UniqueFd, int> own_folder(const std::string& dir) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno);
    UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    if (fchown(fd.get(), 0, 0) != 0 || fchmod(fd.get(), 0700) != 0) return std::unexpected(errno);
    return fd;
}

// A copy that can be written now and sealed later.
struct Copy {
    UniqueFd fd;
    bool memory = true;  // a memfd (sealed by seals), else an unnamed file
};

// A memory file meant to be run, as far as the kernel's errno allows: EINVAL, a kernel
// that does not know MFD_EXEC (before 6.3): without it; EACCES, running memory files is
// forbidden (vm.memfd_noexec=2): an unnamed file in a root-only folder of our own.
std::expected<Copy, int> new_copy(const CopyPlace& place) {
    constexpr unsigned flags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
    UniqueFd fd(place.memfd_create(kCopyName, flags | kMemfdExec));
    if (!fd && errno == EINVAL) fd.reset(place.memfd_create(kCopyName, flags));
    if (fd) return Copy{std::move(fd), true};
    if (errno != EACCES) return std::unexpected(errno);
    auto folder = own_folder(place.fallback_dir);
    if (!folder) return std::unexpected(folder.error());
    UniqueFd file(openat(folder->get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0700));
    if (!file) return std::unexpected(errno);
    return Copy{std::move(file), false};
}

// Nothing may change the copy after this, through any descriptor: a memfd by its seals
// (the two newer ones where the kernel has them), an unnamed file, which no path
// reaches, by keeping only a read-only descriptor of it.
std::expected<UniqueFd, int> seal(Copy copy) {
    if (copy.memory) {
        if (fcntl(copy.fd.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK) != 0)
            return std::unexpected(errno);
        for (const int newer : {kSealFutureWrite, kSealExec}) {
            if (fcntl(copy.fd.get(), F_ADD_SEALS, newer) != 0 && errno != EINVAL) return std::unexpected(errno);
        }
        if (fcntl(copy.fd.get(), F_ADD_SEALS, F_SEAL_SEAL) != 0) return std::unexpected(errno);
    }
    // Read-only either way: the running core's image is then no descriptor's to write.
    UniqueFd read_only(open(("/proc/self/fd/" + std::to_string(copy.fd.get())).c_str(), O_RDONLY | O_CLOEXEC));
    if (!read_only) return std::unexpected(errno);
    return read_only;
}

struct Copied {
    UniqueFd exec;
    std::string digest;
};

// One read of the bytes: each block is hashed and written to the copy.
std::expected<Copied, int> sealed_copy(int source, const CopyPlace& place) {
    struct stat st {};
    if (fstat(source, &st) != 0) return std::unexpected(errno);
    if (static_cast<std::uint64_t>(st.st_size) > kMaxCoreBytes) return std::unexpected(EFBIG);
    auto copy = new_copy(place);
    if (!copy) return std::unexpected(copy.error());
    std::uint64_t total = 0;
    auto digest = sha256_hex_of_reads([&](std::span<std::uint8_t> buffer) -> std::expected<std::size_t, int> {
        for (;;) {
            const ssize_t n = read(source, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(errno);
            total += static_cast<std::size_t>(n);
            if (total > kMaxCoreBytes) return std::unexpected(EFBIG);
            const std::span<const std::uint8_t> got(buffer.data(), static_cast<std::size_t>(n));
            if (auto written = write_all(copy->fd.get(), got); !written) return std::unexpected(written.error());
            return got.size();
        }
    });
    if (!digest) return std::unexpected(digest.error());
    auto sealed = seal(std::move(*copy));
    if (!sealed) return std::unexpected(sealed.error());
    return Copied{std::move(*sealed), std::move(*digest)};
}

bool starts_as_elf(int fd) {
    constexpr std::array<char, 4> kElfMagic{'\x7f', 'E', 'L', 'F'};
    std::array<char, 4> magic{};
    return pread(fd, magic.data(), magic.size(), 0) == static_cast<ssize_t>(magic.size()) && magic == kElfMagic;
}

// A file that exists there is opened and refused by the place rule; only a missing one
// may be the user's file that the service cannot see.
std::string open_failure_text(const std::string& path, int error, const CopyPlace& place) {
    if (error == ENOENT) {
        const auto area = temporary_area(path);
        if (area && place.sees_private(*area)) return private_area_text(*area);
    }
    return texts::open_failed(errno_text(error));
}

}  // namespace

std::string not_elf_text() {
    // A "#!" script cannot run from a descriptor: its interpreter would open the path again.
    return texts::open_failed(errno_text(ENOEXEC) + ": only an ELF executable is started");
}

std::string private_area_text(std::string_view area) {
    return texts::open_failed(errno_text(ENOENT) + ": the service has a private " + std::string(area) +
                              " and cannot see the user's files there");
}

std::expected<VerifiedCore, std::string> verify_core(std::string path, std::string_view expected_digest,
                                                     const CopyPlace& place) {
    auto file = open_regular(path);
    if (!file) return std::unexpected(open_failure_text(path, file.error(), place));
    if (auto problem = root_only_place_problem(file->get())) {
        return std::unexpected(texts::core_unprotected(path, *problem, texts::kCoreRuleLinux));
    }
    auto copied = sealed_copy(file->get(), place);
    if (!copied) return std::unexpected(texts::hash_failed(errno_text(copied.error())));
    if (!starts_as_elf(copied->exec.get())) return std::unexpected(not_elf_text());
    if (copied->digest != expected_digest)
        return std::unexpected(texts::digest_mismatch(copied->digest, expected_digest));
    return VerifiedCore{std::move(path), std::move(copied->exec)};
}

std::expected<VerifiedCore, std::string> verify_core(std::string path, const CopyPlace& place) {
    return verify_core(std::move(path), EXPECTED_CORE_SHA256, place);
}

}  // namespace orvik
