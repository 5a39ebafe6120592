/*
 * Fetches a setup program, lets it run only once its signature and signer name pass, and turns
 * each failure into an Error with readable text. InstallRuntime drives the steps and stops at the
 * first that fails, with VerifyPublisher standing between download and launch. Nothing is kept
 * between calls: the downloaded file lives in a temporary folder held by a local variable, which
 * must stay in scope until the child process has ended.
 */
#include "shell/webview2/installer.h"

#include <windows.h>

#include <softpub.h>
#include <wintrust.h>

#include <cstdio>

#include "base/files.h"
#include "base/format.h"
#include "base/url.h"
#include "fetch/fetch.h"
#include "platform/process.h"
#include "platform/windows/wide.h"

namespace hm::shell::webview2 {
namespace {

// Far above the real bootstrapper (under 2 MB): a body past it is not one.
constexpr int64_t kMaxBootstrapperBytes = 64 << 20;

std::string hex(unsigned long v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lx", v);
  return buf;
}

std::string trustText(LONG status) {
  // These codes have their top bit set, so they are negative as a LONG; the unsigned cast lets
  // them match the labels.
  switch (static_cast<unsigned long>(status)) {
    case 0x800B0100UL:  // TRUST_E_NOSIGNATURE
      return "it carries no signature";
    case 0x80096010UL:  // TRUST_E_BAD_DIGEST
      return "it was changed after it was signed";
    case 0x800B0109UL:  // CERT_E_UNTRUSTEDROOT
      return "its signature does not lead to a trusted authority";
    case 0x800B0101UL:  // CERT_E_EXPIRED
      return "its signing certificate has expired";
    default:
      return "its signature was refused (error " + hex(static_cast<unsigned long>(status)) + ")";
  }
}

// The signer's common name, read from a verification's state.
std::string signerName(HANDLE state) {
  CRYPT_PROVIDER_DATA* data = WTHelperProvDataFromStateData(state);
  CRYPT_PROVIDER_SGNR* signer = data ? WTHelperGetProvSignerFromChain(data, 0, FALSE, 0) : nullptr;
  // The first chain element is the signer's own certificate, and this check makes reading it
  // valid. The empty name returned here cannot equal kRuntimePublisher, so the caller refuses the
  // file.
  if (signer == nullptr || signer->csCertChain == 0) return "";
  wchar_t name[256] = {};
  CertGetNameStringW(signer->pasCertChain[0].pCert, CERT_NAME_ATTR_TYPE, 0,
                     const_cast<char*>(szOID_COMMON_NAME), name, 256);
  return platform::Narrow(name);
}

}  // namespace

Error VerifyPublisher(const std::filesystem::path& file, std::string_view publisher) {
  // info points into this string and data points to info, so both must outlive the closing
  // WinVerifyTrust call.
  std::wstring path = file.wstring();
  WINTRUST_FILE_INFO info{};
  info.cbStruct = sizeof info;
  info.pcwszFilePath = path.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  // Revocation lists need the network the check may not have; the chain and
  // the digest are checked.
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  // The name has to be read here, because the closing call below releases the state it comes from.
  // That call is made after a refusal too, so both error returns wait until it is done.
  std::string signer = status == 0 ? signerName(data.hWVTStateData) : "";
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  if (status != 0) return Errorf("%s: %s", PathToUtf8(file.filename()), trustText(status));
  // A valid signature is not enough: the name must match whole and in the same letter case.
  if (signer != publisher)
    return Errorf("%s: signed by %q, not by %q", PathToUtf8(file.filename()), signer, publisher);
  return Error();
}

Error InstallRuntime(const Context& ctx, const std::string& url,
                     const std::function<void(const std::string&)>& diag) {
  auto parsed = ParseURL(url);
  if (!parsed) return Errorf("the runtime's installer: %w", parsed.error());
  if (parsed->scheme != "https")
    return Errorf("the runtime's installer: %q is not an https address", url);
  auto dir = TempDir::Create("hollowmarch-webview2-");
  if (!dir) return Errorf("the runtime's installer: %w", dir.error());
  fs::path exe = dir->Path() / "MicrosoftEdgeWebview2Setup.exe";
  diag(Sprintf("webview2: downloading the runtime's installer from %s", url));
  if (Error err = fetch::DownloadAtMost(ctx, url, exe, "", kMaxBootstrapperBytes, nullptr))
    return Errorf("downloading the runtime's installer: %w", err);
  if (Error err = VerifyPublisher(exe, kRuntimePublisher))
    return Errorf("the runtime's installer is not Microsoft's: %w", err);
  diag("webview2: running the runtime's installer");
  auto status = platform::RunToEnd(PathToUtf8(exe), {"/install"},
                                   {.detach = platform::SpawnOptions::Detach::None});
  if (!status) return Errorf("running the runtime's installer: %w", status.error());
  // An error above means the program could not be run; here it ran and reported failure. A status
  // of 1603 is shown as 0x00000643.
  if (*status != 0)
    return Errorf("the runtime's installer ended with status %s",
                  hex(static_cast<unsigned long>(*status)));
  return Error();
}

}  // namespace hm::shell::webview2
