#pragma once

// The members a usage record is read for, in one list (record_members, at the end): each one's
// name in the answer, how its value is read, where the value goes, and what its absence means.
// The answer's handler matches names and quotes faulty values by it, a window's scan judges faults
// by it, and the fuzzer checks every member by it. CONTRIBUTING.md shows a member added.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

// A well-formed usage record's values, one field a member.
struct UsageRecord {
    std::chrono::sys_seconds start;
    std::uint64_t download_bytes = 0;

    bool operator==(const UsageRecord&) const = default;
};

// What reading a member can find wrong; any fault makes the element no usage record.
enum class MemberFault : std::uint8_t {
    none,
    missing,
    not_the_form, // a time: not a string of the form YYYY-MM-DDTHH:MM:SSZ
    not_a_date,   // a time: of the form, but no real date and time
    not_whole,    // a count: a sign, a fraction, an exponent, not a number
    too_large,    // a count: a whole number beyond 64 bits
};

// The kind of JSON value a reading takes. The parser hands strings and numbers over in pieces, so
// a reading takes them as they come; any other value is the reading's `wrong_kind` fault.
enum class ValueKind : std::uint8_t { string, number };

// A string "YYYY-MM-DDTHH:MM:SSZ" (its escapes resolved) as a UTC time to the second.
class TimeReading {
public:
    using Value = std::chrono::sys_seconds;
    static constexpr ValueKind kind = ValueKind::string;
    static constexpr MemberFault wrong_kind = MemberFault::not_the_form;

    void add(std::string_view piece) noexcept;
    // The fault, or none with `value` set.
    MemberFault read(Value& value) const noexcept;

private:
    char text_[20]; // longer than the form is not the form
    std::size_t size_ = 0;
    bool long_ = false;
};

// A number's digits as a byte count: a run of digits (no sign, fraction or exponent) that fits in
// 64 bits. A number that is not whole is that, however long; one that is whole but too large is
// too large.
class ByteCountReading {
public:
    using Value = std::uint64_t;
    static constexpr ValueKind kind = ValueKind::number;
    static constexpr MemberFault wrong_kind = MemberFault::not_whole;

    void add(std::string_view piece) noexcept;
    MemberFault read(Value& value) const noexcept;

private:
    std::uint64_t value_ = 0;
    bool not_whole_ = false;
    bool too_large_ = false;
};

// When a fault of a member ends a window's scan that reaches the element: always (the scan needs
// the member to place the record in a window), or only when the record lies inside the window.
enum class Judged : std::uint8_t { always, when_counted };

template <typename Reading>
struct RecordMember {
    using Read = Reading;
    std::string_view name;
    typename Reading::Value UsageRecord::*value;
    Judged judged;
    // What the member's absence means: none, that the element is no record; else this value.
    std::optional<typename Reading::Value> when_absent;
};

// A row a member: its name, where its value goes, when its fault ends a scan, and its value when it
// is absent (none: the element is no record).
inline constexpr std::tuple record_members{
    RecordMember<TimeReading>{"StartTime", &UsageRecord::start, Judged::always, std::nullopt},
    RecordMember<ByteCountReading>{"DownloadBytes", &UsageRecord::download_bytes, Judged::when_counted, std::nullopt},
};

inline constexpr std::size_t record_member_count = std::tuple_size_v<std::remove_const_t<decltype(record_members)>>;

// Calls visit(member, index) for each member in the list's order; `index` is a std::integral_constant.
template <typename Visit>
constexpr void for_each_member(Visit&& visit)
{
    [&]<std::size_t... I>(std::index_sequence<I...>)
    {
        (visit(std::get<I>(record_members), std::integral_constant<std::size_t, I>{}), ...);
    }
    (std::make_index_sequence<record_member_count>{});
}

// The position of the member called `name` in the list; record_member_count for none.
constexpr std::size_t member_index(std::string_view name)
{
    std::size_t index = record_member_count;
    for_each_member([&](const auto& member, auto i) {
        if (member.name == name && index == record_member_count)
            index = i;
    });
    return index;
}

// An element without members: each member's value where its absence gives one, and its fault.
constexpr UsageRecord values_when_absent()
{
    UsageRecord read{};
    for_each_member([&](const auto& member, auto) {
        if (member.when_absent)
            read.*member.value = *member.when_absent;
    });
    return read;
}
constexpr std::array<MemberFault, record_member_count> faults_when_absent()
{
    std::array<MemberFault, record_member_count> faults{};
    for_each_member(
        [&](const auto& member, auto i) { faults[i] = member.when_absent ? MemberFault::none : MemberFault::missing; });
    return faults;
}

// One reading a member, for reading an element's members at once.
using MemberReadings = decltype(std::apply(
    [](const auto&... member) { return std::tuple<typename std::remove_cvref_t<decltype(member)>::Read...>{}; },
    record_members));

// A value from the answer as a message quotes it: its first 40 bytes, and "…" when it goes on.
std::string quote_of(std::string_view raw);
