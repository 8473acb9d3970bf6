#include "billing/redirect_target.h"

#include "billing/curl_handles.h"

#include <algorithm>
#include <string_view>

namespace billing {

namespace {

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool same_text(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
        std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// One part of a parsed address, or empty.
std::string part_of(CURLU* url, CURLUPart part, unsigned flags = 0)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text)
        return {};
    std::string copy(text);
    curl_free(text);
    return copy;
}

} // namespace

bool is_followed_redirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

RedirectTarget redirect_target(const std::string& from, const std::string& location)
{
    const UrlHandle base(curl_url());
    const UrlHandle to(curl_url());
    if (!base || !to || curl_url_set(base.get(), CURLUPART_URL, from.c_str(), 0) != CURLUE_OK ||
        curl_url_set(to.get(), CURLUPART_URL, from.c_str(), 0) != CURLUE_OK ||
        // Resolved against the address it came from, as a relative reference may be.
        curl_url_set(to.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK)
        return {};
    RedirectTarget target;
    target.kind = RedirectTarget::Elsewhere;
    // A name and password in the address would be sent, and could be someone else's.
    if (!part_of(to.get(), CURLUPART_USER).empty() || !part_of(to.get(), CURLUPART_PASSWORD).empty())
        return target;
    for (const CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT})
        if (!same_text(part_of(base.get(), part, CURLU_DEFAULT_PORT), part_of(to.get(), part, CURLU_DEFAULT_PORT)))
            return target;
    curl_url_set(to.get(), CURLUPART_FRAGMENT, nullptr, 0);
    target.url = part_of(to.get(), CURLUPART_URL);
    target.kind = target.url.empty() ? RedirectTarget::Unusable : RedirectTarget::SameOrigin;
    return target;
}

} // namespace billing
