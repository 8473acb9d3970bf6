#include "billing/redirect_target.h"

#include "billing/ascii_text.h"
#include "billing/curl_handles.h"

namespace billing {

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
    if (!url_part(to.get(), CURLUPART_USER).empty() || !url_part(to.get(), CURLUPART_PASSWORD).empty())
        return target;
    for (const CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT})
        if (!same_ascii_text(url_part(base.get(), part, CURLU_DEFAULT_PORT),
                             url_part(to.get(), part, CURLU_DEFAULT_PORT)))
            return target;
    curl_url_set(to.get(), CURLUPART_FRAGMENT, nullptr, 0);
    target.url = url_part(to.get(), CURLUPART_URL);
    target.kind = target.url.empty() ? RedirectTarget::Unusable : RedirectTarget::SameOrigin;
    return target;
}

} // namespace billing
