#include "app/prompter.h"

#include "app/app.h"
#include "app/bridge.h"
#include "app/faults.h"
#include "app/internal.h"

namespace hm::app {
namespace {

struct NeedsGamePayload {
  // References, not copies: the payload is valid only while the caller's vectors live.
  const std::vector<game::Install>& Candidates;
  const std::vector<std::string>& Searched;
};

void EncodeJSON(json::Writer& w, const NeedsGamePayload& p) {
  w.BeginObject().Key("candidates");
  if (p.Candidates.empty()) {
    // No candidates is written as null, not as an empty array, so the page must accept both forms.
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

void clearQuestion(Guarded& g, std::string_view event) {
  if (g.question && g.question->Event == event) g.question.reset();
}

template <class P, class F>
void guiPrompter::ask(const char* event, const P& payload, bool waits, F change) {
  std::string encoded = json::Encode(payload);
  app_.Update([&](Guarded& g) {
    change(g);
    if (waits) g.question = QuestionState{event, encoded};
  });
  app_.shell().Emit(event, encoded);
}

void guiPrompter::settled(const char* event) {
  app_.Update([&](Guarded& g) { clearQuestion(g, event); });
}

hm::Result<std::string> guiPrompter::GameDir(const Context& ctx,
                                             const std::vector<game::Install>& installs,
                                             const std::vector<std::string>& searched) {
  auto answers = app_.Read([](const Guarded& g) { return g.gameAns; });
  ask(kEventNeedsGameFolder, NeedsGamePayload{installs, searched}, answers != nullptr,
      [&](Guarded& g) { g.game.Searched = searched; });
  if (!answers) return game::ErrGameNotFound;
  auto folder = answers->Receive(ctx);
  settled(kEventNeedsGameFolder);
  if (!folder) return folder.error();
  if (folder->empty()) return ErrCancelled;
  return *folder;
}

Error guiPrompter::UnsupportedVersion(const Context& ctx, const launch::VersionError& v) {
  auto answers = app_.Read([](const Guarded& g) { return g.verAns; });
  // The folder the job found (perhaps just chosen) is the one every screen
  // shows while the question waits: Settings must not describe another.
  app_.refreshGameState();
  ask(kEventUnsupportedVersion, UnsupportedPayload{v}, answers != nullptr, [](Guarded&) {});
  app_.emitState();
  if (!answers) return MakeError(v);
  auto proceed = answers->Receive(ctx);
  settled(kEventUnsupportedVersion);
  if (!proceed) return proceed.error();
  // Cancel also answers no: the job was cancelled, not declined.
  if (Error err = ctx.Err()) return err;
  return *proceed ? Error() : MakeError(v);
}

// The SKSE question lasts while the installer watches the Downloads folder:
// it ends with the job's next phase.
Error guiPrompter::SKSEManualDownload(const Context&, const std::string& page,
                                      const std::string& archiveName) {
  ask(kEventNeedsSKSE, NeedsSKSEPayload{page, archiveName, game::DownloadsDir()}, true,
      [](Guarded&) {});
  return Error();
}

// The SKSE prompt with the archive found: the player's "Install this file"
// comes back through the picked queue (InstallFoundSKSE), so the installer
// watches on meanwhile and a file they choose or save instead still counts.
hm::Result<bool> guiPrompter::SKSEConfirmArchive(const Context&, const std::string& page,
                                                 const std::string& archiveName,
                                                 const skse::Candidate& found) {
  ask(kEventNeedsSKSE, NeedsSKSEPayload{page, archiveName, game::DownloadsDir(), &found}, true,
      [&](Guarded& g) { g.skseOffered = found.Path; });
  return false;
}

}  // namespace hm::app
