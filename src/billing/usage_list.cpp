/*
 * Runs the windowed walk to its end and turns the verdict into a list or an exception. Both a
 * whole body and a walk already advanced over arriving bytes end in finish_parse(), which takes
 * the records after the error checks have passed.
 */
#include "billing/usage_list.h"

#include "billing/json_windows.h"

#include <new>
#include <stdexcept>
#include <utility>

using namespace billing::json;

static_assert(UsageList::padding >= simdjson::SIMDJSON_PADDING);

UsageList UsageList::parse(std::string body)
{
    const std::size_t size = body.size();
    // The size is taken before this, so the padding is not checked as text; the pointer is taken
    // after, as appending may reallocate.
    body.append(padding, ' ');
    WindowedWalk walk;
    return finish_parse(walk, HeldText{body.data(), 0, size}, nullptr);
}

UsageList UsageList::finish_parse(WindowedWalk& walk, const HeldText& text, const std::atomic<bool>* stop)
{
    const WalkResult result = walk.finish(text, stop);
    if (result.error == stopped)
        throw ParseStopped();
    if (result.error == simdjson::MEMALLOC)
        throw std::bad_alloc();
    if (result.error == simdjson::CAPACITY)
        throw std::runtime_error("The billing service's answer holds a single value of more than 4 GiB, more than "
                                 "Egress Meter can check.");
    if (result.error) {
        std::string description =
            "The billing service's answer is not valid JSON: " + std::string(simdjson::error_message(result.error));
        if (result.error_offset)
            description += " (near byte " + std::to_string(*result.error_offset) + ")";
        // Some parser messages bring their own full stop; one ending in "(near byte 17)" does not.
        if (description.back() != '.')
            description += '.';
        throw std::runtime_error(description);
    }
    UsageList list;
    static_cast<UsageRecords&>(list) = walk.records().take_records();
    list.set_is_array(result.is_array);
    return list;
}
