// Arbitrary bytes as the billing service's answer, read as the billing client reads it: in pieces
// split at random points, each parsed as it comes. It must agree with one read of the whole text;
// simdjson's DOM, a parser of another make, judges what is JSON, the records kept and the element
// that ends them. The list is then scanned over several windows, as a total, by day and both at
// once.
#include "answer/answer_reader.h"
#include "answer/usage_list.h"
#include "compute/compute.h"

#include <boost/version.hpp>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

using billing::AnswerReader;
using billing::UsageList;

namespace {

void check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

// The nesting the usage list accepts.
constexpr std::size_t max_nesting = 1024;

// simdjson's full DOM parser is the oracle for what is JSON, except for two things it refuses on
// purpose that the usage list accepts: numbers beyond 64 bits (or a double's range), and nesting
// deeper than its limit. Both are exempt per value, not for the whole text: each such number is
// written as 0 (padded with blanks, so every offset stays) before the DOM reads the text, and the
// DOM is given room for deeper nesting than the usage list accepts, so the depth is judged exactly.
// One thing the usage list refuses that is JSON, with Boost 1.81 and 1.82: a number whose exponent
// passes 32 bits (later versions read it as infinity, or as zero).
constexpr std::size_t dom_max_depth = 4 * max_nesting;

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

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? and nothing else; `exponent` is set to the value
// of its exponent's digits (held at 2^40 past that).
bool is_number(std::string_view t, std::uint64_t& exponent)
{
    std::size_t i = 0;
    const std::size_t n = t.size();
    const auto skip_digits = [&] {
        const std::size_t first = i;
        while (i < n && is_digit(t[i]))
            ++i;
        return i - first;
    };
    exponent = 0;
    if (i < n && t[i] == '-')
        ++i;
    if (i == n)
        return false;
    if (t[i] == '0')
        ++i;
    else if (skip_digits() == 0)
        return false;
    if (i < n && t[i] == '.') {
        ++i;
        if (skip_digits() == 0)
            return false;
    }
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-'))
            ++i;
        const std::size_t first = i;
        if (skip_digits() == 0)
            return false;
        for (std::size_t k = first; k < i; ++k)
            exponent = std::min<std::uint64_t>(exponent * 10 + std::uint64_t(t[k] - '0'), std::uint64_t(1) << 40);
    }
    return i == n;
}

bool is_token_byte(char c)
{
    switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '[':
    case ']':
    case '{':
    case '}':
    case ',':
    case ':':
    case '"':
        return false;
    default:
        return true;
    }
}

// The number tokens outside strings, in the order of the text (which is the DOM's document order).
// Those the DOM refuses on their own although they are JSON numbers are rewritten to 0 in `text`
// (padded with blanks, so every offset stays) and marked. Strings are followed as simdjson's first
// stage does (a backslash escapes the next byte, inside a string or not).
struct NumberToken {
    std::string text;
    bool rewritten = false;
};

// Where the usage list's parser stands on the text's exponents: it refuses one past INT_MAX, less
// what the number's other digits shift it by (at most the text's size); in between, it may.
enum class Exponents { fine, near_the_bound, refused };
constexpr bool exponents_bounded = BOOST_VERSION < 108300;

std::vector<NumberToken> rewrite_numbers_out_of_range(std::string& text, Exponents& exponents)
{
    constexpr std::uint64_t int_max = 2147483647;
    exponents = Exponents::fine;
    std::vector<NumberToken> numbers;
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
        std::uint64_t exponent = 0;
        if (is_number(token, exponent)) {
            if (exponents_bounded && exponent > int_max)
                exponents = Exponents::refused;
            else if (exponents_bounded && exponent + text.size() > int_max && exponents == Exponents::fine)
                exponents = Exponents::near_the_bound;
            NumberToken number{std::string(token), false};
            simdjson::dom::element alone;
            // The token is a number by JSON's grammar, so any refusal is of its range (simdjson 3.0
            // calls an integer beyond 64 bits malformed; later versions have a code of its own).
            if (dom_parser().parse(simdjson::padded_string(token)).get(alone) != simdjson::SUCCESS) {
                text[i] = '0';
                for (std::size_t k = i + 1; k < end; ++k)
                    text[k] = ' ';
                number.rewritten = true;
            }
            numbers.push_back(std::move(number));
        }
        i = end;
    }
    return numbers;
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

