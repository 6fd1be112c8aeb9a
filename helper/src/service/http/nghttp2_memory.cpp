#include "service/http/nghttp2_memory.h"

#include <cstdlib>
#include <cstring>

namespace orvik {

namespace {

// Each block starts with its size class, on a 16-byte header that keeps the caller's
// part aligned as malloc's is.
constexpr std::size_t kHeader = 16;
constexpr unsigned char kLarge = 0xFF;  // from the heap directly, of its own size

std::size_t class_size(std::size_t c) { return std::size_t{64} << c; }

}  // namespace

Nghttp2Memory::Nghttp2Memory() {
    for (auto& list : free_) list.reserve(kKept);
    table_.mem_user_data = this;
    table_.malloc = [](std::size_t size, void* self) { return static_cast<Nghttp2Memory*>(self)->allocate(size); };
    table_.free = [](void* pointer, void* self) { static_cast<Nghttp2Memory*>(self)->release(pointer); };
    table_.calloc = [](std::size_t count, std::size_t size, void* self) -> void* {
        if (size != 0 && count > (static_cast<std::size_t>(-1) - kHeader) / size) return nullptr;
        void* p = static_cast<Nghttp2Memory*>(self)->allocate(count * size);
        if (p) std::memset(p, 0, count * size);
        return p;
    };
    table_.realloc = [](void* pointer, std::size_t size, void* self) {
        return static_cast<Nghttp2Memory*>(self)->resize(pointer, size);
    };
}

Nghttp2Memory::~Nghttp2Memory() {
    for (auto& list : free_)
        for (void* block : list) std::free(block);
}

void* Nghttp2Memory::allocate(std::size_t size) {
    if (size > static_cast<std::size_t>(-1) - kHeader) return nullptr;
    std::size_t c = 0;
    while (c < kClasses && class_size(c) < size + kHeader) ++c;
    unsigned char* block = nullptr;
    if (c == kClasses) {
        block = static_cast<unsigned char*>(std::malloc(size + kHeader));
        if (!block) return nullptr;
        block[0] = kLarge;
    } else if (!free_[c].empty()) {
        block = static_cast<unsigned char*>(free_[c].back());
        free_[c].pop_back();
    } else {
        block = static_cast<unsigned char*>(std::malloc(class_size(c)));
        if (!block) return nullptr;
        block[0] = static_cast<unsigned char>(c);
    }
    return block + kHeader;
}

void Nghttp2Memory::release(void* pointer) {
    if (!pointer) return;
    unsigned char* block = static_cast<unsigned char*>(pointer) - kHeader;
    const unsigned char c = block[0];
    if (c != kLarge && free_[c].size() < kKept) {
        free_[c].push_back(block);  // the vectors reserved kKept each: no allocation here
        return;
    }
    std::free(block);
}

void* Nghttp2Memory::resize(void* pointer, std::size_t size) {
    if (!pointer) return allocate(size);
    unsigned char* block = static_cast<unsigned char*>(pointer) - kHeader;
    const unsigned char c = block[0];
    if (c != kLarge && size + kHeader <= class_size(c)) return pointer;
    if (c == kLarge) {
        void* grown = std::realloc(block, size + kHeader);
        return grown ? static_cast<unsigned char*>(grown) + kHeader : nullptr;
    }
    void* moved = allocate(size);
    if (!moved) return nullptr;
    std::memcpy(moved, pointer, class_size(c) - kHeader);
    release(pointer);
    return moved;
}

}  // namespace orvik
