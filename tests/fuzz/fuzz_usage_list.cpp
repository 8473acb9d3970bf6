// Arbitrary bytes as the billing service's answer: parsed, every record read, then scanned over
// several windows, as a total and by day. The parse is also made as the client makes it, the bytes
// arriving in pieces and checked in windows of a few dozen bytes, and must agree with one walk over
// the whole text.
#include "billing/json_scalars.h"
#include "billing/json_scan.h"
#include "billing/json_walk.h"
#include "billing/json_windows.h"
#include "billing/usage_list.h"
#include "compute/compute.h"

#include <simdjson.h>

#include <chrono>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <stdexcept>
#include <set>
#include <string>
#include <vector>

namespace {

void check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

namespace json = billing::json;

// simdjson's full DOM parser is the oracle for what is JSON, except for two things it refuses on
// purpose that the usage list accepts: numbers beyond 64 bits (or a double's range), and nesting
// deeper than its limit. Both are exempt per value, not for the whole text: each such number is
// written as 0 (padded with blanks, so every offset stays) before the DOM reads the text, and the
// DOM is given room for deeper nesting than the usage list accepts, so the depth is judged exactly.
constexpr std::size_t dom_max_depth = 4 * json::max_nesting;

simdjson::dom::parser& dom_parser()
{
    static simdjson::dom::parser dom = [] {
        simdjson::dom::parser p;
        if (p.allocate(1 << 16, dom_max_depth))
            __builtin_trap();
        return p;
    }();
    return dom;
}

bool is_token_byte(char c)
{
    switch (c) {
    case ' ': case '\t': case '\n': case '\r':
    case '[': case ']': case '{': case '}': case ',': case ':': case '"':
        return false;
    default:
        return true;
    }
}

// Numbers outside strings that the DOM refuses on their own although they are JSON numbers:
// rewritten to 0 in `text`, their offsets noted. Strings are followed as simdjson's first stage
// does (a backslash escapes the next byte, inside a string or not).
std::set<std::size_t> rewrite_numbers_out_of_range(std::string& text)
{
    std::set<std::size_t> rewritten;
    bool in_string = false, escaped = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (escaped || c == '\\') {
            escaped = !escaped;
            ++i;
            continue;
        }
        if (c == '"')
            in_string = !in_string;
        if (c == '"' || in_string || !is_token_byte(c)) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && is_token_byte(text[end]) && text[end] != '\\')
            ++end;
        const std::string_view token(text.data() + i, end - i);
        simdjson::dom::element alone;
        if (json::is_number(token) &&
            dom_parser().parse(simdjson::padded_string(token)).get(alone) == simdjson::NUMBER_ERROR) {
            text[i] = '0';
            for (std::size_t k = i + 1; k < end; ++k)
                text[k] = ' ';
            rewritten.insert(i);
        }
        i = end;
    }
    return rewritten;
}

std::size_t nesting(simdjson::dom::element e)
{
    std::size_t deepest = 0;
    if (e.is_array()) {
        const simdjson::dom::array array = e.get_array().value_unsafe();
        for (const simdjson::dom::element child : array)
            deepest = std::max(deepest, nesting(child));
        return deepest + 1;
    }
    if (e.is_object()) {
        const simdjson::dom::object object = e.get_object().value_unsafe();
        for (const auto field : object)
            deepest = std::max(deepest, nesting(field.value));
        return deepest + 1;
    }
    return 0;
}

// A small deterministic source of piece and window sizes, from the input itself.
struct Mix {
    std::uint64_t state;
    std::size_t next(std::size_t bound)
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return bound ? std::size_t(state >> 33) % bound : 0;
    }
};

// The walk as the client makes it against one walk over the whole text: the same verdict, the
// same fault, the same elements.
void check_windows_agree(const std::uint8_t* data, std::size_t size)
{
    std::uint64_t hash = 1469598103934665603ull;
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 1099511628211ull;
    Mix mix{hash};

    // Written one piece at a time, with junk past what has arrived, as a receive buffer holds.
    std::string text(size + UsageList::padding, '\x7f');
    json::WindowedWalk windows(1 + mix.next(80));
    for (std::size_t at = 0; at < size;) {
        const std::size_t piece = std::min(size - at, 1 + mix.next(200));
        std::memcpy(text.data() + at, data + at, piece);
        at += piece;
        windows.advance(text.data(), at);
    }
    const json::WalkResult piecewise = windows.finish(text.data(), size);
    check(std::memcmp(text.data(), data, size) == 0); // the text is as received
    // Its two passes over the text read every byte alike; where they do not, the check would
    // scan the same bytes again and again.
    check(windows.deep_cuts());

    static simdjson::ondemand::parser parser;
    std::string whole_text(reinterpret_cast<const char*>(data), size);
    whole_text.append(UsageList::padding, ' ');
    billing::ElementIndex elements;
    const json::WalkResult whole = json::walk(parser, whole_text.data(), size, whole_text.size(), 0, &elements);
    check(piecewise.error == whole.error);
    check(piecewise.error || piecewise.is_array == whole.is_array);
    if (!piecewise.error && piecewise.is_array) {
        check(windows.elements().size() == elements.size());
        for (std::size_t i = 0; i < elements.size(); ++i)
            check(windows.elements()[i] == elements[i]);
    }
}

bool has_the_form(std::string_view t)
{
    if (t.size() != 20)
        return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char want = "dddd-dd-ddTdd:dd:ddZ"[i];
        if (want == 'd' ? (t[i] < '0' || t[i] > '9') : t[i] != want)
            return false;
    }
    return true;
}

