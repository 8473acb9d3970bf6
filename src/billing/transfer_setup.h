#pragma once

// libcurl's options for the one request: what is sent, what is trusted, where it goes, and which
// of the fetch's functions libcurl calls as the answer comes.

#include "billing/fetch_settings.h"

#include <curl/curl.h>

namespace billing {

// libcurl hands the body over in pieces of at most this size.
inline constexpr long receive_buffer = 256L << 10;

struct TransferCallbacks {
    curl_write_callback header = nullptr; // each line of each head, then each trailer line
    curl_write_callback body = nullptr;
    curl_prereq_callback sending = nullptr; // the connection is up; the request goes out next
    void* self = nullptr;
    char* error_text = nullptr; // CURL_ERROR_SIZE bytes
};

// libcurl's (and its TLS library's) set-up for the process, made once, before any transfer.
void init_libcurl();

// Sets every option of `easy` but its address; the first option libcurl refuses ends it, with
// that code. `headers` (the Authorization line) must outlive the transfer.
CURLcode set_up_transfer(CURL* easy, const FetchSettings& settings, curl_slist* headers, const ProxyRoute& route,
                         const TransferCallbacks& callbacks);

} // namespace billing
