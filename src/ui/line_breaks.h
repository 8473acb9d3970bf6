#pragma once

#include <QChar>

// A zero-width space: an invisible place where a line may break. Copied text goes without it.
inline constexpr QChar break_opportunity(0x200B);
