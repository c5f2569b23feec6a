#pragma once
// Beast's HTTP messages, parsers and serialisers, for every file of the project that uses them:
// never <boost/beast/http.hpp> or its parts directly. Under AddressSanitizer, GCC 12 takes the
// Content-Length that Beast's parsers keep in a boost::optional for maybe uninitialized, in
// Beast's own code inlined into ours; the warning is silenced for those headers only, which
// works when they are first read here.

#include <utility>  // before asio: Boost 1.74 needs it under C++23 with GCC 12

#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/beast/http.hpp>
#pragma GCC diagnostic pop
