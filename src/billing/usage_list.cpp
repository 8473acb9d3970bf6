#include "billing/usage_list.h"

#include "billing/json_scalars.h"
#include "billing/json_scan.h"
#include "billing/json_windows.h"

#include <cstdint>
#include <new>
#include <stdexcept>
#include <utility>

using namespace billing::json;

// The wide scans read 16 bytes at a time, the parser more: the padding covers both.
static_assert(UsageList::padding >= simdjson::SIMDJSON_PADDING);

UsageList UsageList::parse(std::string body)
{
    UsageList list;
    list.json_size_ = body.size();
    list.string_ = std::move(body);
    list.string_.append(padding, ' ');
    WindowedWalk walk;
    finish_parse(list, walk, list.string_.data(), nullptr);
    return list;
}

void UsageList::finish_parse(UsageList& list, WindowedWalk& walk, char* text, const std::atomic<bool>* stop)
{
    const WalkResult result = walk.finish(text, list.json_size_, stop);
    if (result.error == stopped)
        throw ParseStopped();
    if (result.error == simdjson::MEMALLOC)
        throw std::bad_alloc();
    if (result.error) {
        std::string description = "The billing service's answer is not valid JSON: " +
            std::string(simdjson::error_message(result.error));
        if (result.error_offset)
            description += " (near byte " + std::to_string(*result.error_offset) + ")";
        if (description.back() != '.')
            description += '.';
        throw std::runtime_error(description);
    }
    list.is_array_ = result.is_array;
    list.elements_ = std::move(walk.elements());
}

bool UsageList::find_members(std::size_t index, std::span<const std::string_view> names,
                             std::span<std::string_view> values) const
{
    for (auto& value : values)
        value = {};
    if (index >= elements_.size())
        throw std::out_of_range("no such element of the usage list");
    const char* p = text() + elements_[index];
    if (*p != '{')
        return false;
    std::size_t missing = names.size();
    // Most members are ruled out by the length of their name alone, before any name is compared.
    std::uint64_t wanted_lengths = 0;
    bool long_names = false;
    for (const std::string_view want : names) {
        if (want.size() < 64)
            wanted_lengths |= std::uint64_t(1) << want.size();
        else
            long_names = true;
    }
    std::string unescaped;
    p = skip_space(p + 1);
    while (*p == '"') {
        const char* key = p + 1;
        bool escaped = false;
        p = skip_string(key, escaped);
        std::string_view name(key, std::size_t(p - 1 - key));
        if (escaped) {
            unescaped.clear();
            walk_string(key, &unescaped);
            name = unescaped;
        }
        p = skip_space(skip_space(p) + 1); // past the colon
        const char* end = skip_value(p);
        if (name.size() < 64 ? (wanted_lengths >> name.size()) & 1 : long_names) {
            for (std::size_t k = 0; k < names.size(); ++k) {
                // Many names share a length; the first letter rules most of them out before memcmp.
                const std::string_view want = names[k];
                if (want.size() == name.size() && !want.empty() && want[0] == name[0] &&
                    values[k].data() == nullptr && want == name) {
                    values[k] = std::string_view(p, std::size_t(end - p));
                    if (--missing == 0)
                        return true;
                    break;
                }
            }
        }
        p = skip_space(end);
        if (*p == ',')
            p = skip_space(p + 1);
    }
    return true;
}
