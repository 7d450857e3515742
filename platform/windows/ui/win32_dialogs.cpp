#include "platform/windows/ui/win32_dialogs.h"

#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/windows/win_text.h"

namespace korvel::platform::windows_backend {

namespace {

// Holds one reference to a COM object.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (p_) p_->Release();
  }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  // The out parameter of a call that hands over a reference.
  void** put() { return reinterpret_cast<void**>(&p_); }
  T** putTyped() { return &p_; }

 private:
  T* p_ = nullptr;
};

// The dialog thread's COM apartment, left when the thread's work is done.
class Apartment {
 public:
  Apartment() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  ~Apartment() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  bool entered() const { return SUCCEEDED(hr_); }

 private:
  HRESULT hr_;
};

// Text to show: ill-formed UTF-8 is shown with replacement characters rather
// than not at all.
std::wstring displayText(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), n);
  return out;
}

// Watches the owner window from the dialog's thread: a thread timer, run by
// the dialog's own modal loop, that calls `close` while the owner is gone
// until it reports that it has closed the dialog. The system does not end a
// dialog whose owner, on another thread, is destroyed: it only loses its owner.
class OwnerWatch {
 public:
  OwnerWatch(HWND owner, std::function<bool()> close) : owner_(owner), close_(std::move(close)) {
    if (!owner_) return;
    current_ = this;
    timer_ = SetTimer(nullptr, 0, kPeriodMs, &OwnerWatch::tick);
  }
  OwnerWatch(const OwnerWatch&) = delete;
  OwnerWatch& operator=(const OwnerWatch&) = delete;
  ~OwnerWatch() {
    if (timer_) KillTimer(nullptr, timer_);
    if (current_ == this) current_ = nullptr;
  }
  // The owner went while the dialog was open.
  bool ownerGone() const { return gone_; }

 private:
  static constexpr UINT kPeriodMs = 200;

  static void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
    OwnerWatch* self = current_;
    if (!self || self->closed_ || IsWindow(self->owner_)) return;
    self->gone_ = true;
    self->closed_ = self->close_();
  }

  static thread_local OwnerWatch* current_;
  HWND owner_;
  std::function<bool()> close_;
  UINT_PTR timer_ = 0;
  bool gone_ = false, closed_ = false;
};

thread_local OwnerWatch* OwnerWatch::current_ = nullptr;

// A shell item's file-system path; nothing for an item that has none.
std::optional<std::string> fileSystemPath(IShellItem* item) {
  wchar_t* path = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return std::nullopt;
  std::string out = fromWideGeneralized(path);
  CoTaskMemFree(path);
  return out;
}

std::optional<std::vector<std::string>> picksOf(IFileDialog* dialog, bool save) {
  std::vector<std::string> picks;
  if (save) {
    ComRef<IShellItem> item;
    if (FAILED(dialog->GetResult(item.putTyped()))) return std::nullopt;
    if (auto path = fileSystemPath(item.get())) picks.push_back(std::move(*path));
  } else {
    ComRef<IFileOpenDialog> open;
    ComRef<IShellItemArray> items;
    DWORD count = 0;
    if (FAILED(dialog->QueryInterface(IID_IFileOpenDialog, open.put())) || FAILED(open->GetResults(items.putTyped())) ||
        FAILED(items->GetCount(&count)))
      return std::nullopt;
    for (DWORD i = 0; i < count; ++i) {
      ComRef<IShellItem> item;
      if (FAILED(items->GetItemAt(i, item.putTyped()))) continue;
      if (auto path = fileSystemPath(item.get())) picks.push_back(std::move(*path));
    }
  }
  if (picks.empty()) return std::nullopt;  // a choice yields at least one path
  return picks;
}

