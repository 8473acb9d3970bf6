#pragma once

// The system's own proxy settings: on Linux the desktop's (GNOME, KDE), a proxy script or WPAD,
// and the environment, as libproxy reads them; on Windows the Windows settings, a proxy script or
// WPAD, as Qt reads them.

#include "billing/proxy_route.h"

#include <functional>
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

// False when the system is not known to have something that runs proxy scripts (no libproxy, or
// one without a script runner), where libproxy takes a script named in the settings for "no proxy".
bool proxy_scripts_runnable();
// The same for a libproxy that exports the names `exports` says it does (its own and its
// backend's), beside the files `plugins` in its plugin folders. 0.4 names each module built into
// it mm_info_<module>, and loads the others from those folders; 0.5 has no modules, its settings'
// readers and its script runner being types of its backend (px_pacrunner_duktape_get_type), where
// they were built in. A libproxy of neither kind is not taken to run scripts.
bool proxy_scripts_runnable_by(const std::function<bool(const char* name)>& exports,
                               const std::vector<std::string>& plugins);

} // namespace billing
