#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

// What reading "StartTime" can find wrong.
enum class StartTimeFault : std::uint8_t {
    none,
    missing,
    not_the_form, // not a string of the form YYYY-MM-DDTHH:MM:SSZ
    not_a_date,   // of the form, but no real date and time
};

// What reading "DownloadBytes" can find wrong.
enum class ByteCountFault : std::uint8_t {
    none,
    missing,
    not_whole, // not a whole number of bytes: a sign, a fraction, an exponent, not a number
    too_large, // a whole number beyond 64 bits
};

// One member read as a value of ours, or what is wrong with it.
template <typename Value, typename Fault>
struct MemberRead {
    Value value{};
    Fault fault = Fault::none;
    // The member's JSON text as received (a string with its quotes and escapes), to quote in a
    // message; empty when the member is missing.
    std::string_view raw;

    bool ok() const noexcept { return fault == Fault::none; }
};

using StartTimeRead = MemberRead<std::chrono::sys_seconds, StartTimeFault>;
using ByteCountRead = MemberRead<std::uint64_t, ByteCountFault>;

// One element of a usage list with its "StartTime" and "DownloadBytes" located (the first of each
// name among the record's own members) but not yet read. A view into the list: it must not
// outlive it.
class UsageRecord {
public:
    bool is_object() const noexcept { return is_object_; }

    // Seconds since the epoch of a "StartTime" string that is, once its escapes are resolved,
    // exactly YYYY-MM-DDTHH:MM:SSZ and a real date and time in UTC.
    StartTimeRead start_time() const;

    // "DownloadBytes" as a byte count: a JSON integer, not negative, below 2^64.
    ByteCountRead download_bytes() const;

private:
    friend class UsageList;
    UsageRecord(bool is_object, std::string_view start_time, std::string_view download_bytes)
        : start_time_(start_time), download_bytes_(download_bytes), is_object_(is_object)
    {
    }

    // Raw JSON texts; a null data() marks a member the record lacks.
    std::string_view start_time_;
    std::string_view download_bytes_;
    bool is_object_;
};
