#pragma once

// libcurl's handles, each owned by one pointer that frees it the way libcurl says, so that no path
// (an error, a stop, a thrown std::bad_alloc) forgets one or frees it twice; and a part of a
// parsed address, copied out of libcurl's.

#include <curl/curl.h>

#include <memory>
#include <string>

namespace billing {

struct EasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiFree {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct HeaderListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

using EasyHandle = std::unique_ptr<CURL, EasyFree>;
using MultiHandle = std::unique_ptr<CURLM, MultiFree>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListFree>;
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

// One part of a parsed address, or empty.
inline std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text)
        return {};
    std::string copy(text);
    curl_free(text);
    return copy;
}

} // namespace billing
