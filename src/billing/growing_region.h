#pragma once

// Memory for one large buffer that grows as it fills without copying what it already holds, and
// whose pages cost little to touch the first time. An answer of hundreds of megabytes arrives a
// few kilobytes at a time: a buffer that doubled by copying would touch its bytes again and again,
// and a buffer zero-filled before each read would write them twice. Fresh memory is expensive on
// first touch, so large regions ask for huge pages where the system offers them (and quietly do
// without where it does not).

#include <cstddef>

namespace billing {

class GrowingRegion {
public:
    GrowingRegion() noexcept = default;
    GrowingRegion(GrowingRegion&& other) noexcept;
    GrowingRegion& operator=(GrowingRegion&& other) noexcept;
    GrowingRegion(const GrowingRegion&) = delete;
    GrowingRegion& operator=(const GrowingRegion&) = delete;
    ~GrowingRegion() { clear(); }

    // Sets aside room for `bytes` in one piece, so that growing up to there never moves the data.
    // Uses no memory until the bytes are written. Returns false when the system refuses (an
    // address-space limit, say); growing then still works, in steps that may move the data.
    bool reserve(std::size_t bytes) noexcept;

    // Makes the first `bytes` usable, keeping what the region holds. Bytes never written read as
    // unspecified. Throws std::bad_alloc when the memory cannot be had.
    void grow_to(std::size_t bytes);

    char* data() noexcept { return data_; }
    const char* data() const noexcept { return data_; }
    // Bytes usable now (at least what grow_to asked for).
    std::size_t usable() const noexcept { return usable_; }
    // Address space the region takes, reserved or usable.
    std::size_t reserved() const noexcept { return reserved_; }

    // Gives the memory back to the system.
    void clear() noexcept;

private:
    enum class Kind : unsigned char { none, heap, mapped };

    void grow_heap(std::size_t bytes);
    void grow_mapped(std::size_t bytes);

    char* data_ = nullptr;
    std::size_t usable_ = 0;
    std::size_t reserved_ = 0;
    Kind kind_ = Kind::none;
};

} // namespace billing
