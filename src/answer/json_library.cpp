// Boost.JSON's compiled parts, built here once: the program uses it header-only, so no Boost
// library needs to be built or shipped for any platform.
#include <boost/json/src.hpp>
