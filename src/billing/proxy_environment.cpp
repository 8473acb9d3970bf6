/*
 * Decides from environment variables whether a request to a host goes straight, through a named
 * proxy or by a proxy script. environment_proxy asks the no_proxy variables first, and if they
 * exclude the host it does not look at the proxy ones; otherwise the first non-empty setting
 * becomes a script address or goes to route_of_proxy_address. excluded_by_no_proxy sorts the host
 * once as IPv4, IPv6 or a name, and that fixes how the tokens of the list are compared with it.
 */
#include "billing/proxy_environment.h"

#include "billing/ascii_text.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <array>
#include <cstdint>
#include <cstdlib>

namespace billing {

namespace {

// Four decimal parts of 0 to 255 without leading zeros, as inet_pton reads an IPv4 address.
std::optional<std::array<std::uint8_t, 4>> ipv4_of(std::string_view text)
{
    std::array<std::uint8_t, 4> address{};
    std::size_t part = 0;
    std::size_t digits = 0;
    unsigned value = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            if (digits == 0 || part == 4)
                return std::nullopt;
            address[part++] = std::uint8_t(value);
            digits = 0;
            value = 0;
            continue;
        }
        if (text[i] < '0' || text[i] > '9' || (digits == 1 && value == 0))
            return std::nullopt;
        value = value * 10 + unsigned(text[i] - '0');
        if (++digits > 3 || value > 255)
            return std::nullopt;
    }
    if (part != 4)
        return std::nullopt;
    return address;
}

// The colon is required before Qt is asked and the protocol checked after, so names and IPv4 text
// give nullopt.
std::optional<std::array<std::uint8_t, 16>> ipv6_of(std::string_view text)
{
    if (text.find(':') == std::string_view::npos)
        return std::nullopt;
    QHostAddress address;
    if (!address.setAddress(QString::fromLatin1(text.data(), qsizetype(text.size()))) ||
        address.protocol() != QAbstractSocket::IPv6Protocol)
        return std::nullopt;
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    std::array<std::uint8_t, 16> copy{};
    for (std::size_t i = 0; i < 16; ++i)
        copy[i] = bytes[int(i)];
    return copy;
}

// Whether the first `bits` bits of two addresses agree.
template <std::size_t N>
bool same_prefix(const std::array<std::uint8_t, N>& a, const std::array<std::uint8_t, N>& b, unsigned bits)
{
    // For 20 bits the masks are 0xFF, 0xFF and 0xF0, and then the count is 0 and the loop ends.
    // The comparison with 8 keeps the unsigned count from wrapping below zero.
    for (std::size_t i = 0; i < N && bits > 0; ++i, bits = bits > 8 ? bits - 8 : 0) {
        const unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
        if ((a[i] ^ b[i]) & mask)
            return false;
    }
    return true;
}

// An address and a pattern "address" or "address/bits", as curl compares them (bits read as
// atoi reads them; none, or 0, is the whole address).
template <std::size_t N, typename Parse>
bool address_matches(const std::array<std::uint8_t, N>& host, std::string_view token, Parse parse)
{
    unsigned bits = N * 8;
    const std::size_t slash = token.find('/');
    if (slash != std::string_view::npos) {
        const int given = std::atoi(std::string(token.substr(slash + 1)).c_str());
        if (given < 0 || unsigned(given) > N * 8)
            return false;
        if (given > 0)
            bits = unsigned(given);
        token = token.substr(0, slash);
    }
    const auto network = parse(token);
    return network && same_prefix(host, *network, bits);
}

// `which` is written only when a value is found; otherwise the caller's string stays as it was.
std::optional<std::string> first_set(const Environment& environment, std::initializer_list<const char*> names,
                                     std::string* which = nullptr)
{
    for (const char* name : names) {
        std::optional<std::string> value = environment(name);
        // As curl reads the environment, a variable set to nothing is not set.
        if (value && !value->empty()) {
            if (which)
                *which = name;
            return value;
        }
    }
    return std::nullopt;
}

} // namespace

