#pragma once
// The integrity check in front of every core start on Linux. What runs as root must be
// the bytes that were hashed, whatever anyone else does to the path, the file, its
// folders or its file system meanwhile, and for as long as the core runs. The file is
// opened once, refused unless it lies where only root can change it, and read once:
// each block is hashed and written to a private copy, which is sealed and is what runs.
// Running the file itself would trust the page cache: its clean pages may be dropped
// and read back from the device at any time in the core's life, and whoever writes the
// device (a user's loop-mounted image) then chooses the code.
#include <sys/mman.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "support/private_tmp.h"
#include "support/unique_fd.h"

namespace orvik {

// The largest file that is copied: more than any core. Starts copy one at a time
// (core_process.h), so copies never hold more than this in memory.
inline constexpr std::uint64_t kMaxCoreBytes = std::uint64_t{256} << 20;

struct VerifiedCore {
    std::string path;  // as the request gave it: the core's argv[0]
    UniqueFd exec;     // the sealed copy, read-only: what the child runs (execveat)
};

// Where the copy is made; the defaults for real, other values in tests.
struct CopyPlace {
    // memfd_create, or a stand-in that fails as a locked-down kernel would.
    int (*memfd_create)(const char* name, unsigned flags) = &::memfd_create;
    // Where the copy goes when memory files may not run (vm.memfd_noexec=2): an unnamed
    // file (O_TMPFILE) in this folder, made root's and 0700 if need be.
    std::string fallback_dir = "/var/lib/orvik-helper";
    // Whether the service sees a /tmp or /var/tmp of its own, which tells a missing file
    // there apart from one that is missing for its user too.
    bool (*sees_private)(std::string_view folder) = &orvik::sees_private;
};

// Opens, checks the place, hashes while copying, seals and compares with
// `expected_digest`. The failure text is "Failed to open file: " or "Failed to
// calculate SHA256: " with the errno text (a missing file below a private /tmp or
// /var/tmp says so), the refusal of the place, the refusal of a file that is not an ELF
// executable, or the mismatch message. Logs nothing.
std::expected<VerifiedCore, std::string> verify_core(std::string path, std::string_view expected_digest,
                                                     const CopyPlace& place = {});

// The same against EXPECTED_CORE_SHA256.
std::expected<VerifiedCore, std::string> verify_core(std::string path, const CopyPlace& place = {});

// The refusal of a file whose first bytes are not an ELF header.
std::string not_elf_text();

// The failure of a missing file below `area` (/tmp or /var/tmp) when the service has its own.
std::string private_area_text(std::string_view area);

}  // namespace orvik
