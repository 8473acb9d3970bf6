// Arbitrary bytes as the billing service's answer: parsed, every record read, then scanned over
// several windows, as a total and by day.
#include "billing/json_scalars.h"
#include "billing/usage_list.h"
#include "compute/compute.h"

#include <simdjson.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

// simdjson's full DOM parser is the oracle for what is JSON, except where it refuses on purpose
// what the usage list accepts: numbers beyond 64 bits, and nesting at its depth limit.
bool dom_disagreement_allowed(simdjson::error_code dom_error)
{
    return dom_error == simdjson::NUMBER_ERROR || dom_error == simdjson::DEPTH_ERROR;
}

void check(bool holds)
{
    if (!holds)
        __builtin_trap();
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
// of its name, escapes in names resolved) and a verdict that fits its type and text.
void check_record(const UsageRecord& record, simdjson::dom::element element)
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
    } else if (dom_bytes.is_uint64() && bytes.raw.front() != '-') {
        check(bytes.ok() && bytes.value == dom_bytes.get_uint64().value_unsafe());
    } else {
        // A sign (even on a zero), a fraction or exponent, or no number at all. (A whole number
        // beyond 64 bits fails the DOM's parse: no element to compare with.)
        check(bytes.fault == ByteCountFault::not_whole);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::optional<UsageList> list;
    try {
        list.emplace(UsageList::parse(std::string(reinterpret_cast<const char*>(data), size)));
    } catch (const std::runtime_error&) {
    }
    static simdjson::dom::parser dom;
    simdjson::dom::element root;
    const simdjson::error_code dom_error =
        dom.parse(simdjson::padded_string(reinterpret_cast<const char*>(data), size)).get(root);
    if (list.has_value() != (dom_error == simdjson::SUCCESS) && !dom_disagreement_allowed(dom_error))
        __builtin_trap();
    if (!list)
        return 0;

    // Every element, not only those a window reaches, goes through the member lookup and the
    // typed reader; where the DOM holds the same document, it judges them.
    const bool dom_agrees = dom_error == simdjson::SUCCESS;
    check(!dom_agrees || list->is_array() == root.is_array());
    check(!dom_agrees || !root.is_array() || list->size() == root.get_array().value_unsafe().size());
    static constexpr std::string_view names[] = {"StartTime", "DownloadBytes", "BucketName"};
    std::string_view values[3];
    std::size_t i = 0;
    const auto read = [&](std::optional<simdjson::dom::element> element) {
        const bool is_object = list->find_members(i, names, values);
        const UsageRecord record = list->record(i);
        check(record.is_object == is_object);
        const auto same = [](std::string_view a, std::string_view b) { return a.data() == b.data() && a.size() == b.size(); };
        check(same(record.start_time.raw, values[0]) && same(record.download_bytes.raw, values[1]));
        if (element)
            check_record(record, *element);
        ++i;
    };
    if (dom_agrees && root.is_array()) {
        const simdjson::dom::array elements = root.get_array().value_unsafe();
        for (const simdjson::dom::element element : elements)
            read(element);
    } else {
        while (i < list->size())
            read(std::nullopt);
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