// The C library's reading of a time of the form: seconds since the epoch when the fields name a
// real date and time (the time written back from them is the same text), nothing otherwise.
std::optional<std::int64_t> c_library_time(const std::string& text)
{
    std::tm fields{};
    const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &fields);
    if (!end || *end)
        return std::nullopt;
    const std::time_t seconds = timegm(&fields);
    std::tm back{};
    if (!gmtime_r(&seconds, &back))
        return std::nullopt;
    char written[64];
    std::snprintf(written, sizeof written, "%04d-%02d-%02dT%02d:%02d:%02dZ", back.tm_year + 1900, back.tm_mon + 1,
                  back.tm_mday, back.tm_hour, back.tm_min, back.tm_sec);
    if (text != written)
        return std::nullopt;
    return seconds;
}

// The typed reader against the DOM's view of the same element: the same member found (the first
// of its name, escapes in names resolved) and a verdict that fits its type and text. `rewritten`
// holds the offsets (from `base`) of numbers the DOM saw as 0.
void check_record(const UsageRecord& record, simdjson::dom::element element, const char* base,
                  const std::set<std::size_t>& rewritten)
{
    check(record.is_object == element.is_object());
    if (!element.is_object())
        return;
    const simdjson::dom::object object = element.get_object().value_unsafe();

    const StartTimeRead& start = record.start_time;
    simdjson::dom::element dom_start;
    if (object.at_key("StartTime").get(dom_start)) {
        check(start.fault == StartTimeFault::missing);
    } else if (!dom_start.is_string()) {
        check(start.fault == StartTimeFault::not_the_form);
    } else {
        const std::string text(dom_start.get_string().value_unsafe());
        check(billing::json::string_value(start.raw) == text);
        if (!has_the_form(text)) {
            check(start.fault == StartTimeFault::not_the_form);
        } else if (const auto seconds = c_library_time(text)) {
            check(start.ok() && start.value.time_since_epoch().count() == *seconds);
        } else {
            check(start.fault == StartTimeFault::not_a_date);
        }
    }

    const ByteCountRead& bytes = record.download_bytes;
    simdjson::dom::element dom_bytes;
    if (object.at_key("DownloadBytes").get(dom_bytes)) {
        check(bytes.fault == ByteCountFault::missing);
    } else if (rewritten.count(std::size_t(bytes.raw.data() - base))) {
        // A number the DOM cannot hold: a whole number is too large, anything else not whole.
        const bool digits = bytes.raw.find_first_not_of("0123456789") == std::string_view::npos;
        check(bytes.fault == (digits ? ByteCountFault::too_large : ByteCountFault::not_whole));
    } else if (dom_bytes.is_uint64() && bytes.raw.front() != '-') {
        check(bytes.ok() && bytes.value == dom_bytes.get_uint64().value_unsafe());
    } else {
        // A sign (even on a zero), a fraction or exponent, or no number at all.
        check(bytes.fault == ByteCountFault::not_whole);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    check_windows_agree(data, size);

    std::optional<UsageList> list;
    try {
        list.emplace(UsageList::parse(std::string(reinterpret_cast<const char*>(data), size)));
    } catch (const std::runtime_error&) {
    }
    std::string dom_text(reinterpret_cast<const char*>(data), size);
    const std::set<std::size_t> rewritten = rewrite_numbers_out_of_range(dom_text);
    simdjson::dom::element root;
    const simdjson::error_code dom_error = dom_parser().parse(simdjson::padded_string(dom_text)).get(root);
    const bool too_deep = dom_error == simdjson::DEPTH_ERROR || (!dom_error && nesting(root) > json::max_nesting);
    check(list.has_value() == (dom_error == simdjson::SUCCESS && !too_deep));
    if (!list)
        return 0;

    // Every element goes through the member lookup and the typed reader, and the DOM judges them.
    check(list->is_array() == root.is_array());
    check(!root.is_array() || list->size() == root.get_array().value_unsafe().size());
    static constexpr std::string_view names[] = {"StartTime", "DownloadBytes", "BucketName"};
    std::string_view values[3];
    std::size_t i = 0;
    const char* base = list->json().data();
    if (root.is_array()) {
        const simdjson::dom::array elements = root.get_array().value_unsafe();
        for (const simdjson::dom::element element : elements) {
            const bool is_object = list->find_members(i, names, values);
            const UsageRecord record = list->record(i);
            check(record.is_object == is_object);
            const auto same = [](std::string_view a, std::string_view b) {
                return a.data() == b.data() && a.size() == b.size();
            };
            check(same(record.start_time.raw, values[0]) && same(record.download_bytes.raw, values[1]));
            check_record(record, element, base, rewritten);
            ++i;
        }
    }

    using namespace std::chrono;
    static const Compute compute;
    static const system_clock::time_point now = sys_days{2024y / March / 15} + 10h;
    for (const std::int64_t days : {std::int64_t(0), std::int64_t(1), std::int64_t(31), std::int64_t(400),
                                    std::numeric_limits<std::int64_t>::max()}) {
        // The window by day fails exactly when the total does, with the same description, and
        // otherwise adds up to it: days in order, each once.
        std::optional<std::string> size, size_fault, by_day_fault;
        std::optional<DailyEgress> series;
        try {
            size = compute.get_egress(*list, days, now).first;
        } catch (const std::runtime_error& e) {
            size_fault = e.what();
        }
        try {
            series = compute.get_daily_egress(*list, days, now);
        } catch (const std::runtime_error& e) {
            by_day_fault = e.what();
        }
        check(size_fault == by_day_fault);
        if (series) {
            std::uint64_t sum = 0;
            for (std::size_t d = 0; d < series->days.size(); ++d) {
                check(d == 0 || series->days[d - 1].day < series->days[d].day);
                sum += series->days[d].bytes;
            }
            check(sum == series->total);
            check(Compute::calculate_size(series->total, compute.size_table) == *size);
        }
    }
    return 0;
}