std::optional<std::vector<std::string>> runFileDialog(HWND owner, const FileDialogPlan& plan) {
  Apartment apartment;
  if (!apartment.entered() || (owner && !IsWindow(owner))) return std::nullopt;
  const bool save = plan.mode == FileDialogMode::Save;
  ComRef<IFileDialog> dialog;
  if (FAILED(CoCreateInstance(save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFileDialog, dialog.put())))
    return std::nullopt;

  FILEOPENDIALOGOPTIONS options = 0;
  if (FAILED(dialog->GetOptions(&options))) return std::nullopt;
  if (plan.options) {
    options = *plan.options;
  } else {
    if (plan.picksSeveral()) options |= FOS_ALLOWMULTISELECT;
    if (plan.picksFolders()) options |= FOS_PICKFOLDERS;
  }
  // A shortcut is picked as the .lnk file it is, never as the place it leads
  // to: any page that may write in a folder can write one there, so following
  // it would let a pick reach what the user never chose (FOS_NODEREFERENCELINKS,
  // "_FILEOPENDIALOGOPTIONS enumeration", shobjidl_core.h).
  options |= FOS_NODEREFERENCELINKS;
  if (FAILED(dialog->SetOptions(options))) return std::nullopt;

  if (plan.caption && FAILED(dialog->SetTitle(displayText(*plan.caption).c_str()))) return std::nullopt;
  if (plan.startFolder) {
    std::string_view folder = *plan.startFolder;
    if (folder.starts_with("\\\\?\\")) folder.remove_prefix(4);
    // A folder that cannot be named or found is dropped: the dialog opens
    // where the system chooses.
    ComRef<IShellItem> item;
    auto wide = toWide(folder);
    if (wide && !wide->empty() &&
        SUCCEEDED(SHCreateItemFromParsingName(wide->c_str(), nullptr, IID_IShellItem, item.put())))
      dialog->SetFolder(item.get());
  }
  if (!plan.picksFolders()) {
    if (plan.fileName && FAILED(dialog->SetFileName(displayText(*plan.fileName).c_str()))) return std::nullopt;
    if (!plan.fileTypes.empty()) {
      std::vector<std::wstring> texts;
      texts.reserve(plan.fileTypes.size() * 2);
      for (const auto& type : plan.fileTypes) {
        texts.push_back(displayText(type.name));
        texts.push_back(displayText(type.pattern));
      }
      std::vector<COMDLG_FILTERSPEC> specs;
      for (std::size_t i = 0; i < texts.size(); i += 2) specs.push_back({texts[i].c_str(), texts[i + 1].c_str()});
      if (FAILED(dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data())) ||
          FAILED(dialog->SetFileTypeIndex(1)))
        return std::nullopt;
    }
    if (plan.defaultExtension && FAILED(dialog->SetDefaultExtension(displayText(*plan.defaultExtension).c_str())))
      return std::nullopt;
  }

  OwnerWatch watch(owner, [&dialog] { return SUCCEEDED(dialog->Close(HRESULT_FROM_WIN32(ERROR_CANCELLED))); });
  // Cancelled (HRESULT_FROM_WIN32(ERROR_CANCELLED)) or not shown: nothing.
  if (FAILED(dialog->Show(owner)) || watch.ownerGone()) return std::nullopt;
  return picksOf(dialog.get(), save);
}

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// The task dialog is in version 6 of the common controls only. A program
// whose manifest asks for them gets them by loading the library by name; a
// program without one (a test program) gets them through an activation
// context made from the manifest the shell library carries for its own use of
// them (resource 124). That context is then entered around each call, so that
// the dialog's controls are the version 6 ones too.
TaskDialogIndirectFn taskDialogOf(HMODULE library) {
  return reinterpret_cast<TaskDialogIndirectFn>(reinterpret_cast<void*>(GetProcAddress(library, "TaskDialogIndirect")));
}

struct CommonControls {
  TaskDialogIndirectFn taskDialog = nullptr;
  HANDLE context = INVALID_HANDLE_VALUE;
};

