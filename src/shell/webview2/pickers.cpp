// The native pickers through IFileOpenDialog, on the UI thread.
#include <shobjidl.h>

#include "base/oserror.h"
#include "platform/windows/wide.h"
#include "shell/webview2/com.h"
#include "shell/webview2/host.h"

namespace hm::shell::webview2 {
namespace {

using platform::Narrow;
using platform::Wide;

struct Filter {
  std::string name, pattern;
};

// The presence of filter chooses the mode: with one the dialog picks an existing file, without one
// a folder. Cancelling is not an error but an empty string, so callers must treat an empty result
// as "nothing chosen".
Result<std::string> pick(HWND owner, const std::string& title, const std::string& folder,
                         const std::optional<Filter>& filter,
                         const std::function<void(const std::string&)>& diag) {
  ComPtr<IFileOpenDialog> dialog;
  HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileOpenDialog, reinterpret_cast<void**>(dialog.put()));
  if (FAILED(hr)) return Errorf("file dialog: %w", WinError(static_cast<unsigned long>(hr)));
  // diag may be an empty std::function, and calling that would throw.
  if (diag) diag(filter ? "webview2: file dialog opened" : "webview2: folder dialog opened");
  FILEOPENDIALOGOPTIONS options = FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR;
  options |= filter ? FOS_FILEMUSTEXIST : FOS_PICKFOLDERS;
  dialog->SetOptions(options);
  dialog->SetTitle(Wide(title).c_str());
  // Declared outside the if so that the buffers the filter spec points into stay alive until Show
  // has returned.
  std::wstring name, pattern;
  if (filter) {
    name = Wide(filter->name);
    pattern = Wide(filter->pattern);
    COMDLG_FILTERSPEC fileType{name.c_str(), pattern.c_str()};
    dialog->SetFileTypes(1, &fileType);
  }
  // A starting folder that can't be resolved, such as one since deleted, is not an error:
  // SetFolder is skipped and the dialog opens where it would by default.
  if (!folder.empty()) {
    ComPtr<IShellItem> item;
    if (SUCCEEDED(SHCreateItemFromParsingName(Wide(folder).c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(item.put()))))
      dialog->SetFolder(item.get());
  }
  hr = dialog->Show(owner);
  // Cancelling also comes back as a failed HRESULT, so this test must stand before the general
  // one, or closing the dialog would be reported as an error.
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::string();
  if (FAILED(hr)) return Errorf("file dialog: %w", WinError(static_cast<unsigned long>(hr)));
  ComPtr<IShellItem> result;
  LPWSTR path = nullptr;
  // A choice without a file system path ends like a cancel, with an empty string.
  if (FAILED(dialog->GetResult(result.put())) ||
      FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, &path)))
    return std::string();
  return Narrow(TakeString(path));
}

}  // namespace

Result<std::string> PickFolder(HWND owner, const std::string& title, const std::string& folder,
                               const std::function<void(const std::string&)>& diag) {
  return pick(owner, title, folder, std::nullopt, diag);
}

Result<std::string> PickFile(HWND owner, const std::string& title, const std::string& folder,
                             const std::string& filterName, const std::string& filterPattern,
                             const std::function<void(const std::string&)>& diag) {
  return pick(owner, title, folder, Filter{filterName, filterPattern}, diag);
}

}  // namespace hm::shell::webview2
