#pragma once

#include <QString>

#include <cstdint>

// A whole number as every text of the program writes it, its digits in groups of three whatever
// the system's locale: "41,936,482,312,704".
QString grouped_digits(std::uint64_t value);
