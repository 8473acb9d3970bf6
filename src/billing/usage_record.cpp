/*
 * Judges a start time by its resolved text, keeping the raw text for quoting.
 */
#include "billing/usage_record.h"

#include "billing/json_scalars.h"

namespace billing {

StartTimeRead read_escaped_start_time(std::string_view raw)
{
    return read_time_text(json::string_value(raw), raw);
}

} // namespace billing
