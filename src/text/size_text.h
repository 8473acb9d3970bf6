#pragma once

// Size text, the one way the program states a size: a number, one blank and a unit from "Bs" to
// "EBs", each unit 1024 times the one before whatever its prefix suggests. Shared by the
// computation, the sentences of failures and the screens.

#include <QString>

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
// value is rounded to two decimals, ties to even; a last decimal zero of two is dropped).
std::string format_size(std::uint64_t bytes, const SizeTable& units = size_units);
// The same, as the texts a user reads take it.
QString size_text(std::uint64_t bytes);
// The text of a unit index: 3 -> "GBs".
QString unit_text(std::size_t unit);
