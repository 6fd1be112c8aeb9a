#pragma once
// HMAC-SHA-256 (RFC 2104). Any key length, the empty key included; a key longer than
// the 64-byte block is first replaced by its digest.
#include <string_view>

#include "support/sha256.h"

namespace orvik {

Sha256Digest hmac_sha256(std::string_view key, std::string_view message);

}  // namespace orvik
