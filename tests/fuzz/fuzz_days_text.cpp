// Arbitrary text typed into the days input: the checks before a request, then the conversion.
#include "ui/days_text.h"

#include <QString>

#include <cstdint>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString trimmed = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)).trimmed();
    const DaysCheck check = check_days(trimmed);
    if (check != DaysCheck::Numeric)
        return 0;
    try {
        // A text that passed the checks and converts is never zero or negative.
        if (convert_days(trimmed) <= 0)
            __builtin_trap();
    } catch (const std::runtime_error&) {
    }
    return 0;
}
