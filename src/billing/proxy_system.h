#pragma once

// The system's own proxy settings: on Linux the desktop's (GNOME, KDE), a proxy script or WPAD,
// and the environment, as libproxy reads them; on Windows the Windows settings, a proxy script or
// WPAD, as Qt reads them.

#include "billing/proxy_route.h"

#include <string>
#include <vector>

namespace billing {

// The proxies the system's settings name for `url`, in the order to try them, each as
// "scheme://[user:password@]host:port", or "direct://" for none. Blocks for as long as the settings
// take to read, which may be forever (a proxy script whose server never answers): call it on a
// thread that may be left behind. On Linux, each call that finds the last one still running gets
// a lookup of its own, so that one that never ends holds up no other.
std::vector<std::string> system_proxy_answers(const std::string& url);

// The route the answers give: the first proxy libcurl can tunnel through, or none where going
// straight to the service comes first; an answer that names no proxy that can be used, before
// that, is an error rather than a way around the proxy.
ProxyRoute route_of_system_answers(const std::vector<std::string>& answers);

// False when the system is known to have nothing that runs proxy scripts (no libproxy, or libproxy
// 0.4 without a script plugin), where a script named in the settings is taken for "no proxy".
bool proxy_scripts_runnable();

} // namespace billing