const CommonControls& commonControls() {
  static const CommonControls controls = [] {
    CommonControls c;
    if (HMODULE m = LoadLibraryW(L"comctl32.dll"))
      c.taskDialog = taskDialogOf(m);
    if (c.taskDialog) return c;
    wchar_t system[MAX_PATH];
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return c;
    std::wstring shell = std::wstring(system, n) + L"\\shell32.dll";
    ACTCTXW request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = shell.c_str();
    request.lpResourceName = MAKEINTRESOURCEW(124);
    HANDLE context = CreateActCtxW(&request);
    if (context == INVALID_HANDLE_VALUE) return c;
    ULONG_PTR cookie = 0;
    if (!ActivateActCtx(context, &cookie)) {
      ReleaseActCtx(context);
      return c;
    }
    HMODULE m = LoadLibraryW(L"comctl32.dll");
    DeactivateActCtx(0, cookie);
    if (m) c.taskDialog = taskDialogOf(m);
    if (c.taskDialog) {
      c.context = context;
    } else {
      ReleaseActCtx(context);
    }
    return c;
  }();
  return controls;
}

// Enters an activation context for the life of the object (none: nothing).
class ContextScope {
 public:
  explicit ContextScope(HANDLE context) {
    if (context != INVALID_HANDLE_VALUE && !ActivateActCtx(context, &cookie_)) cookie_ = 0;
  }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;
  ~ContextScope() {
    if (cookie_) DeactivateActCtx(0, cookie_);
  }

 private:
  ULONG_PTR cookie_ = 0;
};

// A label shown as written: an ampersand is not a mnemonic.
std::wstring buttonLabel(std::string_view label) {
  std::wstring out;
  for (wchar_t c : displayText(label)) {
    out += c;
    if (c == L'&') out += L'&';
  }
  return out;
}

struct TaskDialogState {
  HWND window = nullptr;
  bool allowCancellation = false;
  WNDPROC original = nullptr;
  bool buttonClicked = false;
};

// The task dialog of this thread (one at a time: it is modal).
thread_local TaskDialogState* currentTaskDialog = nullptr;

// Sees that a box which may be cancelled is cancelled by Escape, the close
// box and Alt+F4 even where it has no Cancel button: those reach the dialog
// as the command IDCANCEL without a control, and a task dialog that lets it
// pass without a button click (Wine's does) is ended here as cancelled.
LRESULT CALLBACK cancellingProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  TaskDialogState* state = currentTaskDialog;
  if (message == WM_COMMAND && LOWORD(w) == IDCANCEL && HIWORD(w) == BN_CLICKED && l == 0) {
    state->buttonClicked = false;
    LRESULT result = CallWindowProcW(state->original, window, message, w, l);
    if (!state->buttonClicked) EndDialog(window, IDCANCEL);
    return result;
  }
  return CallWindowProcW(state->original, window, message, w, l);
}

HRESULT CALLBACK taskDialogCallback(HWND window, UINT notification, WPARAM, LPARAM, LONG_PTR data) {
  auto* state = reinterpret_cast<TaskDialogState*>(data);
  if (notification == TDN_CREATED) {
    state->window = window;
    if (state->allowCancellation) {
      state->original = reinterpret_cast<WNDPROC>(
          SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&cancellingProc)));
    }
  } else if (notification == TDN_BUTTON_CLICKED) {
    state->buttonClicked = true;
  }
  return S_OK;
}

