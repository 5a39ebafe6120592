#include "app/app.h"
#include "app/bridge.h"

namespace hm::app {
namespace {

// Binds method m of app as the operation name, under the guard named guardName.
template <class R, class... A>
void bindMethod(Bridge& bridge, App& app, std::string name, R (App::*m)(A...),
                std::string guardName = {}) {
  if (guardName.empty()) guardName = name;
  bridge.BindTyped<A...>(name, [&app, m, guardName](std::decay_t<A>... args) {
    return app.guard(guardName, [&] { return (app.*m)(std::move(args)...); });
  });
}

}  // namespace

void BindApp(Bridge& bridge, App& app) {
  bindMethod(bridge, app, "BrowseForGame", &App::BrowseForGame);
  bindMethod(bridge, app, "Cancel", &App::Cancel);
  bindMethod(bridge, app, "ChooseSKSEArchive", &App::ChooseSKSEArchive);
  bindMethod(bridge, app, "Close", &App::Close);
  bindMethod(bridge, app, "GetState", &App::GetState, "Status");
  bindMethod(bridge, app, "Minimise", &App::Minimise);
  bindMethod(bridge, app, "Play", &App::Play);
  bindMethod(bridge, app, "Preflight", &App::Preflight);
  bindMethod(bridge, app, "Repair", &App::Repair);
  bindMethod(bridge, app, "ResolveUnsupportedVersion", &App::ResolveUnsupportedVersion);
  bindMethod(bridge, app, "SetGamePath", &App::SetGamePath);
  bindMethod(bridge, app, "Status", &App::Status);
}

}  // namespace hm::app
