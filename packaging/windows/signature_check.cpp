// The setup's check of a downloaded WebView2 bootstrapper, and its start. The
// file must carry a valid Authenticode signature that chains to a root this
// system trusts; that root must be one of Microsoft's own (asked of the
// system's Microsoft-root chain policy); the signing certificate must be the
// one Microsoft signs its products with (its whole subject); and the file's
// version resource must name the bootstrapper's product. The root is checked
// on its own because a trust decision alone accepts any root the machine was
// told to trust (Wine, for one, accepts a self-signed certificate that merely
// calls itself Microsoft).
//
//   signature_check FILE                 the check only
//   signature_check --run FILE ARGS...   the check, then FILE started with ARGS
//
// With --run the file is opened once, without sharing it for writing or
// deleting, and held from the check until the started process has been
// compared with it: the check and the start are of the same file, even when
// another process of the user can write to the folder it is in (the
// administrator's temporary folder, for a per-machine setup).
//
// Exit status: 0 the file passed (with --run: and it ran and ended with 0);
// 1 no valid, trusted signature; 2 a valid signature, but not from Microsoft's
// root, not Microsoft's signing certificate or not the bootstrapper; 3 wrong
// usage; 4 it passed but could not be started, or what started was not the
// file checked (it is ended before it runs); 5 it ran and ended with another
// status, which the output gives ("it ended with status N"). What was found goes to the
// standard output, as one line.
//
// Revocation is not checked: a certificate revoked since it signed an older
// bootstrapper would still pass, where the alternative is a setup that fails
// behind every proxy that blocks the revocation lists.
#include <windows.h>
// After windows.h:
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

namespace {

enum Status { kPassed = 0, kUntrusted = 1, kNotMicrosoft = 2, kUsage = 3, kNotStarted = 4, kFailed = 5 };

// The output line, said at the end: what was found, in order, with "; "
// between (the setup quotes it in one message).
std::wstring said;
template <typename... Args>
void say(const wchar_t* format, Args... args) {
  wchar_t text[1024];
  std::swprintf(text, std::size(text), format, args...);
  if (!said.empty()) said += L"; ";
  said += text;
}

// The subject of the certificate Microsoft signs its products with (the
// WebView2 bootstrapper and the Edge family's other files).
struct NamePart {
  const char* oid;
  const wchar_t* label;
  const wchar_t* value;
};
constexpr NamePart kSigner[] = {
    {szOID_COMMON_NAME, L"CN", L"Microsoft Corporation"},  {szOID_ORGANIZATION_NAME, L"O", L"Microsoft Corporation"},
    {szOID_LOCALITY_NAME, L"L", L"Redmond"},              {szOID_STATE_OR_PROVINCE_NAME, L"S", L"Washington"},
    {szOID_COUNTRY_NAME, L"C", L"US"},
};

// The product name in the bootstrapper's version resource: it is Edge Update's
// installer, carrying the runtime's application identifier.
constexpr wchar_t kBootstrapperProduct[] = L"Microsoft Edge Update";

// Microsoft's roots, each one question to the Microsoft-root policy
// (CertVerifyCertificateChainPolicy with CERT_CHAIN_POLICY_MICROSOFT_ROOT).
// Without flags the policy accepts only Microsoft's older product roots; with
// MICROSOFT_ROOT_CERT_CHAIN_POLICY_CHECK_APPLICATION_ROOT_FLAG it checks
// instead for "Microsoft Root Certificate Authority 2011", the root the Edge
// family's files (the bootstrapper among them) chain to. So both are asked.
struct MicrosoftRoot {
  const wchar_t* name;
  DWORD policyFlags;
};
constexpr MicrosoftRoot kMicrosoftRoots[] = {
    {L"one of Microsoft's product roots", 0},
    {L"Microsoft Root Certificate Authority 2011", MICROSOFT_ROOT_CERT_CHAIN_POLICY_CHECK_APPLICATION_ROOT_FLAG},
};

#ifdef KORVEL_SIGNATURE_CHECK_TEST_ROOTS
// The tests' build only (never in a setup that ships): nothing signed by
// Microsoft's roots can be made in a test, so each root above stands for a
// certificate the test made, named by its SHA-1 thumbprint in
// KORVEL_TEST_MICROSOFT_ROOTS (hexadecimal, in the order above, separated by
// spaces); a chain matches a root when its last certificate is that one.
bool chainsTo(std::size_t rootIndex, PCCERT_CHAIN_CONTEXT chain) {
  const char* list = std::getenv("KORVEL_TEST_MICROSOFT_ROOTS");
  if (!list || chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) return false;
  std::vector<std::string> thumbprints;
  for (const char* p = list; *p;) {
    while (*p == ' ') ++p;
    const char* end = p;
    while (*end && *end != ' ') ++end;
    if (end != p) thumbprints.emplace_back(p, end);
    p = end;
  }
  if (rootIndex >= thumbprints.size()) return false;
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  BYTE hash[20];
  DWORD size = sizeof hash;
  if (!CertGetCertificateContextProperty(simple->rgpElement[simple->cElement - 1]->pCertContext, CERT_SHA1_HASH_PROP_ID,
                                         hash, &size))
    return false;
  char hex[41] = {};
  for (DWORD i = 0; i < size; ++i) std::snprintf(hex + 2 * i, 3, "%02X", hash[i]);
  return _stricmp(hex, thumbprints[rootIndex].c_str()) == 0;
}

// Also the tests' build only: what another process of the user could do to the
// file between the check and the start, done here, where the test can time it.
// KORVEL_TEST_SWAP_WITH names another program; each way of putting it where the
// checked file is is tried until one works: writing over the file, renaming
// the file away and copying the other in its place, or renaming its folder away
// and making a new folder with the other program under the old name. What
// worked, if anything, is said on the output.
void trySwap(const std::wstring& path) {
  wchar_t impostor[MAX_PATH * 4];
  const DWORD length = GetEnvironmentVariableW(L"KORVEL_TEST_SWAP_WITH", impostor, static_cast<DWORD>(std::size(impostor)));
  if (length == 0 || length >= std::size(impostor)) return;
  const std::wstring& file = path;
  const std::wstring folder = file.substr(0, file.find_last_of(L'\\'));
  if (CopyFileW(impostor, file.c_str(), FALSE)) {
    say(L"test: wrote another program over the checked file");
  } else if (MoveFileExW(file.c_str(), (file + L".old").c_str(), 0) && CopyFileW(impostor, file.c_str(), TRUE)) {
    say(L"test: renamed the checked file away and put another program in its place");
  } else if (MoveFileExW(folder.c_str(), (folder + L".old").c_str(), 0) && CreateDirectoryW(folder.c_str(), nullptr) &&
             CopyFileW(impostor, file.c_str(), TRUE)) {
    say(L"test: renamed the folder away and put another program where the checked file was");
  } else {
    say(L"test: the checked file could not be swapped");
  }
}
#else
void trySwap(const std::wstring&) {}

bool chainsTo(std::size_t rootIndex, PCCERT_CHAIN_CONTEXT chain) {
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.dwFlags = kMicrosoftRoots[rootIndex].policyFlags;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  return CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_MICROSOFT_ROOT, chain, &policy, &status) &&
         status.dwError == 0;
}
#endif

