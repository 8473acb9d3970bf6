#pragma once

// The one way the program states a size: binary units, each 1024 times the one before whatever its
// prefix suggests, written "Bs", "KBs" … "EBs".

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Unit index -> unit text.
using SizeTable = std::array<std::string_view, 7>;

inline constexpr SizeTable size_units{"Bs", "KBs", "MBs", "GBs", "TBs", "PBs", "EBs"};

// A byte count in the largest unit that holds at least one whole of it (bytes below 1 KBs).
struct SizeInUnit {
    std::size_t unit = 0; // index into the unit table
    double value = 0;     // the count in that unit
};

// 2^64 - 1 bytes is 16 EBs: every count has a unit in the table.
inline SizeInUnit in_size_unit(std::uint64_t bytes)
{
    SizeInUnit out{0, double(bytes)};
    while (out.value >= 1024) {
        out.value /= 1024;
        ++out.unit;
    }
    return out;
}
