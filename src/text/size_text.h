#pragma once

// Size text, the one way the program states a size: a number, one blank and a unit from "Bs" to
// "EBs", each unit 1024 times the one before whatever its prefix suggests. Shared by the
// computation, the billing client's messages and the screens.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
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
SizeInUnit in_size_unit(std::uint64_t bytes);

// "0 Bs", "1023 Bs", "1.0 KBs", "1.5 KBs", "1.25 KBs", "1024.0 KBs" (the unit is chosen before the
// value is rounded to two decimals, ties to even; a last decimal zero of two is dropped). Throws
// std::runtime_error when `units` has no entry for the unit.
std::string format_size(std::uint64_t bytes, const SizeTable& units = size_units);