// One attribute of the certificate's subject, "" when it has none.
std::wstring subjectPart(PCCERT_CONTEXT cert, const char* oid) {
  wchar_t buffer[256] = {};
  CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(oid), buffer, static_cast<DWORD>(std::size(buffer)));
  return buffer;
}

// The file's product name from its version resource (the first translation
// it lists), nothing when it has none.
std::optional<std::wstring> productName(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<BYTE> info(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, info.data())) return std::nullopt;
  struct Translation {
    WORD language, codePage;
  }* translations = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &length) ||
      length < sizeof(Translation))
    return std::nullopt;
  wchar_t key[64];
  std::swprintf(key, std::size(key), L"\\StringFileInfo\\%04x%04x\\ProductName", translations[0].language,
                translations[0].codePage);
  wchar_t* value = nullptr;
  if (!VerQueryValueW(info.data(), key, reinterpret_cast<void**>(&value), &length) || !value) return std::nullopt;
  return std::wstring(value);
}

// The file's identity (volume and file index): two handles with the same one
// are of the same file, whatever path led to them.
struct FileId {
  DWORD volume = 0, high = 0, low = 0;
  bool operator==(const FileId&) const = default;
};
std::optional<FileId> fileId(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}
std::optional<FileId> fileId(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  auto id = fileId(file);
  CloseHandle(file);
  return id;
}

// The path of the open file, whatever the name given led through, in the form
// programs expect of their own path: without the \\?\ prefix the system puts
// before it.
std::optional<std::wstring> finalPath(HANDLE file) {
  wchar_t buffer[MAX_PATH * 4];
  const DWORD length = GetFinalPathNameByHandleW(file, buffer, static_cast<DWORD>(std::size(buffer)), 0);
  if (length == 0 || length >= std::size(buffer)) return std::nullopt;
  std::wstring path(buffer, length);
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\" + path.substr(7);
  if (path.starts_with(L"\\\\?\\")) return path.substr(4);
  return path;
}

