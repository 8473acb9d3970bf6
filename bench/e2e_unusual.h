#pragma once

// Answers of unusual shape, each fetched once by a fresh process of unusual_client through the
// program's billing client: an answer with no comma, long strings that no record needs, a record
// a day, and a cancel part-way.

#include <string>

namespace e2e {

class Nginx;

// Runs each shape with `client` (this build's unusual_client) and, when given, `other_client`
// (another build's), one after the other, and prints a table. Adds the answers itself.
int unusual(Nginx& nginx, const std::string& client, const std::string& other_client);

} // namespace e2e
