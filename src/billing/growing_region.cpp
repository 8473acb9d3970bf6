#include "billing/growing_region.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace billing {

namespace {

// Below this, the heap does well enough; above, the region asks the system for memory of its own.
constexpr std::size_t heap_limit = std::size_t(1) << 20;
// Mapped regions grow in whole huge pages.
constexpr std::size_t huge_page = std::size_t(2) << 20;
// A region grows only while this much memory would be left for the rest of the program: the
// network library allocates as data arrives, and an allocation that fails there cannot be caught.
constexpr std::size_t headroom = std::size_t(64) << 20;

std::size_t round_up(std::size_t bytes, std::size_t unit)
{
    return bytes > ~std::size_t(0) - unit ? bytes : (bytes + unit - 1) / unit * unit;
}

#if defined(__linux__)

// Address space of `bytes` that uses no memory until written. Huge pages are asked for, not
// required: a system without them gives ordinary pages.
char* map(std::size_t bytes) noexcept
{
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    ::madvise(p, bytes, MADV_HUGEPAGE);
    return static_cast<char*>(p);
}

// Moves the pages themselves, not their contents, when the region cannot grow where it is.
char* remap(char* p, std::size_t old_bytes, std::size_t new_bytes) noexcept
{
    void* q = ::mremap(p, old_bytes, new_bytes, MREMAP_MAYMOVE);
    return q == MAP_FAILED ? nullptr : static_cast<char*>(q);
}

void unmap(char* p, std::size_t bytes) noexcept
{
    ::munmap(p, bytes);
}

// Whether `bytes` more and the headroom could be had now. (Under an address-space limit or strict
// accounting the mapping counts in full; otherwise it costs nothing.)
bool can_take(std::size_t bytes) noexcept
{
    char* probe = map(bytes + headroom);
    if (!probe)
        return false;
    unmap(probe, bytes + headroom);
    return true;
}

#elif defined(_WIN32)

char* reserve_space(std::size_t bytes) noexcept
{
    return static_cast<char*>(::VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_READWRITE));
}

bool commit(char* p, std::size_t bytes) noexcept
{
    return ::VirtualAlloc(p, bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void unmap(char* p, std::size_t) noexcept
{
    ::VirtualFree(p, 0, MEM_RELEASE);
}

// Whether `bytes` more and the headroom could be committed now.
bool can_take(std::size_t bytes) noexcept
{
    void* probe = ::VirtualAlloc(nullptr, bytes + headroom, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!probe)
        return false;
    ::VirtualFree(probe, 0, MEM_RELEASE);
    return true;
}

#endif

} // namespace

GrowingRegion::GrowingRegion(GrowingRegion&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), usable_(std::exchange(other.usable_, 0)),
      reserved_(std::exchange(other.reserved_, 0)), kind_(std::exchange(other.kind_, Kind::none))
{
}

GrowingRegion& GrowingRegion::operator=(GrowingRegion&& other) noexcept
{
    if (this != &other) {
        clear();
        data_ = std::exchange(other.data_, nullptr);
        usable_ = std::exchange(other.usable_, 0);
        reserved_ = std::exchange(other.reserved_, 0);
        kind_ = std::exchange(other.kind_, Kind::none);
    }
    return *this;
}

void GrowingRegion::clear() noexcept
{
    if (kind_ == Kind::heap)
        std::free(data_);
#if defined(__linux__) || defined(_WIN32)
    else if (kind_ == Kind::mapped)
        unmap(data_, reserved_);
#endif
    data_ = nullptr;
    usable_ = reserved_ = 0;
    kind_ = Kind::none;
}

bool GrowingRegion::reserve(std::size_t bytes) noexcept
{
    if (bytes <= reserved_ || bytes <= heap_limit)
        return true;
    bytes = round_up(bytes, huge_page);
#if defined(__linux__)
    // On Linux reserved space is usable at once: pages are only taken when first written.
    if (!can_take(bytes - reserved_))
        return false;
    char* p = kind_ == Kind::mapped ? remap(data_, reserved_, bytes) : map(bytes);
    if (!p)
        return false;
    if (kind_ == Kind::heap) {
        std::memcpy(p, data_, usable_);
        std::free(data_);
    }
    data_ = p;
    usable_ = reserved_ = bytes;
    kind_ = Kind::mapped;
    return true;
#elif defined(_WIN32)
    char* p = reserve_space(bytes);
    if (!p)
        return false;
    if (usable_ > 0 && !commit(p, usable_)) {
        unmap(p, bytes);
        return false;
    }
    std::memcpy(p, data_, usable_);
    const Kind old_kind = kind_;
    char* old = std::exchange(data_, p);
    if (old_kind == Kind::heap)
        std::free(old);
    else if (old_kind == Kind::mapped)
        unmap(old, reserved_);
    reserved_ = bytes;
    kind_ = Kind::mapped;
    return true;
#else
    return false;
#endif
}

void GrowingRegion::grow_to(std::size_t bytes)
{
    if (bytes <= usable_)
        return;
#if defined(__linux__) || defined(_WIN32)
    if (kind_ == Kind::mapped || bytes > heap_limit)
        return grow_mapped(bytes);
#endif
    grow_heap(bytes);
}

void GrowingRegion::grow_heap(std::size_t bytes)
{
    // realloc may extend in place, and for large blocks some C libraries move pages, not bytes.
    std::size_t size = std::max({bytes, usable_ + usable_ / 2, std::size_t(256)});
#if defined(__linux__) || defined(_WIN32)
    size = std::min(size, std::max(bytes, heap_limit));
#endif
    void* p = std::realloc(data_, size);
    if (!p && size > bytes)
        p = std::realloc(data_, size = bytes);
    if (!p)
        throw std::bad_alloc();
    data_ = static_cast<char*>(p);
    usable_ = reserved_ = size;
    kind_ = Kind::heap;
}

void GrowingRegion::grow_mapped(std::size_t bytes)
{
    // Doubling costs address space only: pages are taken as they are written. When even that is
    // refused, memory is short: the region gives up rather than take the last of it, which the
    // rest of the program needs to go on.
#if defined(__linux__)
    if (!reserve(std::max(bytes, reserved_ * 2)))
        throw std::bad_alloc();
#elif defined(_WIN32)
    if (bytes > reserved_ && !reserve(std::max(bytes, reserved_ * 2)))
        throw std::bad_alloc();
    if (!can_take(bytes - usable_))
        throw std::bad_alloc();
    // Committing ahead costs commit charge, not memory; a quarter more saves calls.
    std::size_t target = round_up(std::min(reserved_, std::max(bytes, usable_ + usable_ / 4)), std::size_t(64) << 10);
    target = std::min(std::max(target, bytes), reserved_);
    if (!commit(data_ + usable_, target - usable_)) {
        if (target == bytes || !commit(data_ + usable_, bytes - usable_))
            throw std::bad_alloc();
        target = bytes;
    }
    usable_ = target;
#else
    grow_heap(bytes);
#endif
}

} // namespace billing
