// SHA-256 block function on the x86-64 SHA extensions. Only the functions in this file
// are compiled for those instructions; the choice is made at run time by CPUID.
#include "support/sha256.h"

#if defined(__x86_64__) || defined(_M_X64)
#include "support/sha256_constants.h"

#include <immintrin.h>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#define ORVIK_SHA_TARGET
#else
#include <cpuid.h>
// Enables the instructions for the marked functions alone, so the rest of the program keeps its
// baseline and still runs on processors without them.
#define ORVIK_SHA_TARGET __attribute__((target("sha,sse4.1")))
#endif

namespace orvik {
namespace {

// The SHA bit sits in CPUID leaf 7, so the highest supported leaf is checked before that leaf is
// read. SSSE3 is required for the byte shuffle and alignr, SSE4.1 for the blend.
bool cpu_has_sha() {
#if defined(_MSC_VER) && !defined(__clang__)
    int regs[4];
    __cpuid(regs, 0);
    if (regs[0] < 7) return false;
    __cpuid(regs, 1);
    const bool sse41 = (regs[2] >> 19) & 1;
    const bool ssse3 = (regs[2] >> 9) & 1;
    __cpuidex(regs, 7, 0);
    return sse41 && ssse3 && ((regs[1] >> 29) & 1);
#else
    unsigned a, b, c, d;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid(1, a, b, c, d);
    const bool sse41 = (c >> 19) & 1;
    const bool ssse3 = (c >> 9) & 1;
    __cpuid_count(7, 0, a, b, c, d);
    return sse41 && ssse3 && ((b >> 29) & 1);
#endif
}

// Four rounds on message words `cur`; then, as the schedule needs, finishes the next
// quadruple of words (msg2) and starts the one after (msg1).
template <bool Msg2, bool Msg1>
ORVIK_SHA_TARGET inline void quad(__m128i& abef, __m128i& cdgh, __m128i cur, __m128i& prev, __m128i& next,
                                  int k_index) {
    // The aligned load needs the constant table on a 16-byte boundary and k_index to be a multiple
    // of 4.
    __m128i msg = _mm_add_epi32(cur, _mm_load_si128(reinterpret_cast<const __m128i*>(&detail::kSha256K[k_index])));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, msg);
    // At k_index 12, cur holds words 12-15 and prev 8-11, so the shift yields words 9-12, each
    // seven places before words 16-19, which msg2 completes in next.
    if constexpr (Msg2) next = _mm_sha256msg2_epu32(_mm_add_epi32(next, _mm_alignr_epi8(cur, prev, 4)), cur);
    // One rnds2 does two rounds from the low half of msg, so the upper two words move down for the
    // second pair.
    msg = _mm_shuffle_epi32(msg, 0x0E);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, msg);
    // This overwrites prev, so it must follow the msg2 step, which still reads the old words.
    if constexpr (Msg1) prev = _mm_sha256msg1_epu32(prev, cur);
}

ORVIK_SHA_TARGET void blocks_shani(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks) {
    // Message words are big-endian; this mask reverses the bytes within each 32-bit lane.
    const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // The round instructions want the state grouped as a, b, e, f and c, d, g, h, not in memory
    // order. It is regrouped once here and put back after the loop.
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xB1);
    __m128i cdgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1B);
    __m128i abef = _mm_alignr_epi8(tmp, cdgh, 8);
    cdgh = _mm_blend_epi16(cdgh, tmp, 0xF0);

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abef_in = abef, cdgh_in = cdgh;
        const __m128i* p = reinterpret_cast<const __m128i*>(data);
        __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(p), bswap);
        __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(p + 1), bswap);
        __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(p + 2), bswap);
        __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(p + 3), bswap);

        // The four registers take turns as cur, forming a window of sixteen words. msg2 starts
        // with the fourth quad, when all the loaded words are in use.
        quad<false, false>(abef, cdgh, w0, w3, w1, 0);
        quad<false, true>(abef, cdgh, w1, w0, w2, 4);
        quad<false, true>(abef, cdgh, w2, w1, w3, 8);
        quad<true, true>(abef, cdgh, w3, w2, w0, 12);
        quad<true, true>(abef, cdgh, w0, w3, w1, 16);
        quad<true, true>(abef, cdgh, w1, w0, w2, 20);
        quad<true, true>(abef, cdgh, w2, w1, w3, 24);
        quad<true, true>(abef, cdgh, w3, w2, w0, 28);
        quad<true, true>(abef, cdgh, w0, w3, w1, 32);
        quad<true, true>(abef, cdgh, w1, w0, w2, 36);
        quad<true, true>(abef, cdgh, w2, w1, w3, 40);
        quad<true, true>(abef, cdgh, w3, w2, w0, 44);
        quad<true, true>(abef, cdgh, w0, w3, w1, 48);
        // The last word is 63, so no further quadruple is started: this call finishes words 56-59
        // and the next one 60-63.
        quad<true, false>(abef, cdgh, w1, w0, w2, 52);
        quad<true, false>(abef, cdgh, w2, w1, w3, 56);
        quad<false, false>(abef, cdgh, w3, w2, w0, 60);

        abef = _mm_add_epi32(abef, abef_in);
        cdgh = _mm_add_epi32(cdgh, cdgh_in);
    }

    tmp = _mm_shuffle_epi32(abef, 0x1B);
    cdgh = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(tmp, cdgh, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(cdgh, tmp, 8));
}

}  // namespace

Sha256BlockFn sha256_blocks_shani() { return cpu_has_sha() ? &blocks_shani : nullptr; }

}  // namespace orvik

#else

namespace orvik {
// Builds for other processors keep the function, and its null makes sha256_blocks_best choose the
// portable code.
Sha256BlockFn sha256_blocks_shani() { return nullptr; }
}  // namespace orvik

#endif
