// The account side of a play: which realm to join and the saved sign-in to
// bring back after a preflight. Without the account operations there is no
// sign-in to restore and no realm is chosen (the manifest's server is joined).
#include "app/app.h"

namespace hm::app {

void App::restoreSession(const Context&) {}

auth::Realm App::selectedRealm() {
  return {};
}

}  // namespace hm::app
