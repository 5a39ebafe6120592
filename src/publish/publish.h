// The server operator's side of the manifest: a release description plus a
// folder with the multiplayer client's files become the documents the launcher
// reads, as plain files for any static web host. OUT_DIR/manifest.json (or
// manifest-<channel>.json) and OUT_DIR/files/<sha256>; baseUrl points at the
// files folder as it is served.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/files.h"
#include "base/result.h"
#include "manifest/manifest.h"
#include "progress/progress.h"

namespace hm::publish {

// Reads a release description: a manifest document without "files" (they come
// from the client folder), "schema" and "generatedAt". Everything the launcher
// would refuse or silently ignore is refused here: Parse's rules, a baseUrl
// that is not an http(s) URL, a supported game version without a usable SKSE
// entry, an unsafe SKSE path, a digest that is not 64 hexadecimal digits. So
// is anything hostile: a control character in a name, a URL that is not plain
// http(s), an SKSE archive name that is not a plain file name.
Result<manifest::Manifest> ReadRelease(std::string_view bytes);

// What the release may do but should not: a supported game version whose
// SKSE entry has no digest (players then confirm the archive they found).
std::vector<std::string> Warnings(const manifest::Manifest& release);

struct ClientFile {
  std::string path;  // relative to the client folder, forward slashes
  fs::path file;
  int64_t size = 0;
  std::string sha256;  // lower case
};

// Lists and hashes the client folder (sorted by path). Refuses a path the
// launcher would refuse, with Parse's message, names that differ only in
// letter case, names that are not UTF-8, links to folders and an empty folder.
Result<std::vector<ClientFile>> ReadClient(const Context& ctx, const fs::path& clientDir,
                                           progress::Reporter* rep);

// The manifest document of release with these files, validated exactly as the
// launcher reads it.
Result<std::string> Document(manifest::Manifest release, const std::vector<ClientFile>& files,
                             std::string generatedAt);

// "manifest.json" for the default channel, else "manifest-<channel>.json".
std::string ManifestName(std::string_view channel);

struct Summary {
  int files = 0;
  int64_t bytes = 0;
  int newFiles = 0;  // copied into the files folder by this run
  int64_t newBytes = 0;
  fs::path manifest;
};

// Publishes clientDir into outDir. Everything is checked before the first
// write; files already stored under their digest (and intact) are not copied
// again; each copy is written under a temporary name, checked against its
// digest and renamed into place; the manifest comes last, atomically, so a host
// serving outDir meanwhile never offers a manifest whose files are missing.
// With a signing key (PEM), the manifest's signature is written just before
// it. Nothing is ever deleted: players still on the previous release keep
// theirs.
Result<Summary> Publish(const Context& ctx, const fs::path& clientDir, const fs::path& outDir,
                        const manifest::Manifest& release, progress::Reporter* rep,
                        std::string_view signingKey = {});

// A new signing key written to keyFile (never over an existing file; only
// the owner may read it). Returns the public key's text form.
Result<std::string> Keygen(const fs::path& keyFile);
// The public key's text form of the signing key in keyFile.
Result<std::string> PublicKeyOf(const fs::path& keyFile);
// Signs file with the key in keyFile into file + ".sig" (replaced whole).
Result<fs::path> SignFile(const fs::path& keyFile, const fs::path& file);

// path + ".sig".
fs::path SignaturePath(const fs::path& path);

// Local time as RFC 3339, for generatedAt.
std::string Now();

}  // namespace hm::publish