// Numbers in `e`, in document order.
std::size_t count_numbers(simdjson::dom::element e)
{
    if (e.is_number())
        return 1;
    std::size_t n = 0;
    if (e.is_array()) {
        const simdjson::dom::array array = e.get_array().value_unsafe();
        for (const simdjson::dom::element child : array)
            n += count_numbers(child);
    }
    if (e.is_object()) {
        const simdjson::dom::object object = e.get_object().value_unsafe();
        for (const auto field : object)
            n += count_numbers(field.value);
    }
    return n;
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

std::string value_text(std::chrono::sys_seconds t)
{
    return std::to_string(t.time_since_epoch().count());
}
std::string value_text(std::uint64_t n)
{
    return std::to_string(n);
}

// A record's members, each as "value" or "fault value quote".
std::string members_text(const UsageRecord& read, const StopElement* stop = nullptr)
{
    std::string text;
    for_each_member([&](const auto& member, auto i) {
        text += stop ? " " + std::to_string(int(stop->faults[i])) + " " : "/";
        text += value_text(read.*member.value);
        if (stop)
            text += " " + stop->quotes[i];
    });
    return text;
}

// What a read made: the fault's description, or the list's shape, its records and what it keeps
// of the element that ends them.
std::string outcome(const UsageList& list)
{
    std::string seen = list.is_array() ? "array:" : "not an array:";
    for (std::size_t i = 0; i < list.record_count(); ++i)
        seen += " " + members_text(list[i]);
    if (const auto& stop = list.stop())
        seen += " then " + std::to_string(stop->is_object) + members_text(stop->read, &*stop);
    return seen;
}

// The answer read as the client reads it, against one read of the whole text: the same records
// and element after them, or a fault both ways (told as soon as it is seen, in the words of where
// the parser noticed it, which the pieces may move a little).
void check_pieces_agree(const std::uint8_t* data, std::size_t size, const std::optional<UsageList>& whole)
{
    std::uint64_t hash = 1469598103934665603ull;
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 1099511628211ull;
    Mix mix{hash};

    std::string piecewise_fault;
    std::optional<UsageList> piecewise;
    AnswerReader reader;
    try {
        for (std::size_t at = 0; at < size;) {
            const std::size_t piece = std::min(size - at, 1 + mix.next(200));
            std::memcpy(reader.room(piece), data + at, piece);
            reader.received(piece);
            at += piece;
        }
        piecewise.emplace(reader.finish());
    } catch (const std::runtime_error& e) {
        piecewise_fault = e.what();
    }
    check(piecewise.has_value() == whole.has_value());
    if (whole)
        check(outcome(*piecewise) == outcome(*whole));
    else
        check(piecewise_fault.starts_with("The billing service's answer is not valid JSON: "));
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

// How the reader must judge a member's value in the DOM, by the member's reading: its fault, its
// value where it has none, and the text its quote is judged by (a string's, or a number's token).
MemberFault judge(const TimeReading&, simdjson::dom::element value, const NumberToken*, std::chrono::sys_seconds& read,
                  std::optional<std::string>& text)
{
    if (!value.is_string())
        return MemberFault::not_the_form;
    text = std::string(value.get_string().value_unsafe());
    if (!has_the_form(*text))
        return MemberFault::not_the_form;
    const std::optional<std::int64_t> seconds = c_library_time(*text);
    if (!seconds)
        return MemberFault::not_a_date;
    read = std::chrono::sys_seconds(std::chrono::seconds(*seconds));
    return MemberFault::none;
}

MemberFault judge(const ByteCountReading&, simdjson::dom::element value, const NumberToken* token, std::uint64_t& read,
                  std::optional<std::string>& text)
{
    if (!value.is_number())
        return MemberFault::not_whole;
    text = token->text;
    const bool digits = token->text.find_first_not_of("0123456789") == std::string::npos;
    if (digits && token->rewritten)
        return MemberFault::too_large;
    if (!digits)
        return MemberFault::not_whole;
    check(value.is_uint64());
    read = value.get_uint64().value_unsafe();
    return MemberFault::none;
}

// What the DOM makes of one element as a usage record: each member of the list (the first of each
// name) judged as the reader must judge it. `numbers` are the text's number tokens, and
// `first_number` the index of the element's first among them.
struct Expected {
    bool is_object = false;
    UsageRecord read{};
    std::array<MemberFault, record_member_count> faults{};
    std::array<std::optional<std::string>, record_member_count> texts;

    bool well_formed() const
    {
        return std::all_of(faults.begin(), faults.end(), [](MemberFault f) { return f == MemberFault::none; });
    }
};

Expected expected_record(simdjson::dom::element element, const std::vector<NumberToken>& numbers,
                         std::size_t first_number)
{
    // What it has not, it has as its absence says: all of it, when it is no object.
    Expected e{.is_object = element.is_object(), .read = values_when_absent(), .faults = faults_when_absent()};
    if (!e.is_object)
        return e;
    const simdjson::dom::object object = element.get_object().value_unsafe();
    for_each_member([&](const auto& member, auto i) {
        simdjson::dom::element value;
        if (object.at_key(member.name).get(value))
            return;
        // The value's number token, when it is a number: the numbers before it in the element.
        const NumberToken* token = nullptr;
        if (value.is_number()) {
            std::size_t k = first_number;
            for (const auto field : object) {
                if (field.key == member.name)
                    break;
                k += count_numbers(field.value);
            }
            token = &numbers.at(k);
        }
        e.faults[i] = judge(typename std::remove_cvref_t<decltype(member)>::Read{}, value, token, e.read.*member.value,
                            e.texts[i]);
    });
    return e;
}

// The list's records and the element after them, against the DOM's elements.
void check_records(const UsageList& list, simdjson::dom::element root, const std::vector<NumberToken>& numbers)
{
    check(list.is_array() == root.is_array());
    if (!root.is_array()) {
        check(list.record_count() == 0 && !list.stop());
        return;
    }
    std::size_t i = 0, first_number = 0;
    const simdjson::dom::array elements = root.get_array().value_unsafe();
    for (const simdjson::dom::element element : elements) {
        const Expected e = expected_record(element, numbers, first_number);
        first_number += count_numbers(element);
        if (e.well_formed()) {
            check(i < list.record_count());
            check(list[i] == e.read);
            ++i;
            continue;
        }
        // The first element that is no record ends them, and nothing after it is read.
        check(i == list.record_count() && list.stop());
        const StopElement& stop = *list.stop();
        check(stop.is_object == e.is_object && stop.faults == e.faults);
        for_each_member([&](const auto& member, auto m) {
            if (e.faults[m] == MemberFault::none)
                check(stop.read.*member.value == e.read.*member.value);
            // A quote not cut short is the value's text as received.
            const bool faulted = e.faults[m] != MemberFault::none && e.faults[m] != MemberFault::missing;
            check(faulted == !stop.quotes[m].empty());
            if (!faulted || !e.texts[m])
                return;
            if constexpr (std::remove_cvref_t<decltype(member)>::Read::kind == ValueKind::string) {
                if (stop.quotes[m].size() <= 40) {
                    // Its own parser: the DOM of the whole text is still being read.
                    static simdjson::dom::parser quote_parser;
                    std::string_view quoted;
                    check(!quote_parser.parse(simdjson::padded_string(stop.quotes[m])).get_string().get(quoted) &&
                          quoted == *e.texts[m]);
                }
            } else {
                check(stop.quotes[m] == quote_of(*e.texts[m]));
            }
        });
        return;
    }
    check(i == list.record_count() && !list.stop());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::optional<UsageList> list;
    std::string fault;
    try {
        list.emplace(UsageList::parse(std::string(reinterpret_cast<const char*>(data), size)));
    } catch (const std::runtime_error& e) {
        fault = e.what();
        check(fault.starts_with("The billing service's answer is not valid JSON: "));
    }
    check_pieces_agree(data, size, list);
    // A byte order mark is no part of JSON; the usage list refuses it, where later simdjson skips it.
    if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
        check(!list);
        return 0;
    }

    std::string dom_text(reinterpret_cast<const char*>(data), size);
    Exponents exponents = Exponents::fine;
    const std::vector<NumberToken> numbers = rewrite_numbers_out_of_range(dom_text, exponents);
    simdjson::dom::element root;
    const simdjson::error_code dom_error = dom_parser().parse(simdjson::padded_string(dom_text)).get(root);
    const bool too_deep = dom_error == simdjson::DEPTH_ERROR || (!dom_error && nesting(root) > max_nesting);
    const bool json = dom_error == simdjson::SUCCESS && !too_deep;
    if (exponents == Exponents::refused)
        check(!list);
    else if (exponents == Exponents::fine)
        check(list.has_value() == json);
    if (!list)
        return 0;
    check(json);
    check_records(*list, root, numbers);

    using namespace std::chrono;
    static const Compute compute;
    static const system_clock::time_point now = sys_days{2024y / March / 15} + 10h;
    for (const std::int64_t days : {std::int64_t(0), std::int64_t(1), std::int64_t(31), std::int64_t(400),
                                    std::numeric_limits<std::int64_t>::max()}) {
        // The window by day and the one-pass query fail exactly when the total does, with the
        // same description, and otherwise agree with it: days in order, each once, adding up to
        // the total.
        std::optional<std::pair<std::string, std::int64_t>> egress;
        std::optional<std::string> size_fault, by_day_fault, window_fault;
        std::optional<DailyEgress> series;
        std::optional<EgressWindow> window;
        try {
            egress = compute.get_egress(*list, days, now);
        } catch (const std::runtime_error& e) {
            size_fault = e.what();
        }
        try {
            series = compute.get_daily_egress(*list, days, now);
        } catch (const std::runtime_error& e) {
            by_day_fault = e.what();
        }
        try {
            window = compute.get_egress_window(*list, days, now);
        } catch (const std::runtime_error& e) {
            window_fault = e.what();
        }
        check(size_fault == by_day_fault && size_fault == window_fault);
        if (series) {
            std::uint64_t sum = 0;
            for (std::size_t d = 0; d < series->days.size(); ++d) {
                check(d == 0 || series->days[d - 1].day < series->days[d].day);
                sum += series->days[d].bytes;
            }
            check(sum == series->total);
            check(Compute::calculate_size(series->total, compute.size_table) == egress->first);
            check(window->size == egress->first && window->day_count == egress->second && window->series == *series);
            // A plain pass over every record, by the rules stated in the simplest way: the same
            // total and day count (a stop element, when the scan reaches it, must stop it).
            const auto now_s = floor<seconds>(now);
            const auto age = [&](sys_seconds start) {
                const std::int64_t d = (now_s - start).count();
                return d >= 0 ? d / 86400 : -((-d + 86399) / 86400);
            };
            unsigned __int128 total = 0;
            std::int64_t last_age = days;
            bool stopped = false;
            for (std::size_t i = 0; i < list->record_count() && !stopped; ++i) {
                last_age = age((*list)[i].start);
                stopped = last_age > days;
                if (!stopped)
                    total += (*list)[i].download_bytes;
            }
            if (!stopped && list->stop()) {
                check(list->stop()->fault("StartTime") == MemberFault::none);
                last_age = age(list->stop()->read.start);
                check(last_age > days);
            }
            check(total == series->total);
            check(egress->second == (list->empty() ? days : last_age - 1));
        }
    }
    return 0;
}
