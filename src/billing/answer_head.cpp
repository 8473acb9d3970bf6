/*
 * Decides from the status and fields of an answer's head what the transfer does next. read_head
 * asks a HeadFields for them, which CurlHeadFields answers from a curl handle, and the first check
 * that applies settles the verdict: status, redirect, length, codings, then size. The helpers
 * after it turn field values into numbers and names and keep no state. codings_of returns views
 * into the text it is given, so that text must outlive them.
 */
#include "billing/answer_head.h"

#include "billing/ascii_text.h"
#include "billing/redirect_target.h"

#include <curl/header.h>

#include <limits>

namespace billing {

long CurlHeadFields::status() const
{
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

std::vector<std::string> CurlHeadFields::values(const char* name) const
{
    std::vector<std::string> values;
    curl_header* field = nullptr;
    // Request -1: the head of the request under way, not those of an earlier one.
    if (curl_easy_header(easy_, name, 0, CURLH_HEADER, -1, &field) != CURLHE_OK)
        return values;
    // Read before the loop, because each further curl_easy_header call may overwrite the struct
    // `field` points to; the values are copied into strings for the same reason.
    const std::size_t amount = field->amount;
    values.emplace_back(field->value);
    for (std::size_t i = 1; i < amount; ++i)
        if (curl_easy_header(easy_, name, i, CURLH_HEADER, -1, &field) == CURLHE_OK)
            values.emplace_back(field->value);
    return values;
}

HeadVerdict read_head(const HeadFields& head, std::uint64_t max_answer_size)
{
    HeadVerdict verdict;
    verdict.status = head.status();
    if (verdict.status < 200) {
        verdict.kind = HeadVerdict::Interim;
        return verdict;
    }
    // Comes before any field is read, so a 401 with a malformed length or an unknown coding is
    // still Refused and not GiveUp.
    if (refuses_the_keys(verdict.status)) {
        verdict.kind = HeadVerdict::Refused;
        return verdict;
    }
    // As libcurl follows a redirect: to the first Location.
    const std::vector<std::string> locations = head.values("Location");
    if (!locations.empty())
        verdict.location = locations.front();
    // A redirect status with a missing or empty Location falls through and is judged like any
    // other answer with a body.
    if (is_followed_redirect(verdict.status) && !verdict.location.empty()) {
        verdict.kind = HeadVerdict::Follow;
        return verdict;
    }
    const std::vector<std::string> lengths = head.values("Content-Length");
    std::optional<std::uint64_t> length = lengths.empty() ? std::nullopt : content_length_of(lengths.front());
    // Two lengths, even equal ones, are an answer that does not know what it is.
    if (lengths.size() > 1 || (!lengths.empty() && !length)) {
        verdict.kind = HeadVerdict::GiveUp;
        verdict.failure = Failure::BadLength;
        return verdict;
    }
    // A coding not asked for is refused, whatever libcurl would make of it; a body in chunks or
    // unpacked is not as long as its announced length.
    for (const bool transfer : {false, true})
        for (const std::string& value : head.values(transfer ? "Transfer-Encoding" : "Content-Encoding"))
            for (const std::string_view coding : codings_of(value)) {
                if (!is_taken_coding(coding, transfer)) {
                    verdict.kind = HeadVerdict::GiveUp;
                    verdict.failure = Failure::UnaskedCoding;
                    verdict.coding = std::string(coding);
                    return verdict;
                }
                // With "Content-Length: 500" and gzip the length is dropped here, so the size
                // check below has nothing to compare and the Body verdict carries no length.
                length.reset();
            }
    if (length && *length > max_answer_size) {
        verdict.kind = HeadVerdict::GiveUp;
        verdict.failure = Failure::TooLarge;
        return verdict;
    }
    verdict.kind = HeadVerdict::Body;
    verdict.length = length;
    return verdict;
}

std::optional<FailureFacts> unusable_status(long status, bool has_location)
{
    // Tested before the range below, which would otherwise report a 304 as a redirect.
    if (status == 304)
        return FailureFacts{.failure = Failure::NotModified};
    if (status >= 300 && status < 400)
        return FailureFacts{.failure = has_location ? Failure::RedirectNotFollowed : Failure::RedirectWithoutTarget,
                            .status = int(status)};
    return std::nullopt;
}

std::optional<std::uint64_t> content_length_of(std::string_view value)
{
    const std::string_view digits = trimmed(value);
    if (digits.empty())
        return std::nullopt;
    std::uint64_t length = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const std::uint64_t digit = std::uint64_t(c - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap silently. The maximum is
        // 18446744073709551615: after 1844674407370955161 a final 5 still fits, while a 6 gives
        // nullopt.
        if (length > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        length = length * 10 + digit;
    }
    return length;
}

std::vector<std::string_view> codings_of(std::string_view value)
{
    std::vector<std::string_view> codings;
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        // Without a comma, substr takes all that is left. Empty items are skipped, so "gzip, ,
        // identity" gives only "gzip".
        const std::string_view name = trimmed(value.substr(0, comma));
        if (!name.empty() && !same_ascii_text(name, "identity"))
            codings.push_back(name);
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
    return codings;
}

bool is_taken_coding(std::string_view coding, bool transfer)
{
    // The two kinds don't mix: gzip as a transfer coding is refused, and so is chunked as a
    // content coding.
    if (transfer)
        return same_ascii_text(coding, "chunked");
    return same_ascii_text(coding, "gzip") || same_ascii_text(coding, "x-gzip") || same_ascii_text(coding, "deflate");
}

} // namespace billing
