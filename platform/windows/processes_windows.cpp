#include "platform/windows/processes_windows.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/windows/file_system_windows.h"
#include "platform/windows/win_text.h"

namespace korvel::platform::windows_backend {

base::Result<std::wstring> commandLine(std::wstring_view program, const std::vector<std::wstring>& args) {
  if (program.find(L'"') != std::wstring_view::npos) return std::unexpected(systemError(ERROR_INVALID_PARAMETER));
  std::wstring out = L"\"";
  out += program;
  out += L'"';
  for (const auto& arg : args) {
    out += L' ';
    const bool quote = arg.empty() || arg.find_first_of(L" \t") != std::wstring::npos;
    if (quote) out += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
      if (c == L'\\') {
        ++backslashes;
      } else {
        if (c == L'"') out.append(backslashes + 1, L'\\');
        backslashes = 0;
      }
      out += c;
    }
    if (quote) {
      out.append(backslashes, L'\\');
      out += L'"';
    }
  }
  return out;
}

namespace {

bool lessIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_LESS_THAN;
}

bool equalIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace

std::wstring environmentBlock(std::vector<std::pair<std::wstring, std::wstring>> vars) {
  std::stable_sort(vars.begin(), vars.end(), [](const auto& a, const auto& b) { return lessIgnoringCase(a.first, b.first); });
  std::wstring block;
  for (const auto& [name, value] : vars) {
    block += name;
    block += L'=';
    block += value;
    block += L'\0';
  }
  // An empty block is still two NULs.
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

namespace {

// One end of a pipe for the child (inheritable, blocking) and one for this
// process (overlapped, so that a wait on it can be cancelled). Anonymous pipes
// cannot be waited on that way, so each pipe is a named pipe of its own.
struct PipePair {
  Handle ours;
  Handle theirs;
};

base::Result<PipePair> makePipe(bool weRead) {
  static std::atomic<unsigned long> counter{0};
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::wstring name = L"\\\\.\\pipe\\korvel-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(GetTickCount64());
    DWORD access = (weRead ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) | FILE_FLAG_OVERLAPPED |
                   FILE_FLAG_FIRST_PIPE_INSTANCE;
    Handle ours(CreateNamedPipeW(name.c_str(), access, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT |
                                 PIPE_REJECT_REMOTE_CLIENTS, 1, 65536, 65536, 0, nullptr));
    if (!ours) {
      DWORD code = GetLastError();
      if (code == ERROR_ACCESS_DENIED || code == ERROR_PIPE_BUSY) continue;  // the name was taken
      return std::unexpected(systemError(code));
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    DWORD theirAccess = weRead ? (GENERIC_WRITE | FILE_READ_ATTRIBUTES) : (GENERIC_READ | FILE_WRITE_ATTRIBUTES);
    Handle theirs(CreateFileW(name.c_str(), theirAccess, 0, &inherit, OPEN_EXISTING, 0, nullptr));
    if (!theirs) return std::unexpected(lastError());
    return PipePair{std::move(ours), std::move(theirs)};
  }
  return std::unexpected(systemError(ERROR_PIPE_BUSY));
}

class WindowsChild final : public ChildProcess {
 public:
  WindowsChild(PROCESS_INFORMATION info, Handle job, Handle input, Handle output, Handle error, Handle cancel)
      : process_(info.hProcess), id_(info.dwProcessId), job_(std::move(job)), input_(std::move(input)),
        output_(std::move(output)), error_(std::move(error)), cancel_(std::move(cancel)) {}

  std::uint32_t id() const override { return id_; }

  base::Result<void> writeInput(std::span<const std::uint8_t> bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
      auto n = transfer(input_.get(), const_cast<std::uint8_t*>(bytes.data() + done), chunk, false);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return std::unexpected(systemError(ERROR_OPERATION_ABORTED));
      done += *n;
    }
    return {};
  }

  base::Result<std::size_t> read(ChildStream stream, std::span<std::uint8_t> buffer) override {
    HANDLE h = stream == ChildStream::Stdout ? output_.get() : error_.get();
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 20));
    return transfer(h, buffer.data(), chunk, true);
  }

  void cancelIo() override { SetEvent(cancel_.get()); }

  base::Result<void> waitForExit() override {
    if (WaitForSingleObject(process_.get(), INFINITE) == WAIT_FAILED) return std::unexpected(lastError());
    return {};
  }

  base::Result<ChildExit> collect() override {
    std::lock_guard lock(mutex_);
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code)) return std::unexpected(lastError());
    collected_ = true;
    return ChildExit{static_cast<std::int32_t>(code), std::nullopt};
  }

  base::Result<void> stop() override {
    std::lock_guard lock(mutex_);
    if (collected_) return {};
    // The whole job: the child and whatever it started.
    if (TerminateJobObject(job_.get(), 1)) return {};
    if (TerminateProcess(process_.get(), 1)) return {};
    DWORD code = GetLastError();
    // One that has already ended cannot be terminated, and need not be.
    if (WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) return {};
    return std::unexpected(systemError(code));
  }

 private:
  // One overlapped read or write that gives up once I/O is cancelled: the
  // bytes moved, 0 at the pipe's end or when cancelled.
  base::Result<std::size_t> transfer(HANDLE h, std::uint8_t* data, DWORD size, bool reading) {
    if (WaitForSingleObject(cancel_.get(), 0) == WAIT_OBJECT_0) return 0;
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return std::unexpected(lastError());
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    DWORD moved = 0;
    BOOL ok = reading ? ReadFile(h, data, size, nullptr, &ov) : WriteFile(h, data, size, nullptr, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
      HANDLE waits[2] = {event.get(), cancel_.get()};
      DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      if (which == WAIT_OBJECT_0 + 1) CancelIoEx(h, &ov);
      ok = GetOverlappedResult(h, &ov, &moved, TRUE);
      if (!ok && GetLastError() == ERROR_OPERATION_ABORTED) return 0;
    } else if (ok) {
      ok = GetOverlappedResult(h, &ov, &moved, TRUE);
    }
    if (!ok) {
      DWORD code = GetLastError();
      if (code == ERROR_BROKEN_PIPE || (reading && code == ERROR_HANDLE_EOF)) return 0;
      return std::unexpected(systemError(code));
    }
    return static_cast<std::size_t>(moved);
  }

  Handle process_;
  const std::uint32_t id_;
  Handle job_;
  Handle input_, output_, error_, cancel_;
  std::mutex mutex_;  // guards collected_
  bool collected_ = false;
};