int runMessageBox(HWND owner, const MessageBoxPlan& plan) {
  // The task dialog needs no COM of its own, but what it hosts may.
  Apartment apartment;
  if (owner && !IsWindow(owner)) return 0;
  const CommonControls& controls = commonControls();
  if (!controls.taskDialog) return 0;

  const std::wstring caption = displayText(plan.caption), text = displayText(plan.text);
  std::vector<std::wstring> labels;
  for (const auto& b : plan.customButtons) labels.push_back(buttonLabel(b.label));
  std::vector<TASKDIALOG_BUTTON> buttons;
  for (std::size_t i = 0; i < labels.size(); ++i) buttons.push_back({plan.customButtons[i].id, labels[i].c_str()});

  TaskDialogState state;
  state.allowCancellation = (plan.flags & kAllowCancellation) != 0;
  currentTaskDialog = &state;
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  config.dwFlags = static_cast<TASKDIALOG_FLAGS>(plan.flags);
  config.dwCommonButtons = static_cast<TASKDIALOG_COMMON_BUTTON_FLAGS>(plan.commonButtons);
  config.pszWindowTitle = caption.c_str();
  config.pszMainIcon = plan.kind == MessageKind::Warning ? TD_WARNING_ICON
                       : plan.kind == MessageKind::Error ? TD_ERROR_ICON
                                                         : TD_INFORMATION_ICON;
  config.pszContent = text.c_str();
  config.cButtons = static_cast<UINT>(buttons.size());
  config.pButtons = buttons.empty() ? nullptr : buttons.data();
  const auto shown = plan.buttons();
  if (!shown.empty()) config.nDefaultButton = shown.front().id;
  config.pfCallback = &taskDialogCallback;
  config.lpCallbackData = reinterpret_cast<LONG_PTR>(&state);

  const bool hasCancel = (plan.commonButtons & kCancelButton) != 0;
  // The owner went: the box is closed by one of its own buttons (which it
  // obeys whatever its flags), and the answer is that of no button.
  int closer = hasCancel                     ? IDCANCEL
               : !plan.customButtons.empty() ? plan.customButtons.front().id
               : (plan.commonButtons & kYesButton) ? IDYES
               : (plan.commonButtons & kNoButton)  ? IDNO
                                                   : IDOK;
  OwnerWatch watch(owner, [&state, closer] {
    return state.window && PostMessageW(state.window, TDM_CLICK_BUTTON, static_cast<WPARAM>(closer), 0);
  });

  int pressed = 0;
  HRESULT hr;
  {
    ContextScope scope(controls.context);
    hr = controls.taskDialog(&config, &pressed, nullptr, nullptr);
  }
  currentTaskDialog = nullptr;
  if (FAILED(hr) || watch.ownerGone()) return 0;
  // Cancelling a box without a Cancel button (close box, Escape, Alt+F4) is
  // reported as IDCANCEL; that is no button of the box.
  if (pressed == IDCANCEL && !hasCancel) {
    bool custom = false;
    for (const auto& b : plan.customButtons) custom = custom || b.id == IDCANCEL;
    if (!custom) return 0;
  }
  return pressed;
}

// Shows a dialog on a thread of its own and posts its answer to the UI
// thread: `show` gives the answer, `answer` hands it to `done` there, and
// `none` is the answer when no thread can be started.
template <class Done, class Answer>
void onOwnThread(Done done, MainThread& ui, std::function<Answer()> show, Answer none) {
  auto shared = std::make_shared<Done>(std::move(done));
  auto post = [&ui, shared](Answer answer) {
    ui.post([shared, answer = std::move(answer)]() mutable {
      if (*shared) (*shared)(std::move(answer));
    });
  };
  try {
    std::thread([post, show = std::move(show)] { post(show()); }).detach();
  } catch (const std::system_error&) {
    post(std::move(none));
  }
}

}  // namespace

void showFileDialog(HWND owner, const FileDialogPlan& plan, FileDialogDone done, MainThread& ui) {
  using Picks = std::optional<std::vector<std::string>>;
  onOwnThread<FileDialogDone, Picks>(std::move(done), ui, [owner, plan] { return runFileDialog(owner, plan); },
                                     std::nullopt);
}

void showMessageBox(HWND owner, const MessageBoxPlan& plan, MessageBoxDone done, MainThread& ui) {
  onOwnThread<MessageBoxDone, int>(std::move(done), ui, [owner, plan] { return runMessageBox(owner, plan); }, 0);
}

}  // namespace korvel::platform::windows_backend
