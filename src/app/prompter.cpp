#include "app/prompter.h"

#include "app/app.h"
#include "app/bridge.h"
#include "app/faults.h"
#include "app/internal.h"

namespace hm::app {
namespace {

struct NeedsGamePayload {
  const std::vector<game::Install>& Candidates;
  const std::vector<std::string>& Searched;
};

void EncodeJSON(json::Writer& w, const NeedsGamePayload& p) {
  w.BeginObject().Key("candidates");
  if (p.Candidates.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const auto& c : p.Candidates)
      w.BeginObject()
          .Field("dir", c.Dir)
          .Field("version", c.Version)
          .Field("source", c.Source)
          .EndObject();
    w.EndArray();
  }
  w.Field("searched", p.Searched).EndObject();
}

struct UnsupportedPayload {
  const launch::VersionError& v;
};

void EncodeJSON(json::Writer& w, const UnsupportedPayload& p) {
  w.BeginObject()
      .Field("have", p.v.Have)
      .Field("supported", p.v.Supported)
      .Field("helpUrl", p.v.HelpURL)
      .EndObject();
}

struct NeedsSKSEPayload {
  std::string Page, ArchiveName, DownloadsDir;
  const skse::Candidate* Found = nullptr;  // the archive to vouch for, if any
};

void EncodeJSON(json::Writer& w, const NeedsSKSEPayload& p) {
  w.BeginObject()
      .Field("page", p.Page)
      .Field("archiveName", p.ArchiveName)
      .Field("downloadsDir", p.DownloadsDir);
  if (p.Found != nullptr)
    w.Key("found")
        .BeginObject()
        .Field("name", p.Found->Name)
        .Field("size", p.Found->Size)
        .Field("at", p.Found->ModifiedUnixMilli)
        .EndObject();
  w.EndObject();
}

}  // namespace

hm::Result<std::string> guiPrompter::GameDir(const Context& ctx,
                                             const std::vector<game::Install>& installs,
                                             const std::vector<std::string>& searched) {
  auto answers = app_.Update([&](Guarded& g) {
    g.game.Searched = searched;
    return g.gameAns;
  });
  app_.shell().EmitValue(kEventNeedsGameFolder, NeedsGamePayload{installs, searched});
  if (!answers) return game::ErrGameNotFound;
  auto folder = answers->Receive(ctx);
  if (!folder) return folder.error();
  if (folder->empty()) return ErrCancelled;
  return *folder;
}

Error guiPrompter::UnsupportedVersion(const Context& ctx, const launch::VersionError& v) {
  auto answers = app_.Read([](const Guarded& g) { return g.verAns; });
  app_.shell().EmitValue(kEventUnsupportedVersion, UnsupportedPayload{v});
  if (!answers) return MakeError(v);
  auto proceed = answers->Receive(ctx);
  if (!proceed) return proceed.error();
  return *proceed ? Error() : MakeError(v);
}

Error guiPrompter::SKSEManualDownload(const Context&, const std::string& page,
                                      const std::string& archiveName) {
  app_.shell().EmitValue(kEventNeedsSKSE,
                         NeedsSKSEPayload{page, archiveName, game::DownloadsDir()});
  return Error();
}

// The SKSE prompt with the archive found: the player's "Install this file"
// comes back through the picked queue (InstallFoundSKSE), so the installer
// watches on meanwhile and a file they choose or save instead still counts.
hm::Result<bool> guiPrompter::SKSEConfirmArchive(const Context&, const std::string& page,
                                                 const std::string& archiveName,
                                                 const skse::Candidate& found) {
  app_.Update([&](Guarded& g) { g.skseOffered = found.Path; });
  app_.shell().EmitValue(kEventNeedsSKSE,
                         NeedsSKSEPayload{page, archiveName, game::DownloadsDir(), &found});
  return false;
}

}  // namespace hm::app