// This process's environment as name/value pairs. Entries whose name starts
// with "=" (the per-drive working folders) are the system's own and stay out.
std::vector<std::pair<std::wstring, std::wstring>> ownEnvironment() {
  std::vector<std::pair<std::wstring, std::wstring>> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return out;
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
    std::wstring_view entry(p);
    std::size_t eq = entry.find(L'=', 1);
    if (entry.starts_with(L'=') || eq == std::wstring_view::npos) continue;
    out.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  FreeEnvironmentStringsW(block);
  return out;
}

bool isFile(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A bare program name looked up on a search path: the name as it is, and
// with ".exe" when it has no extension.
std::optional<std::wstring> findOnPath(const std::wstring& name, std::wstring_view searchPath) {
  const bool hasExtension = name.find(L'.') != std::wstring::npos;
  while (!searchPath.empty()) {
    std::size_t semicolon = searchPath.find(L';');
    std::wstring folder(searchPath.substr(0, semicolon));
    searchPath = semicolon == std::wstring_view::npos ? std::wstring_view() : searchPath.substr(semicolon + 1);
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') folder = folder.substr(1, folder.size() - 2);
    if (folder.empty()) continue;
    if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    if (isFile(folder + name)) return folder + name;
    if (!hasExtension && isFile(folder + name + L".exe")) return folder + name + L".exe";
  }
  return std::nullopt;
}

// Handles a child is started with: exactly the listed ones are inherited.
struct InheritList {
  std::vector<std::uint8_t> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
  std::vector<HANDLE> handles;
  explicit InheritList(std::vector<HANDLE> hs) : handles(std::move(hs)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage.resize(size);
    list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size) ||
        !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                   handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
      if (list) DeleteProcThreadAttributeList(list);
      list = nullptr;
    }
  }
  ~InheritList() {
    if (list) DeleteProcThreadAttributeList(list);
  }
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
};

base::Result<std::vector<std::wstring>> wideArgs(const std::vector<std::string>& args) {
  std::vector<std::wstring> out;
  for (const auto& a : args) {
    auto w = toWide(a);
    if (!w || a.find('\0') != std::string::npos) return std::unexpected(systemError(ERROR_INVALID_PARAMETER));
    out.push_back(std::move(*w));
  }
  return out;
}

}  // namespace

WindowsProcesses::WindowsProcesses() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return;
  for (int i = 1; i < count; ++i) arguments_.push_back(fromWideLossy(argv[i]));
  LocalFree(argv);
}

