#include "app/app.h"
#include "app/bridge.h"
#include "app/internal.h"

namespace hm::app {
void BindApp(Bridge& bridge, App& app) {
  // Binds method m as the operation name, under the guard named guardName.
  auto bindMethod = [&]<class R, class... A>(Bridge& bridge, App& app, std::string name,
                                             R (App::*m)(A...), std::string guardName = {}) {
    if (guardName.empty()) guardName = name;
    bridge.BindTyped<A...>(name, [&app, m, guardName](std::decay_t<A>... args) {
      return app.guard(guardName, [&] { return (app.*m)(std::move(args)...); });
    });
  };
  bindMethod(bridge, app, "ApplyLauncherUpdate", &App::ApplyLauncherUpdate);
  bindMethod(bridge, app, "BrowseForGame", &App::BrowseForGame);
  bindMethod(bridge, app, "Cancel", &App::Cancel);
  bindMethod(bridge, app, "Captcha", &App::Captcha);
  bindMethod(bridge, app, "Characters", &App::Characters);
  bindMethod(bridge, app, "ChooseSKSEArchive", &App::ChooseSKSEArchive);
  bindMethod(bridge, app, "Close", &App::Close);
  bindMethod(bridge, app, "CreateCharacter", &App::CreateCharacter);
  bindMethod(bridge, app, "DeleteCharacter", &App::DeleteCharacter);
  bindMethod(bridge, app, "DisableBlockedMods", &App::DisableBlockedMods);
  bindMethod(bridge, app, "GetSettings", &App::GetSettings);
  bindMethod(bridge, app, "GetState", &App::GetState, "Status");
  bindMethod(bridge, app, "InstallFoundSKSE", &App::InstallFoundSKSE);
  bindMethod(bridge, app, "Login", &App::Login);
  bindMethod(bridge, app, "LoginWithCaptcha", &App::LoginWithCaptcha, "Login");
  bindMethod(bridge, app, "Logout", &App::Logout);
  bindMethod(bridge, app, "Minimise", &App::Minimise);
  bindMethod(bridge, app, "News", &App::News);
  bindMethod(bridge, app, "OpenAsideFolder", &App::OpenAsideFolder);
  bindMethod(bridge, app, "OpenExternal", &App::OpenExternal);
  bindMethod(bridge, app, "OpenGameFolder", &App::OpenGameFolder);
  bindMethod(bridge, app, "OpenLogFolder", &App::OpenLogFolder, "OpenLogs");
  bindMethod(bridge, app, "OpenLogs", &App::OpenLogs);
  bindMethod(bridge, app, "Play", &App::Play);
  bindMethod(bridge, app, "Preflight", &App::Preflight);
  bindMethod(bridge, app, "ReadLog", &App::ReadLog);
  bindMethod(bridge, app, "Realms", &App::Realms);
  bindMethod(bridge, app, "Register", &App::Register);
  bindMethod(bridge, app, "Repair", &App::Repair);
  bindMethod(bridge, app, "ResetLauncher", &App::ResetLauncher);
  bindMethod(bridge, app, "ResolveUnsupportedVersion", &App::ResolveUnsupportedVersion);
  bindMethod(bridge, app, "RestartElevated", &App::RestartElevated);
  bindMethod(bridge, app, "SaveSupportBundle", &App::SaveSupportBundle);
  bindMethod(bridge, app, "SelectCharacter", &App::SelectCharacter);
  bindMethod(bridge, app, "SelectRealm", &App::SelectRealm);
  bindMethod(bridge, app, "ServerStatus", &App::ServerStatus);
  bindMethod(bridge, app, "SetChannel", &App::SetChannel);
  bindMethod(bridge, app, "SetGamePath", &App::SetGamePath);
  bindMethod(bridge, app, "SetSettings", &App::SetSettings);
  bindMethod(bridge, app, "Status", &App::Status);
}

}  // namespace hm::app