Environment process_environment()
{
    return [](const char* name) -> std::optional<std::string> {
        // Asked first because qgetenv gives an empty array both for an unset variable and for an
        // empty one.
        if (!qEnvironmentVariableIsSet(name))
            return std::nullopt;
        return qgetenv(name).toStdString();
    };
}

bool excluded_by_no_proxy(std::string_view host, std::string_view no_proxy)
{
    // An empty host has to leave here: host.back() below needs at least one character.
    if (host.empty() || no_proxy.empty())
        return false;
    // The star counts only as the whole setting; as one token of a list it is compared like a
    // name.
    if (no_proxy == "*")
        return true;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const auto ipv4 = ipv4_of(host);
    const auto ipv6 = ipv4 ? std::nullopt : ipv6_of(host);
    if (!ipv4 && !ipv6 && host.back() == '.')
        host.remove_suffix(1);

    const auto separator = [](char c) { return c == ',' || c == ' ' || c == '\t'; };
    std::size_t at = 0;
    while (at < no_proxy.size()) {
        while (at < no_proxy.size() && separator(no_proxy[at]))
            ++at;
        std::size_t end = at;
        while (end < no_proxy.size() && !separator(no_proxy[end]))
            ++end;
        std::string_view token = no_proxy.substr(at, end - at);
        // Moves on before the token is examined, so that each `continue` below goes to the next
        // one. Separators at the end of the list leave an empty token.
        at = end;
        if (token.empty())
            continue;
        // A host that is an address is compared with tokens as addresses only, never as text, so
        // the rules for domains below do not reach it.
        if (ipv4) {
            if (address_matches(*ipv4, token, ipv4_of))
                return true;
            continue;
        }
        if (ipv6) {
            if (token.size() > 2 && token.front() == '[' && token.find(']') != std::string_view::npos) {
                // Takes the brackets out and keeps what follows them: "[fd00::]/8" becomes
                // "fd00::/8".
                const std::size_t close = token.find(']');
                std::string bare(token.substr(1, close - 1));
                bare += token.substr(close + 1);
                if (address_matches(*ipv6, bare, ipv6_of))
                    return true;
            } else if (address_matches(*ipv6, token, ipv6_of)) {
                return true;
            }
            continue;
        }
        // The order matters: "*.corp.test" becomes ".corp.test" and then "corp.test". A lone "*."
        // shrinks to "." and then to nothing, which is why emptiness is tested again before
        // front().
        if (token.starts_with("*."))
            token.remove_prefix(1);
        if (token.back() == '.')
            token.remove_suffix(1);
        if (!token.empty() && token.front() == '.')
            token.remove_prefix(1);
        if (token.empty())
            continue;
        // The host itself, or a host inside the domain: "corp.test" takes a.corp.test, not
        // notcorp.test.
        if (same_ascii_text(token, host))
            return true;
        // The token must be strictly shorter, or the index of the dot before it would wrap. For
        // "a.corp.test" and "corp.test" that index is 11 - 9 - 1 = 1, the dot.
        if (token.size() < host.size() && host[host.size() - token.size() - 1] == '.' &&
            same_ascii_text(token, host.substr(host.size() - token.size())))
            return true;
    }
    return false;
}

EnvironmentProxy environment_proxy(const Environment& environment, std::string_view host)
{
    EnvironmentProxy said;
    if (const std::optional<std::string> no_proxy = first_set(environment, {"no_proxy", "NO_PROXY"});
        no_proxy && excluded_by_no_proxy(host, *no_proxy)) {
        said.kind = EnvironmentProxy::Excluded;
        return said;
    }
    const std::optional<std::string> address =
        first_set(environment, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}, &said.variable);
    if (!address)
        return said;
    // The prefix is matched in either case and needs something after it; a bare "pac+" is read as
    // a proxy address.
    if (address->size() > 4 && same_ascii_text(std::string_view(*address).substr(0, 4), "pac+")) {
        said.kind = EnvironmentProxy::Script;
        said.script = address->substr(4);
        return said;
    }
    said.kind = EnvironmentProxy::Route;
    said.route = route_of_proxy_address(*address, said.variable);
    return said;
}

} // namespace billing