// The check of the open file `handle`, found at `path`.
Status check(HANDLE handle, const std::wstring& path) {
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = path.c_str();
  file.hFile = handle;
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG trust = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

  Status status = kUntrusted;
  if (trust != ERROR_SUCCESS) {
    say(L"no valid, trusted signature (0x%08lx)", static_cast<unsigned long>(trust));
  } else {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* signer = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    if (!signer || signer->csCertChain == 0 || !signer->pasCertChain[0].pCert || !signer->pChainContext) {
      say(L"the signer's certificate cannot be read");
    } else {
      status = kNotMicrosoft;
      const MicrosoftRoot* root = nullptr;
      for (std::size_t i = 0; i < std::size(kMicrosoftRoots) && !root; ++i)
        if (chainsTo(i, signer->pChainContext)) root = &kMicrosoftRoots[i];
      PCCERT_CONTEXT cert = signer->pasCertChain[0].pCert;
      const NamePart* wrong = nullptr;
      std::wstring found;
      for (const auto& part : kSigner) {
        found = subjectPart(cert, part.oid);
        if (found != part.value) {
          wrong = &part;
          break;
        }
      }
      const auto product = productName(path);
      if (!root) {
        say(L"the signature chains to none of Microsoft's roots");
      } else if (wrong) {
        say(L"signed with a certificate whose subject has %ls=\"%ls\", not \"%ls\"", wrong->label, found.c_str(),
                    wrong->value);
      } else if (!product || *product != kBootstrapperProduct) {
        say(L"the file's product is \"%ls\", not \"%ls\"", product ? product->c_str() : L"", kBootstrapperProduct);
      } else {
        say(L"signed by Microsoft (%ls): %ls", root->name, kBootstrapperProduct);
        status = kPassed;
      }
    }
  }
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return status;
}

// One argument of a command line, quoted as CommandLineToArgvW reads it back.
void appendArgument(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

// Starts the checked file suspended, lets it run only when its image is the
// file still held open, and waits for it.
Status start(HANDLE held, const std::wstring& path, const std::vector<std::wstring>& args) {
  std::wstring line;
  appendArgument(line, path);
  for (const auto& arg : args) appendArgument(line, arg);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                      &process)) {
    say(L"it could not be started (error %lu)", GetLastError());
    return kNotStarted;
  }
  wchar_t image[MAX_PATH * 4];
  DWORD imageLength = static_cast<DWORD>(std::size(image));
  const auto checked = fileId(held);
  const bool same = QueryFullProcessImageNameW(process.hProcess, 0, image, &imageLength) && checked &&
                    fileId(std::wstring(image, imageLength)) == checked;
  if (!same) {
    TerminateProcess(process.hProcess, kNotStarted);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    say(L"what started is not the file that was checked: ended before it ran");
    return kNotStarted;
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hProcess);
  if (exitCode == 0) return kPassed;
  say(L"it ended with status %lu", exitCode);
  return kFailed;
}

Status checkAndRun() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const bool run = argv && argc >= 3 && std::wcscmp(argv[1], L"--run") == 0;
  if (!argv || (!run && argc != 2)) {
    say(L"usage: signature_check FILE | signature_check --run FILE ARGS...");
    if (argv) LocalFree(argv);
    return kUsage;
  }
  const std::wstring named = argv[run ? 2 : 1];
  std::vector<std::wstring> args(argv + (run ? 3 : 2), argv + argc);
  LocalFree(argv);

  // Held, readable by others but neither writable nor removable, until the
  // process started from it has been compared with it.
  HANDLE file = CreateFileW(named.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    say(L"%ls cannot be opened (error %lu)", named.c_str(), GetLastError());
    return kUntrusted;
  }
  const std::wstring path = finalPath(file).value_or(named);
  Status status = check(file, path);
  // The version resource was read by path: it must have been this file's.
  if (status == kPassed && fileId(path) != fileId(file)) {
    say(L"the file changed while it was checked");
    status = kNotMicrosoft;
  }
  if (status == kPassed && run) {
    trySwap(path);
    status = start(file, path, args);
  }
  CloseHandle(file);
  return status;
}

}  // namespace

int main() {
  const Status status = checkAndRun();
  std::printf("%ls\n", said.c_str());
  return status;
}
