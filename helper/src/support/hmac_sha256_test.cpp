/*
 * Checks the MACs against the RFC 4231 vectors, then checks that a prepared HmacSha256Key agrees
 * with the one-shot hmac_sha256. As the one-shot form is itself built on that class, the published
 * vectors are the independent evidence, and the comparison mainly guards the reuse of a key.
 */
#include "support/hmac_sha256.h"

#include <gtest/gtest.h>

#include "support/hex.h"

namespace orvik {
namespace {

struct Rfc4231Case {
    const char* key_hex;
    const char* data_hex;
    const char* mac;  // may be a prefix (case 5 truncates to 128 bits)
};

TEST(HmacSha256, Rfc4231Vectors) {
    const std::string long_key(262, 'a');  // 131 bytes of 0xaa, as hex
    // Keys and data are in hexadecimal because some are not text. The last two rows point into
    // long_key, which must therefore outlive the table.
    const Rfc4231Case cases[] = {
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
         "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd",
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"0102030405060708090a0b0c0d0e0f10111213141516171819",
         "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd",
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", "546573742057697468205472756e636174696f6e",
         "a3b6167473100ee06e0c796c2955552b"},
        {long_key.c_str(),
         "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669"
         "727374",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {long_key.c_str(),
         "5468697320697320612074657374207573696e672061206c6172676572207468616e20626c6f636b2d73697a65206b6579"
         "20616e642061206c6172676572207468616e20626c6f636b2d73697a6520646174612e20546865206b6579206e6565647320"
         "746f20626520686173686564206265666f7265206265696e6720757365642062792074686520484d414320616c676f726974"
         "686d2e",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    int number = 1;
    for (const auto& c : cases) {
        const std::string key = *from_hex(c.key_hex);
        const std::string data = *from_hex(c.data_hex);
        const std::string mac = to_hex(hmac_sha256(key, data));
        // Compares only as many digits as the row holds: 64 for a full MAC, 32 for the truncated
        // one, which is 128 bits.
        EXPECT_EQ(mac.substr(0, std::string_view(c.mac).size()), c.mac) << "RFC 4231 case " << number;
        ++number;
    }
}

// One prepared key signs four messages in turn, so a sign that altered the stored states would
// give a wrong MAC from the second message on.
TEST(HmacSha256, PreparedKeySignsAsTheKeyItselfMessageAfterMessage) {
    const std::string long_key(131, '\xaa');
    // The longest key that is used without being hashed first.
    const std::string key_block_sized(64, 'k');
    // Key lengths 0, 4, 64 and 131 cover a block of zeros only, a padded key, a key filling the
    // block and one replaced by its digest.
    for (const std::string& key : {std::string(), std::string("Jefe"), key_block_sized, long_key}) {
        const HmacSha256Key prepared(key);
        // The messages run from empty to longer than one block, so the inner hash continues from
        // its saved state with no data, a partial block and more than a block.
        for (const std::string_view message :
             {std::string_view(), std::string_view("1700000000:"), std::string_view("what do ya want for nothing?"),
              std::string_view("a message longer than one sixty-four byte block of the hash, so that it spans two")}) {
            EXPECT_EQ(to_hex(prepared.sign(message)), to_hex(hmac_sha256(key, message)))
                << key.size() << "-byte key, message \"" << message << "\"";
        }
        // Signing leaves the prepared states as they were.
        EXPECT_EQ(prepared.sign("again"), prepared.sign("again"));
    }
}

TEST(HmacSha256, EmptyKeyIsAllowed) {
    // openssl dgst -sha256 -mac HMAC -macopt hexkey: (empty key) of the empty message
    EXPECT_EQ(to_hex(hmac_sha256("", "")), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

}  // namespace
}  // namespace orvik
