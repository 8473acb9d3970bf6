#pragma once

// The HTTP library as this service uses it. The packaged library is built with TLS support; its
// classes only match the library when the headers see the same switch (pkg-config passes it, this
// keeps a bare compile honest too).
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>
