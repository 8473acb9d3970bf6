// Arbitrary bytes as the billing service's answer: parsed, then scanned over several windows.
#include "billing/usage_list.h"
#include "compute/compute.h"

#include <simdjson.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

// simdjson's full DOM parser is the oracle for what is JSON, except where it refuses on purpose
// what the usage list accepts: numbers beyond 64 bits, and nesting at its depth limit.
bool dom_disagreement_allowed(simdjson::error_code dom_error)
{
    return dom_error == simdjson::NUMBER_ERROR || dom_error == simdjson::DEPTH_ERROR;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::optional<UsageList> list;
    try {
        list.emplace(UsageList::parse(std::string(reinterpret_cast<const char*>(data), size)));
    } catch (const std::runtime_error&) {
    }
    static simdjson::dom::parser dom;
    const simdjson::error_code dom_error = dom.parse(simdjson::padded_string(reinterpret_cast<const char*>(data), size)).error();
    if (list.has_value() != (dom_error == simdjson::SUCCESS) && !dom_disagreement_allowed(dom_error))
        __builtin_trap();
    if (!list)
        return 0;

    // Every element, not only those a window reaches, goes through the record scanner.
    static constexpr std::string_view names[] = {"StartTime", "DownloadBytes", "BucketName"};
    std::string_view values[3];
    for (std::size_t i = 0; i < list->size(); ++i) {
        if (list->find_members(i, names, values) && values[0].data() && values[0].front() == '"')
            (void)UsageList::string_value(values[0]);
    }

    using namespace std::chrono;
    static const Compute compute;
    static const system_clock::time_point now = sys_days{2024y / March / 15} + 10h;
    for (const std::int64_t days : {std::int64_t(0), std::int64_t(1), std::int64_t(31), std::int64_t(400),
                                    std::numeric_limits<std::int64_t>::max()}) {
        try {
            (void)compute.get_egress(*list, days, now);
        } catch (const std::runtime_error&) {
        }
    }
    return 0;
}