base::Result<std::shared_ptr<ChildProcess>> WindowsProcesses::spawn(const SpawnRequest& request) const {
  std::vector<std::pair<std::wstring, std::wstring>> vars;
  if (request.inheritEnvironment) vars = ownEnvironment();
  for (const auto& [name, value] : request.env) {
    auto n = toWide(name);
    auto v = toWide(value);
    if (!n || !v || n->empty() || n->find(L'=') != std::wstring::npos || n->find(L'\0') != std::wstring::npos ||
        v->find(L'\0') != std::wstring::npos)
      return std::unexpected(systemError(ERROR_INVALID_PARAMETER));
    auto same = std::find_if(vars.begin(), vars.end(), [&](const auto& e) { return equalIgnoringCase(e.first, *n); });
    if (same != vars.end())
      same->second = *v;
    else
      vars.emplace_back(*n, *v);
  }

  auto program = toWide(request.program);
  if (!program || program->empty() || request.program.find('\0') != std::string::npos)
    return std::unexpected(systemError(ERROR_FILE_NOT_FOUND));
  std::wstring application;  // empty: the system searches for the program
  if (program->find_first_of(L"\\/") != std::wstring::npos) {
    application = *nativePath(request.program);
  } else {
    // This process's own search path: the child's environment may come from
    // the page, which would then choose the program that runs.
    const auto own = ownEnvironment();
    auto path = std::find_if(own.begin(), own.end(), [](const auto& e) { return equalIgnoringCase(e.first, L"PATH"); });
    if (path != own.end())
      if (auto found = findOnPath(*program, path->second)) application = *found;
  }
  auto args = wideArgs(request.args);
  if (!args) return std::unexpected(args.error());
  auto line = commandLine(*program, *args);
  if (!line) return std::unexpected(line.error());
  std::optional<std::wstring> cwd;
  if (request.cwd) {
    cwd = nativePath(*request.cwd);
    if (!cwd) return std::unexpected(systemError(ERROR_DIRECTORY));
  }
  std::wstring block = environmentBlock(std::move(vars));

  auto input = makePipe(false);
  if (!input) return std::unexpected(input.error());
  auto output = makePipe(true);
  if (!output) return std::unexpected(output.error());
  auto error = makePipe(true);
  if (!error) return std::unexpected(error.error());
  Handle cancel(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!cancel) return std::unexpected(lastError());

  // The child's job: ended with its last handle, which is this process's, so
  // the child and what it starts end with this program at the latest.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return std::unexpected(lastError());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return std::unexpected(lastError());

  InheritList inherit({input->theirs.get(), output->theirs.get(), error->theirs.get()});
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input->theirs.get();
  startup.StartupInfo.hStdOutput = output->theirs.get();
  startup.StartupInfo.hStdError = error->theirs.get();
  startup.lpAttributeList = inherit.list;
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                (inherit.list ? EXTENDED_STARTUPINFO_PRESENT : 0);
  PROCESS_INFORMATION info{};
  {
    // Without a handle list, every inheritable handle goes along: starts are
    // then taken one at a time so that no child gets another's pipe ends.
    static std::mutex serial;
    std::unique_lock lock(serial, std::defer_lock);
    if (!inherit.list) lock.lock();
    if (!CreateProcessW(application.empty() ? nullptr : application.c_str(), line->data(), nullptr, nullptr, TRUE,
                        flags, block.data(), cwd ? cwd->c_str() : nullptr, &startup.StartupInfo, &info))
      return std::unexpected(lastError());
  }
  Handle thread(info.hThread);
  if (!AssignProcessToJobObject(job.get(), info.hProcess)) {
    DWORD code = GetLastError();
    TerminateProcess(info.hProcess, 1);
    CloseHandle(info.hProcess);
    return std::unexpected(systemError(code));
  }
  ResumeThread(thread.get());
  return std::make_shared<WindowsChild>(info, std::move(job), std::move(input->ours), std::move(output->ours),
                                        std::move(error->ours), std::move(cancel));
}

base::Result<void> WindowsProcesses::startDetached(const std::string& program,
                                                   const std::vector<std::string>& args) const {
  auto wide = toWide(program);
  if (!wide || wide->empty() || program.find('\0') != std::string::npos)
    return std::unexpected(systemError(ERROR_FILE_NOT_FOUND));
  std::wstring application;
  if (wide->find_first_of(L"\\/") != std::wstring::npos) application = *nativePath(program);
  auto wargs = wideArgs(args);
  if (!wargs) return std::unexpected(wargs.error());
  auto line = commandLine(*wide, *wargs);
  if (!line) return std::unexpected(line.error());
  // This process's standard streams, where it has them, and nothing else.
  std::vector<HANDLE> streams;
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE h = GetStdHandle(which);
    if (h && h != INVALID_HANDLE_VALUE && SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) &&
        std::find(streams.begin(), streams.end(), h) == streams.end())
      streams.push_back(h);
  }
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.StartupInfo.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.StartupInfo.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::optional<InheritList> inherit;
  if (!streams.empty()) inherit.emplace(streams);
  startup.lpAttributeList = inherit ? inherit->list : nullptr;
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | (startup.lpAttributeList ? EXTENDED_STARTUPINFO_PRESENT : 0);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(application.empty() ? nullptr : application.c_str(), line->data(), nullptr, nullptr,
                      startup.lpAttributeList != nullptr, flags, nullptr, nullptr, &startup.StartupInfo, &info))
    return std::unexpected(lastError());
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return {};
}

}  // namespace korvel::platform::windows_backend
