/*
 * Checks and prepares a game folder before play: reads the game executable's version, proves that
 * Data accepts writes, derives a profile number from random bytes and hands the sign-in data to
 * gamecfg. The functions share no state and may be called in any order.
 */
#include "base/cleanpath.h"
#include "base/files.h"
#include "base/format.h"
#include "game/game.h"
#include "gamecfg/gamecfg.h"
#include "platform/env.h"
#include "platform/exeversion.h"

namespace hm::game {

Result<std::string> ExeVersion(std::string_view exePath) {
  auto v = platform::ReadFileVersion(exePath);
  if (!v) {
    // The environment override counts only for a file that has no version information. Other read
    // errors are returned as they are, override or not.
    if (!Is(v.error(), platform::ErrNoVersionInfo)) return v.error();
    std::string override = platform::Getenv(kEnvGameVersion);
    if (!override.empty()) return override;
    return v.error();
  }
  return Sprintf("%d.%d.%d.%d", (*v)[0], (*v)[1], (*v)[2], (*v)[3]);
}

Error CheckWritable(std::string_view gameDir) {
  fs::path data = PathFromUtf8(gameDir) / "Data";
  // Data is created when missing, so a folder without one passes if the launcher may create it.
  Error err = MkdirAll(data, 0755);
  if (!err) {
    // A probe of its own each time: the state's refresh and a job probe the
    // same folder at once, and on Windows a file being removed cannot be
    // created again until it is gone.
    auto probe = TempFile::Create(data / PathFromUtf8(kWriteTestFile), {});
    err = probe ? probe->Write("ok") : probe.error();
    if (probe) probe->Discard();
  }
  // A failed folder creation and a failed probe both come out as ErrNotWritable, so callers have
  // one error to test for.
  if (err)
    return Errorf(
        "cannot write to %s — run the launcher as administrator once, or move Skyrim out of "
        "Program Files: %w",
        gameDir, ErrNotWritable);
  return Error();
}

int64_t ProfileIDFromBytes(const std::array<uint8_t, 4>& b) {
  uint32_t v = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  // Clearing the top bit keeps the number within 31 bits, and the next line lifts small ones, so
  // the result lies in 100000000..2147483647. Bytes 00 00 00 05 give 100000005; FF FF FF FF give
  // 2147483647.
  int64_t id = v & 0x7fffffffu;
  if (id < 100000000) id += 100000000;
  return id;
}

Result<std::string> WriteAuthData(std::string_view gameDir, std::string_view session,
                                  int64_t masterApiId,
                                  const std::optional<std::string>& displayName,
                                  std::string_view realmKey, std::string_view realmName,
                                  std::string_view realmHost, int64_t realmPort) {
  return gamecfg::WriteAuthData(gameDir, {.session = std::string(session),
                                          .masterApiId = masterApiId,
                                          .displayName = displayName.value_or(""),
                                          .realmKey = std::string(realmKey),
                                          .realmName = std::string(realmName),
                                          .realmHost = std::string(realmHost),
                                          .realmPort = realmPort});
}

}  // namespace hm::game
