#pragma once

// libcurl's handles, each owned by one pointer that frees it the way libcurl says, so that no path
// (an error, a stop, a thrown std::bad_alloc) forgets one or frees it twice.

#include <curl/curl.h>

#include <memory>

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

} // namespace billing
