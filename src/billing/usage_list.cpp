#include "billing/usage_list.h"

#include "billing/json_scalars.h"
#include "billing/json_scan.h"
#include "billing/json_walk.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>

using namespace billing::json;

// The wide scans read 16 bytes at a time, the parser more: the padding covers both.
static_assert(UsageList::padding >= simdjson::SIMDJSON_PADDING);

namespace {

[[noreturn]] void fail(simdjson::error_code code, std::optional<std::size_t> offset)
{
    std::string text = "The billing service's answer is not valid JSON: " + std::string(simdjson::error_message(code));
    if (offset)
        text += " (near byte " + std::to_string(*offset) + ")";
    if (text.back() != '.')
        text += '.';
    throw std::runtime_error(text);
}

} // namespace

UsageList UsageList::parse(std::string body)
{
    UsageList list;
    list.json_size_ = body.size();
    list.body_ = std::move(body);
    list.body_.append(padding, ' ');
    const WalkResult result = walk(list.body_.data(), list.json_size_, list.body_.size(), list.element_offsets_);
    if (result.error)
        fail(result.error, result.error_offset);
    list.is_array_ = result.is_array;
    list.element_offsets_.shrink_to_fit();
    return list;
}

bool UsageList::find_members(std::size_t index, std::span<const std::string_view> names,
                             std::span<std::string_view> values) const
{
    for (auto& value : values)
        value = {};
    const char* p = body_.data() + element_offsets_.at(index);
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
