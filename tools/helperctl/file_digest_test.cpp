/*
 * Checks file_sha256_hex on a file larger than one buffer, on an empty one and on a missing one,
 * writing its inputs to the working directory and removing them afterwards.
 */
#include "file_digest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace orvik {
namespace {

std::string write_temp_file(const std::string& name, const std::string& bytes) {
    // Binary mode keeps Windows from translating line endings, which would change the digest.
    std::FILE* f = std::fopen(name.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return name;
}

TEST(FileDigest, HashesTheWholeFile) {
    // Crosses the 64 KiB read buffer; "abc" repeated, digest from sha256sum.
    std::string bytes;
    // 30000 times 3 bytes is 90000, more than the 65536 of one buffer.
    for (int i = 0; i < 30000; ++i) bytes += "abc";
    const std::string path = write_temp_file("file_digest_test.bin", bytes);
    EXPECT_EQ(file_sha256_hex(path), "cf64a9f6d9d0ccf4c87cd1257a925f4e9c5b65bb5e2d5ecf87dd7a69232e78c6");
    std::remove(path.c_str());
}

// No bytes is a success with a digest of its own, not a read error.
TEST(FileDigest, EmptyFile) {
    const std::string path = write_temp_file("file_digest_empty.bin", "");
    EXPECT_EQ(file_sha256_hex(path), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    std::remove(path.c_str());
}

TEST(FileDigest, MissingFileIsAClearError) {
    auto r = file_sha256_hex("no-such-file.bin");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("no-such-file.bin"), std::string::npos);
}

}  // namespace
}  // namespace orvik
