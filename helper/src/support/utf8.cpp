#include "support/utf8.h"

#include <cstddef>

namespace orvik {
namespace {

struct Step {
    std::size_t length;  // bytes consumed
    bool valid;          // a whole well-formed sequence, else one maximal ill-formed subpart
};

bool in(unsigned char c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; }

// Well-formed sequences after Table 3-7 of the Unicode Standard: the lead byte fixes the
// length and the range allowed for the second byte; later bytes are 80..BF.
Step step(std::string_view s, std::size_t i) {
    const unsigned char lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) return {1, true};
    std::size_t need;
    unsigned lo = 0x80, hi = 0xBF;
    if (in(lead, 0xC2, 0xDF)) {
        need = 1;
    } else if (in(lead, 0xE0, 0xEF)) {
        need = 2;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (in(lead, 0xF0, 0xF4)) {
        need = 3;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return {1, false};
    }
    std::size_t n = 1;
    for (; n <= need; ++n) {
        if (i + n >= s.size()) return {n, false};
        const unsigned char c = static_cast<unsigned char>(s[i + n]);
        if (!in(c, lo, hi)) return {n, false};
        lo = 0x80;
        hi = 0xBF;
    }
    return {n, true};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const Step st = step(bytes, i);
        if (!st.valid) return false;
        i += st.length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t clean_from = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const Step st = step(bytes, i);
        if (!st.valid) {
            out.append(bytes.substr(clean_from, i - clean_from));
            out.append("\xEF\xBF\xBD");
            clean_from = i + st.length;
        }
        i += st.length;
    }
    out.append(bytes.substr(clean_from));
    return out;
}

}  // namespace orvik
