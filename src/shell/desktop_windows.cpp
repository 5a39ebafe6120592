// Windows: the loopback bridge stands in until the window shell joins here.
#include "shell/desktop.h"

namespace hm::shell {

std::unique_ptr<Desktop> ChooseDesktop(std::optional<ServeOptions> serve,
                                       const std::function<void(const std::string&)>&) {
  return ServeDesktop(serve ? std::move(*serve) : ServeOptions{});
}

}  // namespace hm::shell
