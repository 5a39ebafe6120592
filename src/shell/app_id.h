// The single-instance identifier of the desktop shells: the web domain
// reversed, then ".launcher".
#pragma once

namespace hm::shell {

inline constexpr const char* kAppID = "net.hollowmarch.launcher";

}  // namespace hm::shell
