// A small multiplayer client and a release description for it, shared by the
// publisher's suites.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/files.h"
#include "base/json.h"

namespace hm::publish::testing {

// path -> content. One file spans several 256 KiB chunks and compresses well,
// one is empty, one has a space and non-ASCII letters in its name, and two
// share their content.
inline std::map<std::string, std::string> SampleClient() {
  std::string big;
  for (int i = 0; big.size() < 700 * 1024; i++)
    big += "line " + std::to_string(i) + " of the client\n";
  std::string binary;
  for (int i = 0; i < 5000; i++) binary += static_cast<char>((i * 7919) % 256);
  return {
      {"Data/Platform/Plugins/hollowmarch-client.js", big},
      {"Data/Platform/Distribution/version.txt", "0.1.0\n"},
      {"Data/SKSE/Plugins/hollowmarch.dll", binary},
      {"Data/Platform/Empty.txt", ""},
      {"Data/Interface/Übersetzung eins.txt", "Willkommen\n"},
      {"Data/Interface/copy-of-version.txt", "0.1.0\n"},
  };
}

inline void WriteClient(const fs::path& dir, const std::map<std::string, std::string>& files) {
  for (const auto& [path, content] : files) {
    fs::path p = dir / PathFromUtf8(path);
    ASSERT_FALSE(MkdirAll(p.parent_path())) << path;
    ASSERT_FALSE(WriteFile(p, content)) << path;
  }
}

// The release description as an operator writes it; baseUrl as given.
inline json::Value SampleRelease(const std::string& baseUrl) {
  json::Value r = json::Value::parse(R"({
    "channel": "",
    "clientVersion": "0.1.0",
    "server": {"name": "Hollowmarch Test", "host": "localhost", "ip": "127.0.0.1", "port": 7777},
    "game": {"supportedVersions": ["1.6.1170.0", "1.6.640.0"], "helpUrl": "https://example.test/help"},
    "skse": {
      "1.6.1170.0": {"version": "2.2.6", "dll": "skse64_1_6_1170.dll", "loader": "skse64_loader.exe",
                     "archiveName": "skse64_2_02_06.7z", "downloadPage": "https://example.test/skse"},
      "1.6.640.0": {"version": "2.2.3", "dll": "skse64_1_6_640.dll", "loader": "skse64_loader.exe",
                    "archiveName": "skse64_2_02_03.7z", "downloadPage": "https://example.test/skse",
                    "directUrl": "https://example.test/skse64_2_02_03.7z",
                    "sha256": "0000000000000000000000000000000000000000000000000000000000000000"}
    },
    "launcher": {"version": "1.5.0", "url": "", "sha256": ""},
    "clientSettings": {"gameData": {"note": "<b>&</b>"}},
    "accounts": {"enabled": true, "mode": "password", "apiBase": "https://accounts.example.test",
                 "serverKey": "test", "registerOpen": false},
    "blocked": [{"file": "cheat.dll", "severity": "block", "reason": "unfair"}],
    "news": [{"id": "1", "tag": "patch", "title": "Patch", "body": "Notes", "url": "", "at": "2026-01-01"}]
  })");
  r["baseUrl"] = baseUrl;
  return r;
}

}  // namespace hm::publish::testing
