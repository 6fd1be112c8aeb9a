/*
 * Serves nghttp2's malloc, free, calloc and realloc for one session, through a table whose
 * functions find their object by mem_user_data. Requests of kPageBlock or more try whole pages
 * first, recorded in pages_; the rest, and large ones that get no pages, come from the heap behind
 * a header whose first byte tells release and resize how to treat the block. Until session_made is
 * called no size is rounded to a class; afterwards small blocks are, and their freed ones wait in
 * linked lists. The session must be deleted before this object, since its frees come back through
 * the table.
 */
#include "service/http/nghttp2_memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "service/http/whole_pages.h"

namespace orvik {

namespace {

// Each heap block starts with its size class (and, for kLarge, its size from byte 8),
// on a 16-byte header that keeps the caller's part aligned as malloc's is. Blocks in
// whole pages have no header: they are known by their address (page_block).
constexpr std::size_t kHeader = 16;
constexpr unsigned char kLarge = 0xFF;  // from the heap directly, of its own size

std::size_t large_size(const unsigned char* block) {
    std::size_t size = 0;
    std::memcpy(&size, block + 8, sizeof size);
    return size;
}
void set_large_size(unsigned char* block, std::size_t size) { std::memcpy(block + 8, &size, sizeof size); }

std::size_t class_size(std::size_t c) { return std::size_t{64} << c; }

// With pages of 4096 bytes, 16384 stays as it is and 16385 becomes 20480. The sum cannot wrap, as
// allocate has refused sizes that close to the maximum.
std::size_t whole_pages(std::size_t size) {
    const std::size_t page = page_size();
    return (size + page - 1) / page * page;
}

}  // namespace

Nghttp2Memory::Nghttp2Memory() {
    table_.mem_user_data = this;
    table_.malloc = [](std::size_t size, void* self) {
        return static_cast<Nghttp2Memory*>(self)->allocate(size, false);
    };
    table_.free = [](void* pointer, void* self) { static_cast<Nghttp2Memory*>(self)->release(pointer); };
    table_.calloc = [](std::size_t count, std::size_t size, void* self) -> void* {
        // A product that wrapped would give a block shorter than the array asked for. Testing size
        // first avoids a division by zero.
        if (size != 0 && count > (static_cast<std::size_t>(-1) - kHeader) / size) return nullptr;
        return static_cast<Nghttp2Memory*>(self)->allocate(count * size, true);
    };
    table_.realloc = [](void* pointer, std::size_t size, void* self) {
        return static_cast<Nghttp2Memory*>(self)->resize(pointer, size);
    };
}

Nghttp2Memory::~Nghttp2Memory() {
    free_kept();
    for (const PageBlock& p : pages_)
        if (p.at) return_pages(p.at, p.bytes);
}

void Nghttp2Memory::free_kept() {
    for (std::size_t c = 0; c < kClasses; ++c) {
        void* block = free_[c];
        while (block) {
            void* next = nullptr;
            // The link lies in the block itself, behind the header, so it is read before the block
            // is freed.
            std::memcpy(&next, static_cast<unsigned char*>(block) + kHeader, sizeof next);
            std::free(block);
            block = next;
        }
        free_[c] = nullptr;
        kept_[c] = 0;
    }
}

void Nghttp2Memory::session_made() {
    made_ = true;
    // Page blocks taken after this keep the false that take_page_block gives them, so drop_idle
    // leaves their contents alone.
    for (PageBlock& p : pages_) p.frame_buffer = p.at != nullptr;
}

void Nghttp2Memory::drop_idle() {
    free_kept();
    for (const PageBlock& p : pages_)
        if (p.at && p.frame_buffer) drop_page_contents(p.at, p.bytes);  // refused: it stays resident
}

std::size_t Nghttp2Memory::page_bytes() const {
    std::size_t bytes = 0;
    for (const PageBlock& p : pages_) bytes += p.bytes;
    return bytes;
}

// Callers rule out null first: an empty place has a null address and would match it.
auto Nghttp2Memory::page_block(void* pointer) -> PageBlock* {
    for (PageBlock& p : pages_)
        if (p.at == pointer) return &p;
    return nullptr;
}

// Fresh pages: zeroed already. Null when every place is taken: the heap serves it then.
void* Nghttp2Memory::take_page_block(std::size_t size) {
    auto slot = std::find_if(pages_.begin(), pages_.end(), [](const PageBlock& p) { return !p.at; });
    if (slot == pages_.end()) return nullptr;
    const std::size_t bytes = whole_pages(size);
    void* at = take_pages(bytes);
    if (at) *slot = PageBlock{at, bytes, false};
    return at;
}

void* Nghttp2Memory::allocate(std::size_t size, bool zeroed) {
    // Leaves room for the header and for rounding up to a page, so that neither sum further down
    // can overflow.
    if (size > static_cast<std::size_t>(-1) - kHeader - page_size()) return nullptr;
    if (size >= kPageBlock)
        if (void* pages = take_page_block(size)) return pages;
    // Starting at kClasses skips the search while the session is being made. Later the smallest
    // class that also holds the header is taken: 48 bytes fit in 64, 49 need 128, and 2033 fit
    // none and become kLarge.
    std::size_t c = made_ ? 0 : kClasses;
    while (c < kClasses && class_size(c) < size + kHeader) ++c;
    unsigned char* block = nullptr;
    if (c == kClasses) {
        block = static_cast<unsigned char*>(std::malloc(size + kHeader));
        if (!block) return nullptr;
        block[0] = kLarge;
        set_large_size(block, size);
    } else if (free_[c]) {
        block = static_cast<unsigned char*>(free_[c]);
        // The popped block's link becomes the new head. Its class byte, written when it came from
        // the heap, is still in place.
        std::memcpy(&free_[c], block + kHeader, sizeof(void*));
        --kept_[c];
    } else {
        block = static_cast<unsigned char*>(std::malloc(class_size(c)));
        if (!block) return nullptr;
        block[0] = static_cast<unsigned char>(c);
    }
    if (zeroed) std::memset(block + kHeader, 0, size);
    return block + kHeader;
}

void Nghttp2Memory::release(void* pointer) {
    if (!pointer) return;
    if (PageBlock* p = page_block(pointer)) {
        return_pages(p->at, p->bytes);
        *p = PageBlock{};
        return;
    }
    unsigned char* block = static_cast<unsigned char*>(pointer) - kHeader;
    const unsigned char c = block[0];
    // With kKept blocks already listed, the next one goes to the heap. The link overwrites the
    // caller's first bytes, and even the smallest class has 48 of them.
    if (c != kLarge && kept_[c] < kKept) {
        std::memcpy(block + kHeader, &free_[c], sizeof(void*));
        free_[c] = block;
        ++kept_[c];
        return;
    }
    std::free(block);
}

void* Nghttp2Memory::resize(void* pointer, std::size_t size) {
    if (!pointer) return allocate(size, false);
    std::size_t have = 0;  // what the block holds of the caller's bytes
    bool frame_buffer = false;
    if (PageBlock* p = page_block(pointer)) {
        if (size <= p->bytes) return pointer;
        have = p->bytes;
        frame_buffer = p->frame_buffer;
    } else {
        unsigned char* block = static_cast<unsigned char*>(pointer) - kHeader;
        const unsigned char c = block[0];
        if (c != kLarge && size + kHeader <= class_size(c)) return pointer;
        // The heap may extend the block in place. It stays kLarge even when shrunk to a class's
        // size, so release never lists it; from kPageBlock up the bytes move through allocate,
        // which tries whole pages.
        if (c == kLarge && size < kPageBlock) {
            auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kHeader));
            if (!grown) return nullptr;
            set_large_size(grown, size);
            return grown + kHeader;
        }
        have = c == kLarge ? large_size(block) : class_size(c) - kHeader;
    }
    // Taken before the old block is released: on failure the caller still has the old one,
    // untouched, as realloc promises.
    void* moved = allocate(size, false);
    if (!moved) return nullptr;
    std::memcpy(moved, pointer, std::min(have, size));
    // A frame buffer that grows remains one; without this copy drop_idle would pass over the new
    // pages.
    if (PageBlock* p = page_block(moved)) p->frame_buffer = frame_buffer;
    release(pointer);
    return moved;
}

}  // namespace orvik
