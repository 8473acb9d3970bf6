#pragma once

// Where each element of the answer's top-level array begins, in about two bytes an element. An
// answer may be millions of tiny elements ("[0,0,0,…" is two bytes an element): eight-byte
// offsets would take four times the answer itself, and even four bytes would take twice.

#include "billing/growing_region.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace billing {

// An array of plain values in a GrowingRegion: it grows without copying its elements.
template <typename T>
class RegionArray {
public:
    RegionArray() = default;
    RegionArray(RegionArray&& other) noexcept
        : region_(std::move(other.region_)), size_(std::exchange(other.size_, 0))
    {
    }
    RegionArray& operator=(RegionArray&& other) noexcept
    {
        region_ = std::move(other.region_);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    void push_back(const T& value)
    {
        if ((size_ + 1) * sizeof(T) > region_.usable())
            region_.grow_to((size_ + 1) * sizeof(T));
        std::memcpy(region_.data() + size_ * sizeof(T), &value, sizeof(T));
        ++size_;
    }

    T operator[](std::size_t i) const noexcept
    {
        T value;
        std::memcpy(&value, region_.data() + i * sizeof(T), sizeof(T));
        return value;
    }

    void set(std::size_t i, const T& value) noexcept { std::memcpy(region_.data() + i * sizeof(T), &value, sizeof(T)); }

    // Bytes its values take (the region may have set aside more address space).
    std::size_t bytes_used() const noexcept { return size_ * sizeof(T); }

private:
    GrowingRegion region_;
    std::size_t size_ = 0;
};

// Offsets are kept per block of 32 elements: the block's first offset in full, and each element's
// distance from it in 16 bits. A block whose elements spread over more than 64 KiB (records of
// more than 2 KiB on average) keeps its offsets in full instead.
class ElementIndex {
public:
    std::size_t size() const noexcept { return deltas_.size(); }
    bool empty() const noexcept { return deltas_.empty(); }

    // Offsets are added in increasing order.
    void push_back(std::uint32_t offset)
    {
        const std::size_t i = deltas_.size();
        if (i % block == 0)
            blocks_.push_back({offset, narrow});
        Block b = blocks_[blocks_.size() - 1];
        if (b.wide == narrow) {
            if (offset - b.base <= 0xFFFF) {
                deltas_.push_back(std::uint16_t(offset - b.base));
                return;
            }
            // The block's offsets so far move to the full-width list.
            b.wide = std::uint32_t(wide_.size());
            for (std::size_t j = i - i % block; j < i; ++j)
                wide_.push_back(b.base + deltas_[j]);
            blocks_.set(blocks_.size() - 1, b);
        }
        wide_.push_back(offset);
        deltas_.push_back(0);
    }

    std::uint32_t operator[](std::size_t i) const noexcept
    {
        const Block b = blocks_[i / block];
        return b.wide == narrow ? b.base + deltas_[i] : wide_[b.wide + i % block];
    }

    std::size_t bytes_used() const noexcept
    {
        return blocks_.bytes_used() + deltas_.bytes_used() + wide_.bytes_used();
    }

private:
    static constexpr std::size_t block = 32;
    static constexpr std::uint32_t narrow = ~std::uint32_t(0);
    struct Block {
        std::uint32_t base; // offset of the block's first element
        std::uint32_t wide; // where the block's offsets start in wide_, or `narrow`
    };

    RegionArray<Block> blocks_;
    RegionArray<std::uint16_t> deltas_;
    RegionArray<std::uint32_t> wide_;
};

} // namespace billing
