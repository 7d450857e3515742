#include "tests/platform/windows/fake_webview2.h"

#include <objbase.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <stdexcept>

#include "base/json.h"
#include "platform/web_view.h"
#include "platform/windows/win_text.h"
#include "tests/platform/windows/page_host_link.h"

namespace korvel::testing::fake_webview2 {

using namespace wv2;

#define FAKE_METHOD HRESULT STDMETHODCALLTYPE

// --- The runtime's core: its thread, its completions and its records --------

namespace {

constexpr UINT kRunCompletion = WM_APP + 1;
constexpr UINT kPageHostLines = WM_APP + 2;
// UTF-16 units of text a line to the page host carries at most; a longer
// text goes in pieces (page_host_link.mjs).
constexpr std::size_t kLinkPiece = std::size_t{4} << 20;
constexpr wchar_t kWindowClass[] = L"KorvelFakeWebView2Runtime";
const HRESULT kInvalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

FakeWebView2Runtime* currentRuntime = nullptr;

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// A piece line, {"t":"piece","text":...}, written straight from UTF-16 in one
// pass: a long text is most of what crosses the line, and a general JSON
// writer would first make it UTF-8 and then escape it byte by byte.
constexpr std::string_view kPieceStart = R"({"t":"piece","text":")";
constexpr std::string_view kPieceEnd = R"("})";

std::string pieceLine(std::wstring_view text) {
  std::string out;
  out.reserve(kPieceStart.size() + text.size() + text.size() / 8 + kPieceEnd.size());
  out += kPieceStart;
  constexpr char hex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned c = text[i];
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      }
    } else if (c < 0x800) {
      out += {static_cast<char>(0xc0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3f))};
    } else if (IS_HIGH_SURROGATE(c) && i + 1 < text.size() && IS_LOW_SURROGATE(text[i + 1])) {
      const unsigned point = 0x10000 + ((c - 0xd800) << 10) + (static_cast<unsigned>(text[++i]) - 0xdc00);
      out += {static_cast<char>(0xf0 | (point >> 18)), static_cast<char>(0x80 | ((point >> 12) & 0x3f)),
              static_cast<char>(0x80 | ((point >> 6) & 0x3f)), static_cast<char>(0x80 | (point & 0x3f))};
    } else {
      const unsigned unit = (c >= 0xd800 && c <= 0xdfff) ? 0xfffd : c;  // unpaired: U+FFFD, as fromWideLossy
      out += {static_cast<char>(0xe0 | (unit >> 12)), static_cast<char>(0x80 | ((unit >> 6) & 0x3f)),
              static_cast<char>(0x80 | (unit & 0x3f))};
    }
  }
  out += kPieceEnd;
  return out;
}

// Appends the text of a piece line, as the host writes it (JSON.stringify of
// {t, text}: UTF-8, the escapes of JSON), decoded straight to UTF-16; false
// for a line of another form, which then takes the general reader.
bool appendPiece(std::string_view line, std::wstring& to) {
  if (!line.starts_with(kPieceStart) || !line.ends_with(kPieceEnd)) return false;
  const std::string_view body = line.substr(kPieceStart.size(), line.size() - kPieceStart.size() - kPieceEnd.size());
  const std::size_t start = to.size();
  to.reserve(start + body.size());
  const auto fail = [&] {
    to.resize(start);
    return false;
  };
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < body.size();) {
    // A run of plain ASCII, widened whole.
    std::size_t end = i;
    while (end < body.size() && static_cast<unsigned char>(body[end]) < 0x80 && body[end] != '\\' &&
           body[end] != '"')
      ++end;
    if (end > i) {
      to.append(body.begin() + static_cast<std::ptrdiff_t>(i), body.begin() + static_cast<std::ptrdiff_t>(end));
      i = end;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(body[i]);
    if (c == '"') return fail();  // the string ended before the line's end
    if (c == '\\') {
      if (i + 1 >= body.size()) return fail();
      const char e = body[i + 1];
      i += 2;
      switch (e) {
        case '"': to += L'"'; break;
        case '\\': to += L'\\'; break;
        case '/': to += L'/'; break;
        case 'b': to += L'\b'; break;
        case 'f': to += L'\f'; break;
        case 'n': to += L'\n'; break;
        case 'r': to += L'\r'; break;
        case 't': to += L'\t'; break;
        case 'u': {
          if (i + 4 > body.size()) return fail();
          int unit = 0;
          for (int k = 0; k < 4; ++k) {
            const int digit = hex(body[i + k]);
            if (digit < 0) return fail();
            unit = unit * 16 + digit;
          }
          to += static_cast<wchar_t>(unit);
          i += 4;
          break;
        }
        default: return fail();
      }
    } else if (c < 0x80) {
      to += static_cast<wchar_t>(c);
      ++i;
    } else {
      // UTF-8 as Node writes it: well formed.
      const int length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
      if (length == 0 || i + length > body.size()) return fail();
      unsigned point = c & (0x7f >> length);
      for (int k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(body[i + k]);
        if ((next & 0xc0) != 0x80) return fail();
        point = (point << 6) | (next & 0x3f);
      }
      i += length;
      if (point >= 0x10000) {
        point -= 0x10000;
        to += static_cast<wchar_t>(0xd800 + (point >> 10));
        to += static_cast<wchar_t>(0xdc00 + (point & 0x3ff));
      } else {
        to += static_cast<wchar_t>(point);
      }
    }
  }
  return true;
}

}  // namespace

// A line from the page host and the long text its `long` field names, if any.
struct LineTexts {
  const base::Json& line;
  std::string longField;
  std::wstring& longText;
  // A text field of the line, as UTF-16 (moved out once when it is the long one).
  std::wstring text(const char* name) const;
};

struct FakeWebView2Runtime::Core : std::enable_shared_from_this<Core> {
  DWORD thread = GetCurrentThreadId();
  HWND window = nullptr;
  std::deque<std::function<void()>> completions;
  std::vector<EnvironmentCall> environmentCalls;
  std::vector<std::shared_ptr<ViewRecord>> views;
  std::optional<HRESULT> environmentFailure;
  bool environmentFailureInCompletion = true;
  std::optional<HRESULT> controllerFailure;
  int controllerFailuresLeft = -1;  // -1: every one
  bool sourceKindFilters = true;
  bool environment10 = true;
  bool controllerOptions3 = true;
  std::vector<std::shared_ptr<DownloadRecord>> downloads;  // started, oldest first
  // The page engine's longest string, in UTF-16 units (V8's unless a test asks less).
  std::size_t longestString = platform::kV8MaxString;
  // Played pages: the host, what it plays at each address, and the
  // ExecuteScript completions waiting for its result, by the script's number.
  std::unique_ptr<PageHostLink> pageHost;
  std::map<std::wstring, PlayedPage> pages;
  std::map<long long, ComRef<ICoreWebView2ExecuteScriptCompletedHandler>> scriptsRunning;
  long long scriptsSent = 0;
  // The long text of the next line from the host, as its pieces arrive.
  std::wstring longText;

  // Sends `line` to the host with `text` as its `field`: a text longer than a
  // piece goes first in piece lines (see page_host_link.mjs), each ending on a
  // whole character, so that no line is long, whatever the text.
  void sendWithText(base::Json line, const char* field, std::wstring_view text) {
    if (text.size() <= kLinkPiece) {
      line[field] = platform::windows_backend::fromWideLossy(text);
      pageHost->send(line.dump());
      return;
    }
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = std::min(text.size(), at + kLinkPiece);
      if (end < text.size() && IS_HIGH_SURROGATE(text[end - 1])) --end;
      pageHost->send(pieceLine(text.substr(at, end - at)));
      at = end;
    }
    line[field] = nullptr;
    line["long"] = field;
    pageHost->send(line.dump());
  }
  // The same for a text of ASCII (a body in base64).
  void sendWithAscii(base::Json line, const char* field, std::string_view text) {
    if (text.size() <= kLinkPiece) {
      line[field] = text;
      pageHost->send(line.dump());
      return;
    }
    sendWithText(std::move(line), field, std::wstring(text.begin(), text.end()));
  }

  bool onThread() const { return GetCurrentThreadId() == thread; }

  // The view's number on the page host's side: its place among the views.
  int viewIndex(const ViewRecord& record) const {
    for (std::size_t i = 0; i < views.size(); ++i)
      if (views[i].get() == &record) return static_cast<int>(i);
    return -1;
  }

  // A new top-level document at `url` in the page host (with page host only).
  void playNavigation(ViewRecord& record, const std::wstring& url, const std::wstring* html = nullptr) {
    if (!pageHost) return;
    base::Json scripts = base::Json::array();
    for (const auto& script : record.documentScripts) scripts.push_back(platform::windows_backend::fromWideLossy(script.script));
    base::Json page = nullptr;
    if (auto found = pages.find(url); found != pages.end()) {
      base::Json frames = base::Json::array();
      for (const auto& frame : found->second.frames)
        frames.push_back({{"url", platform::windows_backend::fromWideLossy(frame.url)}, {"script", frame.script}});
      page = {{"script", found->second.script}, {"frames", std::move(frames)}};
    }
    pageHost->send(base::Json{{"t", "navigate"},
                              {"view", viewIndex(record)},
                              {"nav", ++record.pageNavigation},
                              {"url", platform::windows_backend::fromWideLossy(url)},
                              {"scripts", std::move(scripts)},
                              {"page", std::move(page)},
                              {"html", html != nullptr ? base::Json(platform::windows_backend::fromWideLossy(*html))
                                                       : base::Json(nullptr)}}
                       .dump());
  }

  // Runs a script in the view's top-level document; false without page host.
  bool playScript(ViewRecord& record, const std::wstring& script,
                  ComRef<ICoreWebView2ExecuteScriptCompletedHandler> handler) {
    if (!pageHost) return false;
    const long long id = ++scriptsSent;
    if (handler) scriptsRunning.emplace(id, std::move(handler));
    sendWithText(base::Json{{"t", "execute"}, {"view", viewIndex(record)}, {"id", id}}, "script", script);
    return true;
  }

  void playPost(ViewRecord& record, const std::wstring& message, bool isJson) {
    if (!pageHost) return;
    sendWithText(base::Json{{"t", "post"}, {"view", viewIndex(record)}}, isJson ? "json" : "string", message);
  }

  void playClose(ViewRecord& record) {
    if (pageHost) pageHost->send(base::Json{{"t", "close"}, {"view", viewIndex(record)}}.dump());
  }

  // A view's navigation, whether the shell or the page asked for it.
  // The new document starts later, as the runtime's navigation does: a
  // script executed right after Navigate runs in the document still shown
  // (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#executescript).
  void navigate(ViewRecord& record, std::wstring url) {
    record.navigations.push_back(url);
    record.source = url;
    if (!pageHost) return;
    std::weak_ptr<ViewRecord> weak;
    for (const auto& view : views)
      if (view.get() == &record) weak = view;
    post([this, weak, url] {
      if (auto kept = weak.lock(); kept && !kept->controller.closed) playNavigation(*kept, url);
    });
  }

  // What the page host sent, on the runtime's thread (defined below, with the events).
  void takeHostLines();
  void fromHost(LineTexts& line);
  // The lines only a real engine's host sends (chromium_page_host.mjs).
  void navigationEnded(ViewRecord& record, const base::Json& line);
  void resourceFromHost(ViewRecord& record, LineTexts& line);
  void engineEventFromHost(const std::string& kind, const base::Json& line);

  // Queues a completion for the runtime's thread; false once the runtime is gone.
  bool post(std::function<void()> completion) {
    if (window == nullptr) return false;
    completions.push_back(std::move(completion));
    if (!PostMessageW(window, kRunCompletion, 0, 0)) {
      completions.pop_back();
      return false;
    }
    return true;
  }

  void runOne() {
    if (completions.empty()) return;
    auto keep = shared_from_this();
    auto completion = std::move(completions.front());
    completions.pop_front();
    completion();
  }

  void shutDown() {
    pageHost.reset();  // its reader ends before the window it wakes goes
    scriptsRunning.clear();
    if (window != nullptr) DestroyWindow(window);
    window = nullptr;
    // Dropping the completions releases the handlers and objects they hold.
    std::deque<std::function<void()>> dropped;
    dropped.swap(completions);
  }
};

namespace {

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kRunCompletion) {
    auto* core = reinterpret_cast<FakeWebView2Runtime::Core*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (core != nullptr) core->runOne();
    return 0;
  }
  if (message == kPageHostLines) {
    auto* core = reinterpret_cast<FakeWebView2Runtime::Core*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (core != nullptr) core->takeHostLines();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND makeWindow() {
  static const ATOM atom = [] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    return RegisterClassExW(&windowClass);
  }();
  if (atom == 0) return nullptr;
  return CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                         nullptr);
}

using Core = FakeWebView2Runtime::Core;

std::optional<std::wstring> optionalText(PCWSTR text) {
  if (text == nullptr) return std::nullopt;
  return std::wstring(text);
}

// A string for an LPWSTR* out-parameter, allocated as the receiver frees it.
HRESULT copyOut(std::wstring_view text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::copy(text.begin(), text.end(), copy);
  copy[text.size()] = L'\0';
  *out = copy;
  return S_OK;
}

template <class T>
HRESULT valueOut(const T& value, T* out) {
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}

HRESULT boolOut(bool value, BOOL* out) {
  if (out == nullptr) return E_POINTER;
  *out = value ? TRUE : FALSE;
  return S_OK;
}

// An interface pointer for an out-parameter, with a reference of its own.
template <class Interface>
HRESULT interfaceOut(Interface* object, Interface** out) {
  if (out == nullptr) return E_POINTER;
  if (object != nullptr) object->AddRef();
  *out = object;
  return S_OK;
}

// One of the options object's string getters, through its vtable.
std::optional<std::wstring> readOption(ICoreWebView2EnvironmentOptions* options,
                                       HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*getter)(LPWSTR*)) {
  if (options == nullptr) return std::nullopt;
  LPWSTR value = nullptr;
  HRESULT result = (options->*getter)(&value);
  if (FAILED(result) || value == nullptr) return std::nullopt;
  std::wstring text(value);
  CoTaskMemFree(value);
  return text;
}

// A message string as the JSON text get_WebMessageAsJson gives for it.
std::wstring jsonString(std::wstring_view text) {
  std::wstring json = L"\"";
  for (wchar_t c : text) {
    switch (c) {
      case L'"': json += L"\\\""; break;
      case L'\\': json += L"\\\\"; break;
      case L'\b': json += L"\\b"; break;
      case L'\f': json += L"\\f"; break;
      case L'\n': json += L"\\n"; break;
      case L'\r': json += L"\\r"; break;
      case L'\t': json += L"\\t"; break;
      default:
        if (c < 0x20) {
          constexpr wchar_t hex[] = L"0123456789abcdef";
          json += L"\\u00";
          json += hex[(c >> 4) & 0xf];
          json += hex[c & 0xf];
        } else {
          json += c;
        }
    }
  }
  return json + L"\"";
}

// Whether a view or controller call may go on: on the runtime's thread, before Close.
HRESULT callable(const Core& core, ViewRecord& record) {
  if (!core.onThread()) {
    ++record.wrongThreadCalls;
    return RPC_E_WRONG_THREAD;
  }
  if (record.controller.closed) return kInvalidState;
  return S_OK;
}

#define FAKE_CHECK()                                               \
  do {                                                             \
    if (HRESULT check = callable(*core_, *record_); FAILED(check)) \
      return check;                                                \
  } while (false)

// --- Small objects: responses, event arguments, settings, profile ---------

// The content stream is kept and read when the request completes, after the
// handler has returned, as the runtime reads it
// (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2webresourceresponse#put_content).
class FakeResponse final : public ComObject<ICoreWebView2WebResourceResponse> {
 public:
  FakeResponse(WebResourceResponseRecord record, IStream* content)
      : record_(std::move(record)), content_(ComRef<IStream>::share(content)) {}
  // The response as the page receives it; the content is read once.
  const WebResourceResponseRecord& complete() {
    if (!content_) return record_;
    char buffer[4096];
    for (;;) {
      ULONG read = 0;
      const HRESULT result = content_->Read(buffer, sizeof buffer, &read);
      if (FAILED(result)) break;
      record_.body.append(buffer, read);
      if (result != S_OK || read == 0) break;
    }
    content_.reset();
    return record_;
  }

 private:
  WebResourceResponseRecord record_;
  ComRef<IStream> content_;
};

class WebMessageArgs final : public ComObject<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  WebMessageArgs(std::wstring source, std::wstring json, std::optional<std::wstring> text)
      : source_(std::move(source)), json_(std::move(json)), text_(std::move(text)) {}
  FAKE_METHOD get_Source(LPWSTR* source) override { return copyOut(source_, source); }
  FAKE_METHOD get_WebMessageAsJson(LPWSTR* json) override { return copyOut(json_, json); }
  FAKE_METHOD TryGetWebMessageAsString(LPWSTR* text) override {
    if (text == nullptr) return E_POINTER;
    if (!text_) {
      *text = nullptr;
      return E_INVALIDARG;
    }
    return copyOut(*text_, text);
  }

 private:
  std::wstring source_;
  std::wstring json_;
  std::optional<std::wstring> text_;
};

// Header names compare as HTTP's do, without regard to case.
bool sameHeaderName(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
             CSTR_EQUAL;
}

// The reference names no code for a header that is not there, nor for an
// iterator read past its end: the fake gives ERROR_NOT_FOUND for both.
const HRESULT kNoSuchHeader = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

// An iterator over a copy of some headers
// (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2httpheaderscollectioniterator).
class HeaderIterator final : public ComObject<ICoreWebView2HttpHeadersCollectionIterator> {
 public:
  explicit HeaderIterator(RequestHeaderList headers) : headers_(std::move(headers)) {}
  FAKE_METHOD GetCurrentHeader(LPWSTR* name, LPWSTR* value) override {
    if (name == nullptr || value == nullptr) return E_POINTER;
    if (at_ >= headers_.size()) return kNoSuchHeader;
    if (HRESULT hr = copyOut(headers_[at_].first, name); FAILED(hr)) return hr;
    return copyOut(headers_[at_].second, value);
  }
  FAKE_METHOD get_HasCurrentHeader(BOOL* has) override { return boolOut(at_ < headers_.size(), has); }
  FAKE_METHOD MoveNext(BOOL* hasNext) override {
    if (at_ < headers_.size()) ++at_;
    return boolOut(at_ < headers_.size(), hasNext);
  }

 private:
  RequestHeaderList headers_;
  std::size_t at_ = 0;
};

// The request's headers, which a handler may read and change
// (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2httprequestheaders).
class RequestHeaders final : public ComObject<ICoreWebView2HttpRequestHeaders> {
 public:
  explicit RequestHeaders(RequestHeaderList headers) : headers_(std::move(headers)) {}
  FAKE_METHOD GetHeader(LPCWSTR name, LPWSTR* value) override {
    if (name == nullptr) return E_INVALIDARG;
    if (value == nullptr) return E_POINTER;
    for (const auto& [key, text] : headers_)
      if (sameHeaderName(key, name)) return copyOut(text, value);
    *value = nullptr;
    return kNoSuchHeader;
  }
  FAKE_METHOD GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** iterator) override {
    if (name == nullptr) return E_INVALIDARG;
    RequestHeaderList matching;
    for (const auto& header : headers_)
      if (sameHeaderName(header.first, name)) matching.push_back(header);
    return iteratorOut(std::move(matching), iterator);
  }
  FAKE_METHOD Contains(LPCWSTR name, BOOL* contains) override {
    if (name == nullptr) return E_INVALIDARG;
    return boolOut(std::any_of(headers_.begin(), headers_.end(),
                               [&](const auto& header) { return sameHeaderName(header.first, name); }),
                   contains);
  }
  FAKE_METHOD SetHeader(LPCWSTR name, LPCWSTR value) override {
    if (name == nullptr || value == nullptr) return E_INVALIDARG;
    std::erase_if(headers_, [&](const auto& header) { return sameHeaderName(header.first, name); });
    headers_.emplace_back(name, value);
    return S_OK;
  }
  FAKE_METHOD RemoveHeader(LPCWSTR name) override {
    if (name == nullptr) return E_INVALIDARG;
    std::erase_if(headers_, [&](const auto& header) { return sameHeaderName(header.first, name); });
    return S_OK;
  }
  FAKE_METHOD GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) override {
    return iteratorOut(headers_, iterator);
  }

 private:
  static HRESULT iteratorOut(RequestHeaderList headers, ICoreWebView2HttpHeadersCollectionIterator** out) {
    if (out == nullptr) return E_POINTER;
    *out = new HeaderIterator(std::move(headers));
    return S_OK;
  }
  RequestHeaderList headers_;
};

// A request as the engine made it: its method, its headers and its body
// ("POST data should be here", null for none), each read as often as asked
// (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2webresourcerequest).
class ResourceRequest final : public ComObject<ICoreWebView2WebResourceRequest> {
 public:
  ResourceRequest(std::wstring uri, std::wstring method, RequestHeaderList headers, std::optional<std::string> body)
      : uri_(std::move(uri)),
        method_(std::move(method)),
        headers_(ComRef<RequestHeaders>::adopt(new RequestHeaders(std::move(headers)))),
        body_(std::move(body)) {}
  FAKE_METHOD get_Uri(LPWSTR* uri) override { return copyOut(uri_, uri); }
  FAKE_METHOD put_Uri(LPCWSTR uri) override {
    uri_ = uri != nullptr ? uri : L"";
    return S_OK;
  }
  FAKE_METHOD get_Method(LPWSTR* method) override { return copyOut(method_, method); }
  FAKE_METHOD put_Method(LPCWSTR method) override {
    method_ = method != nullptr ? method : L"";
    return S_OK;
  }
  // A stream over the body, at its start.
  FAKE_METHOD get_Content(IStream** content) override {
    if (content == nullptr) return E_POINTER;
    *content = nullptr;
    if (!body_) return S_OK;
    ComRef<IStream> stream;
    if (HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.put()); FAILED(hr)) return hr;
    if (!body_->empty()) {
      ULONG written = 0;
      if (HRESULT hr = stream->Write(body_->data(), static_cast<ULONG>(body_->size()), &written); FAILED(hr)) return hr;
    }
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    return interfaceOut<IStream>(stream.get(), content);
  }
  // The stream given is read whole at once: the body it holds replaces the request's.
  FAKE_METHOD put_Content(IStream* content) override {
    if (content == nullptr) {
      body_.reset();
      return S_OK;
    }
    std::string body;
    char buffer[65536];
    for (;;) {
      ULONG read = 0;
      const HRESULT result = content->Read(buffer, sizeof buffer, &read);
      if (FAILED(result)) return result;
      body.append(buffer, read);
      if (result != S_OK || read == 0) break;
    }
    body_ = std::move(body);
    return S_OK;
  }
  FAKE_METHOD get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
    return interfaceOut<ICoreWebView2HttpRequestHeaders>(headers_.get(), headers);
  }

 private:
  std::wstring uri_;
  std::wstring method_;
  ComRef<RequestHeaders> headers_;
  std::optional<std::string> body_;
};

class ResourceRequestedArgs final : public ComObject<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  ResourceRequestedArgs(ComRef<ICoreWebView2WebResourceRequest> request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : request_(std::move(request)), context_(context) {}
  FAKE_METHOD get_Request(ICoreWebView2WebResourceRequest** request) override {
    return interfaceOut(request_.get(), request);
  }
  FAKE_METHOD get_Response(ICoreWebView2WebResourceResponse** response) override {
    return interfaceOut(response_.get(), response);
  }
  FAKE_METHOD put_Response(ICoreWebView2WebResourceResponse* response) override {
    response_ = ComRef<ICoreWebView2WebResourceResponse>::share(response);
    return S_OK;
  }
  FAKE_METHOD GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  FAKE_METHOD get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    return valueOut(context_, context);
  }
  ICoreWebView2WebResourceResponse* response() const { return response_.get(); }

 private:
  ComRef<ICoreWebView2WebResourceRequest> request_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  ComRef<ICoreWebView2WebResourceResponse> response_;
};

class NewWindowArgs final : public ComObject<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  FAKE_METHOD get_Uri(LPWSTR* uri) override { return copyOut(uri_, uri); }
  FAKE_METHOD put_NewWindow(ICoreWebView2* view) override {
    newWindow_ = ComRef<ICoreWebView2>::share(view);
    return S_OK;
  }
  FAKE_METHOD get_NewWindow(ICoreWebView2** view) override { return interfaceOut(newWindow_.get(), view); }
  FAKE_METHOD put_Handled(BOOL handled) override {
    handled_ = handled != FALSE;
    return S_OK;
  }
  FAKE_METHOD get_Handled(BOOL* handled) override { return boolOut(handled_, handled); }
  bool handled() const { return handled_; }

 private:
  std::wstring uri_;
  ComRef<ICoreWebView2> newWindow_;
  bool handled_ = false;
};

class NavigationCompletedArgs final : public ComObject<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  NavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status) : success_(success), status_(status) {}
  FAKE_METHOD get_IsSuccess(BOOL* success) override { return boolOut(success_, success); }
  FAKE_METHOD get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
    if (status == nullptr) return E_POINTER;
    *status = status_;
    return S_OK;
  }

 private:
  bool success_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
};

class ProcessFailedArgs final : public ComObject<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  FAKE_METHOD get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override { return valueOut(kind_, kind); }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2navigationstartingeventargs
class NavigationStartingArgs final : public ComObject<ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationStartingArgs(std::wstring uri) : uri_(std::move(uri)) {}
  FAKE_METHOD get_Uri(LPWSTR* uri) override { return copyOut(uri_, uri); }
  FAKE_METHOD get_IsUserInitiated(BOOL* value) override { return boolOut(false, value); }
  FAKE_METHOD get_IsRedirected(BOOL* value) override { return boolOut(false, value); }
  FAKE_METHOD get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }
  FAKE_METHOD get_Cancel(BOOL* value) override { return boolOut(false, value); }

 private:
  std::wstring uri_;
};

// A download's operation. Cancel while the download runs interrupts it, "the
// state is changed to Interrupted with interrupt reason UserCanceled"
// (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2downloadoperation#cancel);
// after it ended it changes nothing.
class DownloadOperation final : public ComObject<ICoreWebView2DownloadOperation> {
 public:
  DownloadOperation(std::shared_ptr<Core> core, std::wstring uri, std::shared_ptr<DownloadRecord> record)
      : core_(std::move(core)), uri_(std::move(uri)), record_(std::move(record)) {}
  FAKE_METHOD add_BytesReceivedChanged(ICoreWebView2BytesReceivedChangedEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  FAKE_METHOD remove_BytesReceivedChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  FAKE_METHOD add_EstimatedEndTimeChanged(ICoreWebView2EstimatedEndTimeChangedEventHandler*,
                                          EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  FAKE_METHOD remove_EstimatedEndTimeChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  FAKE_METHOD add_StateChanged(ICoreWebView2StateChangedEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  FAKE_METHOD remove_StateChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  FAKE_METHOD get_Uri(LPWSTR* uri) override { return copyOut(uri_, uri); }
  FAKE_METHOD get_ContentDisposition(LPWSTR* value) override { return copyOut(L"attachment", value); }
  FAKE_METHOD get_MimeType(LPWSTR* value) override { return copyOut(L"application/octet-stream", value); }
  FAKE_METHOD get_TotalBytesToReceive(INT64* value) override { return countOut(value); }
  FAKE_METHOD get_BytesReceived(INT64* value) override { return countOut(value); }
  FAKE_METHOD get_EstimatedEndTime(LPWSTR* value) override { return copyOut(L"", value); }
  FAKE_METHOD get_ResultFilePath(LPWSTR* value) override { return copyOut(record_->resultFilePath.value_or(L""), value); }
  FAKE_METHOD get_State(COREWEBVIEW2_DOWNLOAD_STATE* state) override {
    if (!core_->onThread()) return RPC_E_WRONG_THREAD;
    if (state == nullptr) return E_POINTER;
    *state = record_->state;
    return S_OK;
  }
  FAKE_METHOD get_InterruptReason(INT32* reason) override {
    if (reason == nullptr) return E_POINTER;
    *reason = 0;
    return S_OK;
  }
  FAKE_METHOD Cancel() override {
    if (!core_->onThread()) return RPC_E_WRONG_THREAD;
    if (record_->state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) {
      record_->state = COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
      record_->operationCancelled = true;
    }
    return S_OK;
  }

 private:
  static HRESULT countOut(INT64* out) {
    if (out == nullptr) return E_POINTER;
    *out = 0;
    return S_OK;
  }
  std::shared_ptr<Core> core_;
  std::wstring uri_;
  std::shared_ptr<DownloadRecord> record_;
};

// The end of a deferred event: "the download does not proceed until the
// deferral is completed" (icorewebview2downloadstartingeventargs#getdeferral).
class Deferral final : public ComObject<ICoreWebView2Deferral> {
 public:
  Deferral(std::shared_ptr<Core> core, std::function<void()> complete)
      : core_(std::move(core)), complete_(std::move(complete)) {}
  FAKE_METHOD Complete() override {
    if (!core_->onThread()) return RPC_E_WRONG_THREAD;
    if (!complete_) return E_UNEXPECTED;  // completed already
    std::exchange(complete_, nullptr)();
    return S_OK;
  }

 private:
  std::shared_ptr<Core> core_;
  std::function<void()> complete_;
};

// https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2downloadstartingeventargs
class DownloadStartingArgs final : public ComObject<ICoreWebView2DownloadStartingEventArgs> {
 public:
  DownloadStartingArgs(std::shared_ptr<Core> core, ComRef<DownloadOperation> operation, std::wstring proposedPath,
                       std::shared_ptr<DownloadRecord> record)
      : core_(std::move(core)), operation_(std::move(operation)), path_(std::move(proposedPath)),
        record_(std::move(record)) {}
  FAKE_METHOD get_DownloadOperation(ICoreWebView2DownloadOperation** operation) override {
    return interfaceOut<ICoreWebView2DownloadOperation>(operation_.get(), operation);
  }
  FAKE_METHOD get_Cancel(BOOL* cancel) override { return boolOut(record_->cancelled, cancel); }
  FAKE_METHOD put_Cancel(BOOL cancel) override { return settable([&] { record_->cancelled = cancel != FALSE; }); }
  FAKE_METHOD get_ResultFilePath(LPWSTR* path) override { return copyOut(record_->resultFilePath.value_or(path_), path); }
  FAKE_METHOD put_ResultFilePath(LPCWSTR path) override {
    if (path == nullptr) return E_INVALIDARG;
    return settable([&] { record_->resultFilePath = path; });
  }
  FAKE_METHOD get_Handled(BOOL* handled) override { return boolOut(record_->handled, handled); }
  FAKE_METHOD put_Handled(BOOL handled) override { return settable([&] { record_->handled = handled != FALSE; }); }
  FAKE_METHOD GetDeferral(ICoreWebView2Deferral** deferral) override {
    if (deferral == nullptr) return E_POINTER;
    if (record_->completed || record_->deferred) return E_UNEXPECTED;
    record_->deferred = true;
    auto made = ComRef<Deferral>::adopt(new Deferral(core_, [record = record_] {
      record->completed = true;
      if (record->cancelled) record->state = COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
    }));
    *deferral = made.detach();
    return S_OK;
  }

 private:
  // The event's answers can change until the event is over.
  template <class Set>
  HRESULT settable(Set set) {
    if (!core_->onThread()) return RPC_E_WRONG_THREAD;
    if (record_->completed) return E_UNEXPECTED;
    set();
    return S_OK;
  }
  std::shared_ptr<Core> core_;
  ComRef<DownloadOperation> operation_;
  std::wstring path_;
  std::shared_ptr<DownloadRecord> record_;
};

class FakeSettings final : public ComObject<ICoreWebView2Settings> {
 public:
  FakeSettings(std::shared_ptr<Core> core, std::shared_ptr<ViewRecord> record)
      : core_(std::move(core)), record_(std::move(record)) {}

#define FAKE_SETTING(Name, field)                            \
  FAKE_METHOD get_##Name(BOOL* value) override {             \
    FAKE_CHECK();                                            \
    return boolOut(record_->settings.field, value);          \
  }                                                          \
  FAKE_METHOD put_##Name(BOOL value) override {              \
    FAKE_CHECK();                                            \
    record_->settings.field = value != FALSE;                \
    record_->settings.puts.emplace_back(#Name, value != FALSE); \
    return S_OK;                                             \
  }
  FAKE_SETTING(IsScriptEnabled, isScriptEnabled)
  FAKE_SETTING(IsWebMessageEnabled, isWebMessageEnabled)
  FAKE_SETTING(AreDefaultScriptDialogsEnabled, areDefaultScriptDialogsEnabled)
  FAKE_SETTING(IsStatusBarEnabled, isStatusBarEnabled)
  FAKE_SETTING(AreDevToolsEnabled, areDevToolsEnabled)
  FAKE_SETTING(AreDefaultContextMenusEnabled, areDefaultContextMenusEnabled)
  FAKE_SETTING(AreHostObjectsAllowed, areHostObjectsAllowed)
  FAKE_SETTING(IsZoomControlEnabled, isZoomControlEnabled)
  FAKE_SETTING(IsBuiltInErrorPageEnabled, isBuiltInErrorPageEnabled)
#undef FAKE_SETTING

 private:
  std::shared_ptr<Core> core_;
  std::shared_ptr<ViewRecord> record_;
};

class FakeProfile final : public ComObject<ICoreWebView2Profile> {
 public:
  FakeProfile(std::shared_ptr<Core> core, std::shared_ptr<ViewRecord> record, std::wstring path)
      : core_(std::move(core)), record_(std::move(record)), path_(std::move(path)) {}
  FAKE_METHOD get_ProfileName(LPWSTR* value) override {
    FAKE_CHECK();
    return copyOut(L"Default", value);
  }
  FAKE_METHOD get_IsInPrivateModeEnabled(BOOL* value) override {
    FAKE_CHECK();
    return boolOut(false, value);
  }
  FAKE_METHOD get_ProfilePath(LPWSTR* value) override {
    FAKE_CHECK();
    return copyOut(path_, value);
  }
  FAKE_METHOD get_DefaultDownloadFolderPath(LPWSTR* value) override {
    FAKE_CHECK();
    return copyOut(downloads_, value);
  }
  FAKE_METHOD put_DefaultDownloadFolderPath(LPCWSTR value) override {
    FAKE_CHECK();
    if (value == nullptr) return E_INVALIDARG;
    downloads_ = value;
    return S_OK;
  }
  FAKE_METHOD get_PreferredColorScheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME* value) override {
    FAKE_CHECK();
    return valueOut(record_->preferredColorScheme, value);
  }
  FAKE_METHOD put_PreferredColorScheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME value) override {
    FAKE_CHECK();
    if (value < COREWEBVIEW2_PREFERRED_COLOR_SCHEME_AUTO || value > COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK)
      return E_INVALIDARG;
    record_->preferredColorScheme = value;
    record_->colorSchemesSet.push_back(value);
    return S_OK;
  }

 private:
  std::shared_ptr<Core> core_;
  std::shared_ptr<ViewRecord> record_;
  std::wstring path_;
  std::wstring downloads_;
};

}  // namespace

// --- The environment, the view and the controller --------------------------

namespace detail {

// The options a controller is made with; only its environment makes them.
// https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2controlleroptions3
class FakeControllerOptions final : public ComObject<ICoreWebView2ControllerOptions3> {
 public:
  explicit FakeControllerOptions(bool offersBackground) : offersBackground_(offersBackground) {}
  FAKE_METHOD QueryInterface(REFIID iid, void** object) override {
    if (!offersBackground_ && IsEqualGUID(iid, ICoreWebView2ControllerOptions3::iid)) {
      if (object == nullptr) return E_POINTER;
      *object = nullptr;
      return E_NOINTERFACE;
    }
    return ComObject<ICoreWebView2ControllerOptions3>::QueryInterface(iid, object);
  }
  FAKE_METHOD get_ProfileName(LPWSTR* value) override { return copyOut(profile_, value); }
  FAKE_METHOD put_ProfileName(LPCWSTR value) override {
    profile_ = value != nullptr ? value : L"";
    return S_OK;
  }
  FAKE_METHOD get_IsInPrivateModeEnabled(BOOL* value) override { return boolOut(inPrivate_, value); }
  FAKE_METHOD put_IsInPrivateModeEnabled(BOOL value) override {
    inPrivate_ = value != FALSE;
    return S_OK;
  }
  FAKE_METHOD get_ScriptLocale(LPWSTR* value) override { return copyOut(locale_, value); }
  FAKE_METHOD put_ScriptLocale(LPCWSTR value) override {
    locale_ = value != nullptr ? value : L"";
    return S_OK;
  }
  FAKE_METHOD get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* value) override { return valueOut(background_, value); }
  FAKE_METHOD put_DefaultBackgroundColor(COREWEBVIEW2_COLOR value) override {
    if (value.A != 0 && value.A != 255) return E_INVALIDARG;  // as the controller's own property
    background_ = value;
    return S_OK;
  }

  const COREWEBVIEW2_COLOR& background() const { return background_; }

 private:
  bool offersBackground_;
  std::wstring profile_, locale_;
  bool inPrivate_ = false;
  COREWEBVIEW2_COLOR background_{255, 255, 255, 255};
};

// The colour WEBVIEW2_DEFAULT_BACKGROUND_COLOR gives, if it is set and readable.
std::optional<COREWEBVIEW2_COLOR> backgroundFromEnvironment() {
  wchar_t text[64];
  const DWORD length = GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", text, 64);
  if (length == 0 || length >= 64) return std::nullopt;
  std::wstring_view digits(text, length);
  if (digits.starts_with(L"0x") || digits.starts_with(L"0X")) digits.remove_prefix(2);
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t argb = 0;
  for (wchar_t c : digits) {
    int v = c >= L'0' && c <= L'9' ? c - L'0' : c >= L'a' && c <= L'f' ? c - L'a' + 10 : c >= L'A' && c <= L'F' ? c - L'A' + 10 : -1;
    if (v < 0) return std::nullopt;
    argb = argb << 4 | static_cast<std::uint32_t>(v);
  }
  return COREWEBVIEW2_COLOR{static_cast<BYTE>(argb >> 24), static_cast<BYTE>(argb >> 16), static_cast<BYTE>(argb >> 8),
                            static_cast<BYTE>(argb)};
}

class FakeEnvironment final : public ComObject<ICoreWebView2Environment10> {
 public:
  FakeEnvironment(std::shared_ptr<Core> core, std::wstring userDataFolder)
      : core_(std::move(core)), userDataFolder_(std::move(userDataFolder)), environment10_(core_->environment10),
        options3_(core_->controllerOptions3) {}

  FAKE_METHOD QueryInterface(REFIID iid, void** object) override {
    if (!environment10_ && IsEqualGUID(iid, ICoreWebView2Environment10::iid)) {
      if (object == nullptr) return E_POINTER;
      *object = nullptr;
      return E_NOINTERFACE;
    }
    return ComObject<ICoreWebView2Environment10>::QueryInterface(iid, object);
  }

  FAKE_METHOD CreateCoreWebView2Controller(HWND parent,
                                           ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    return makeController(parent, handler, nullptr);
  }
  // ICoreWebView2Environment10
  FAKE_METHOD CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** options) override {
    if (!core_->onThread()) return RPC_E_WRONG_THREAD;
    if (options == nullptr) return E_POINTER;
    *options = new FakeControllerOptions(options3_);
    return S_OK;
  }
  FAKE_METHOD CreateCoreWebView2ControllerWithOptions(
      HWND parent, ICoreWebView2ControllerOptions* options,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    // Options are the environment's own objects, "created by CreateCoreWebView2ControllerOptions".
    auto* own = dynamic_cast<FakeControllerOptions*>(options);
    if (options != nullptr && own == nullptr) return E_INVALIDARG;
    return makeController(parent, handler, own);
  }
  HRESULT makeController(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler,
                         FakeControllerOptions* options);
  FAKE_METHOD CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                        ICoreWebView2WebResourceResponse** response) override {
    if (!core_->onThread()) return RPC_E_WRONG_THREAD;
    if (response == nullptr) return E_POINTER;
    *response = nullptr;
    WebResourceResponseRecord record{status, reason != nullptr ? reason : L"", headers != nullptr ? headers : L"",
                                      {}};
    *response = new FakeResponse(std::move(record), content);
    return S_OK;
  }
  FAKE_METHOD get_BrowserVersionString(LPWSTR* version) override { return copyOut(L"120.0.2210.91", version); }
  FAKE_METHOD add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
                                             EventRegistrationToken* token) override {
    return events_.add("NewBrowserVersionAvailable", reinterpret_cast<IUnknown*>(handler), token);
  }
  FAKE_METHOD remove_NewBrowserVersionAvailable(EventRegistrationToken token) override {
    return events_.remove("NewBrowserVersionAvailable", token);
  }

  const std::wstring& userDataFolder() const { return userDataFolder_; }

 private:
  std::shared_ptr<Core> core_;
  std::wstring userDataFolder_;
  EventRegistry events_;
  bool environment10_, options3_;
};

// An incomplete handler type's pointer as IUnknown*: every handler interface
// derives from IUnknown alone, so its pointer is its IUnknown's.
template <class Handler>
IUnknown* asUnknown(Handler* handler) {
  return reinterpret_cast<IUnknown*>(handler);
}

class FakeView final : public ComObject<ICoreWebView2_22> {
 public:
  FakeView(std::shared_ptr<Core> core, std::shared_ptr<ViewRecord> record, ComRef<FakeEnvironment> environment)
      : core_(std::move(core)), record_(std::move(record)), environment_(std::move(environment)),
        sourceKindFilters_(core_->sourceKindFilters) {
    settings_ = ComRef<FakeSettings>::adopt(new FakeSettings(core_, record_));
    profile_ = ComRef<FakeProfile>::adopt(
        new FakeProfile(core_, record_, environment_->userDataFolder() + L"\\EBWebView\\Default"));
    record_->view = this;
  }

  // A runtime before 1.0.2365.46 has no ICoreWebView2_22.
  FAKE_METHOD QueryInterface(REFIID iid, void** object) override {
    if (!sourceKindFilters_ && IsEqualGUID(iid, ICoreWebView2_22::iid)) {
      if (object == nullptr) return E_POINTER;
      *object = nullptr;
      return E_NOINTERFACE;
    }
    return ComObject<ICoreWebView2_22>::QueryInterface(iid, object);
  }

  // ICoreWebView2
  FAKE_METHOD get_Settings(ICoreWebView2Settings** settings) override {
    FAKE_CHECK();
    return interfaceOut<ICoreWebView2Settings>(settings_.get(), settings);
  }
  FAKE_METHOD get_Source(LPWSTR* uri) override {
    FAKE_CHECK();
    return copyOut(record_->source, uri);
  }
  FAKE_METHOD Navigate(LPCWSTR uri) override {
    FAKE_CHECK();
    if (uri == nullptr) return E_INVALIDARG;
    core_->navigate(*record_, uri);
    return S_OK;
  }
  FAKE_METHOD NavigateToString(LPCWSTR html) override {
    FAKE_CHECK();
    if (html == nullptr) return E_INVALIDARG;
    record_->navigatedStrings.emplace_back(html);
    record_->source = L"about:blank";  // "The origin of the new page is about:blank" (NavigateToString)
    const std::wstring given(html);
    core_->playNavigation(*record_, record_->source, &given);
    return S_OK;
  }

#define FAKE_EVENT(Name, Handler, registry)                                                    \
  FAKE_METHOD add_##Name(Handler* handler, EventRegistrationToken* token) override {           \
    FAKE_CHECK();                                                                              \
    return record_->registry.add(#Name, asUnknown(handler), token);                            \
  }                                                                                            \
  FAKE_METHOD remove_##Name(EventRegistrationToken token) override {                           \
    FAKE_CHECK();                                                                              \
    return record_->registry.remove(#Name, token);                                             \
  }
  FAKE_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, viewEvents)
  FAKE_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler, viewEvents)
  FAKE_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler, viewEvents)
  FAKE_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler, viewEvents)
  FAKE_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, viewEvents)
  FAKE_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler, viewEvents)
  FAKE_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, viewEvents)
  FAKE_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler, viewEvents)
  FAKE_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler, viewEvents)
  FAKE_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, viewEvents)
  FAKE_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, viewEvents)
  FAKE_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, viewEvents)
  FAKE_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler, viewEvents)
  FAKE_EVENT(ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler, viewEvents)
  FAKE_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, viewEvents)
  FAKE_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler, viewEvents)
  FAKE_EVENT(WebResourceResponseReceived, ICoreWebView2WebResourceResponseReceivedEventHandler, viewEvents)
  FAKE_EVENT(DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler, viewEvents)

  FAKE_METHOD AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    FAKE_CHECK();
    if (script == nullptr) return E_INVALIDARG;
    std::wstring id = std::to_wstring(++scriptIds_);
    record_->documentScripts.push_back({id, script});
    if (handler != nullptr) {
      auto keep = ComRef<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(handler);
      if (!core_->post([keep, id] { keep->Invoke(S_OK, id.c_str()); })) return E_UNEXPECTED;
    }
    return S_OK;
  }
  FAKE_METHOD RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override {
    FAKE_CHECK();
    if (id == nullptr) return E_INVALIDARG;
    std::erase_if(record_->documentScripts, [&](const DocumentScript& script) { return script.id == id; });
    return S_OK;
  }
  FAKE_METHOD ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    FAKE_CHECK();
    if (script == nullptr) return E_INVALIDARG;
    record_->executedScripts.emplace_back(script);
    // A script longer than the page's engine can hold as a string never runs:
    // the runtime reports a script that could not run through the handler's
    // errorCode, with "null" for the result
    // (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2executescriptcompletedhandler);
    // the reference names no code for this case, so the fake gives E_FAIL.
    if (std::wcslen(script) > core_->longestString) {
      if (handler == nullptr) return S_OK;
      auto keep = ComRef<ICoreWebView2ExecuteScriptCompletedHandler>::share(handler);
      return core_->post([keep] { keep->Invoke(E_FAIL, L"null"); }) ? S_OK : E_UNEXPECTED;
    }
    if (core_->playScript(*record_, script, ComRef<ICoreWebView2ExecuteScriptCompletedHandler>::share(handler)))
      return S_OK;
    if (handler != nullptr) {
      auto keep = ComRef<ICoreWebView2ExecuteScriptCompletedHandler>::share(handler);
      if (!core_->post([keep] { keep->Invoke(S_OK, L"null"); })) return E_UNEXPECTED;
    }
    return S_OK;
  }
  FAKE_METHOD CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                             ICoreWebView2CapturePreviewCompletedHandler*) override {
    return E_NOTIMPL;
  }
  // The current address loads again: a new document, after a renderer that
  // ended as well (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#reload).
  FAKE_METHOD Reload() override {
    FAKE_CHECK();
    ++record_->reloads;
    core_->playNavigation(*record_, record_->source);
    return S_OK;
  }
  FAKE_METHOD PostWebMessageAsJson(LPCWSTR json) override {
    FAKE_CHECK();
    if (json == nullptr) return E_INVALIDARG;
    record_->postedToPage.emplace_back(json);
    if (record_->settings.isWebMessageEnabled) core_->playPost(*record_, json, true);
    return S_OK;
  }
  FAKE_METHOD PostWebMessageAsString(LPCWSTR text) override {
    FAKE_CHECK();
    if (text == nullptr) return E_INVALIDARG;
    record_->postedToPage.emplace_back(text);
    if (record_->settings.isWebMessageEnabled) core_->playPost(*record_, text, false);
    return S_OK;
  }
  FAKE_METHOD CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR,
                                         ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override {
    return E_NOTIMPL;
  }
  FAKE_METHOD get_BrowserProcessId(UINT32* value) override {
    FAKE_CHECK();
    return valueOut<UINT32>(GetCurrentProcessId(), value);
  }
  FAKE_METHOD get_CanGoBack(BOOL* value) override {
    FAKE_CHECK();
    return boolOut(false, value);
  }
  FAKE_METHOD get_CanGoForward(BOOL* value) override {
    FAKE_CHECK();
    return boolOut(false, value);
  }
  FAKE_METHOD GoBack() override {
    FAKE_CHECK();
    return S_OK;
  }
  FAKE_METHOD GoForward() override {
    FAKE_CHECK();
    return S_OK;
  }
  FAKE_METHOD GetDevToolsProtocolEventReceiver(LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**) override {
    return E_NOTIMPL;
  }
  FAKE_METHOD Stop() override {
    FAKE_CHECK();
    return S_OK;
  }
  FAKE_METHOD get_DocumentTitle(LPWSTR* title) override {
    FAKE_CHECK();
    return copyOut(L"", title);
  }
  FAKE_METHOD AddHostObjectToScript(LPCWSTR, VARIANT*) override { return E_NOTIMPL; }
  FAKE_METHOD RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
  FAKE_METHOD OpenDevToolsWindow() override {
    FAKE_CHECK();
    ++record_->devToolsOpened;
    return S_OK;
  }
  FAKE_METHOD get_ContainsFullScreenElement(BOOL* value) override {
    FAKE_CHECK();
    return boolOut(false, value);
  }
  // "Specifying a nullptr for the uri is equivalent to an empty string which
  // matches no URIs" (ICoreWebView2::AddWebResourceRequestedFilter).
  FAKE_METHOD AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    FAKE_CHECK();
    record_->filters.push_back({uri != nullptr ? uri : L"", context, std::nullopt});
    return S_OK;
  }
  FAKE_METHOD RemoveWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    FAKE_CHECK();
    std::wstring_view pattern = uri != nullptr ? uri : L"";
    auto& filters = record_->filters;
    auto found = std::find_if(filters.begin(), filters.end(), [&](const WebResourceFilter& filter) {
      return filter.uri == pattern && filter.context == context && !filter.sourceKinds;
    });
    if (found == filters.end()) return E_INVALIDARG;
    filters.erase(found);
    return S_OK;
  }

  // ICoreWebView2_2
  FAKE_METHOD NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest*) override { return E_NOTIMPL; }
  FAKE_METHOD get_CookieManager(ICoreWebView2CookieManager**) override { return E_NOTIMPL; }
  FAKE_METHOD get_Environment(ICoreWebView2Environment** environment) override {
    FAKE_CHECK();
    return interfaceOut<ICoreWebView2Environment>(environment_.get(), environment);
  }

  // ICoreWebView2_4
  FAKE_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler, viewEvents)

  // ICoreWebView2_13
  FAKE_METHOD get_Profile(ICoreWebView2Profile** profile) override {
    FAKE_CHECK();
    return interfaceOut<ICoreWebView2Profile>(profile_.get(), profile);
  }

  // ICoreWebView2_22 (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2_22)
  FAKE_METHOD AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
    FAKE_CHECK();
    record_->filters.push_back({uri != nullptr ? uri : L"", context, kinds});
    return S_OK;
  }
  // "Returns E_INVALIDARG for a filter that was not added or is already
  // removed. If the filter was added for multiple requestSourceKinds and
  // removed just for one of them the filter remains for the non-removed
  // requestSourceKinds."
  FAKE_METHOD RemoveWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
    FAKE_CHECK();
    std::wstring_view pattern = uri != nullptr ? uri : L"";
    auto& filters = record_->filters;
    auto found = std::find_if(filters.begin(), filters.end(), [&](const WebResourceFilter& filter) {
      return filter.uri == pattern && filter.context == context && filter.sourceKinds &&
             (*filter.sourceKinds & kinds) != 0;
    });
    if (found == filters.end()) return E_INVALIDARG;
    const auto left = static_cast<COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS>(*found->sourceKinds & ~kinds);
    if (left == COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_NONE) {
      filters.erase(found);
    } else {
      found->sourceKinds = left;
    }
    return S_OK;
  }

 protected:
  ~FakeView() override {
    record_->view = nullptr;
    record_->viewEvents.clear();
  }

 private:
  std::shared_ptr<Core> core_;
  std::shared_ptr<ViewRecord> record_;
  ComRef<FakeEnvironment> environment_;
  ComRef<FakeSettings> settings_;
  ComRef<FakeProfile> profile_;
  bool sourceKindFilters_;
  int scriptIds_ = 0;
};

class FakeController final : public ComObject<ICoreWebView2Controller3> {
 public:
  FakeController(std::shared_ptr<Core> core, std::shared_ptr<ViewRecord> record, ComRef<FakeView> view)
      : core_(std::move(core)), record_(std::move(record)), view_(std::move(view)) {
    record_->controllerObject = this;
  }

  // ICoreWebView2Controller
  FAKE_METHOD get_IsVisible(BOOL* visible) override {
    FAKE_CHECK();
    return boolOut(record_->controller.isVisible, visible);
  }
  FAKE_METHOD put_IsVisible(BOOL visible) override {
    FAKE_CHECK();
    record_->controller.isVisible = visible != FALSE;
    return S_OK;
  }
  FAKE_METHOD get_Bounds(RECT* bounds) override {
    FAKE_CHECK();
    return valueOut(record_->controller.bounds, bounds);
  }
  FAKE_METHOD put_Bounds(RECT bounds) override {
    FAKE_CHECK();
    record_->controller.bounds = bounds;
    record_->controller.boundsSet.push_back(bounds);
    return S_OK;
  }
  FAKE_METHOD get_ZoomFactor(double* zoom) override {
    FAKE_CHECK();
    return valueOut(record_->controller.zoomFactor, zoom);
  }
  FAKE_METHOD put_ZoomFactor(double zoom) override {
    FAKE_CHECK();
    if (!(zoom > 0)) return E_INVALIDARG;
    record_->controller.zoomFactor = zoom;
    return S_OK;
  }
  FAKE_EVENT(ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler, controllerEvents)
  FAKE_METHOD SetBoundsAndZoomFactor(RECT bounds, double zoom) override {
    FAKE_CHECK();
    if (!(zoom > 0)) return E_INVALIDARG;
    record_->controller.bounds = bounds;
    record_->controller.boundsSet.push_back(bounds);
    record_->controller.zoomFactor = zoom;
    return S_OK;
  }
  FAKE_METHOD MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    FAKE_CHECK();
    if (reason < COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC || reason > COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS)
      return E_INVALIDARG;
    record_->controller.focusMoves.push_back(reason);
    return S_OK;
  }
  FAKE_EVENT(MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler, controllerEvents)
  FAKE_EVENT(GotFocus, ICoreWebView2FocusChangedEventHandler, controllerEvents)
  FAKE_EVENT(LostFocus, ICoreWebView2FocusChangedEventHandler, controllerEvents)
  FAKE_EVENT(AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler, controllerEvents)
  FAKE_METHOD get_ParentWindow(HWND* parent) override {
    FAKE_CHECK();
    return valueOut(record_->controller.parent, parent);
  }
  FAKE_METHOD put_ParentWindow(HWND parent) override {
    FAKE_CHECK();
    record_->controller.parent = parent;
    return S_OK;
  }
  FAKE_METHOD NotifyParentWindowPositionChanged() override {
    FAKE_CHECK();
    ++record_->controller.parentPositionNotices;
    return S_OK;
  }
  FAKE_METHOD Close() override {
    FAKE_CHECK();
    close();
    return S_OK;
  }
  FAKE_METHOD get_CoreWebView2(ICoreWebView2** view) override {
    FAKE_CHECK();
    return interfaceOut<ICoreWebView2>(view_.get(), view);
  }

  // ICoreWebView2Controller2
  FAKE_METHOD get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) override {
    FAKE_CHECK();
    return valueOut(record_->controller.defaultBackgroundColor, color);
  }
  FAKE_METHOD put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override {
    FAKE_CHECK();
    // The runtime takes only opaque or fully transparent colours.
    if (color.A != 0 && color.A != 255) return E_INVALIDARG;
    record_->controller.defaultBackgroundColor = color;
    record_->controller.backgroundColorsSet.push_back(color);
    return S_OK;
  }

  // ICoreWebView2Controller3
  FAKE_METHOD get_RasterizationScale(double* scale) override {
    FAKE_CHECK();
    return valueOut(record_->controller.rasterizationScale, scale);
  }
  FAKE_METHOD put_RasterizationScale(double scale) override {
    FAKE_CHECK();
    if (!(scale > 0)) return E_INVALIDARG;
    record_->controller.rasterizationScale = scale;
    record_->controller.scalesSet.push_back(scale);
    return S_OK;
  }
  FAKE_METHOD get_ShouldDetectMonitorScaleChanges(BOOL* value) override {
    FAKE_CHECK();
    return boolOut(record_->controller.shouldDetectMonitorScaleChanges, value);
  }
  FAKE_METHOD put_ShouldDetectMonitorScaleChanges(BOOL value) override {
    FAKE_CHECK();
    record_->controller.shouldDetectMonitorScaleChanges = value != FALSE;
    return S_OK;
  }
  FAKE_EVENT(RasterizationScaleChanged, ICoreWebView2RasterizationScaleChangedEventHandler, controllerEvents)
  FAKE_METHOD get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE* mode) override {
    FAKE_CHECK();
    return valueOut(record_->controller.boundsMode, mode);
  }
  FAKE_METHOD put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE mode) override {
    FAKE_CHECK();
    record_->controller.boundsMode = mode;
    return S_OK;
  }
#undef FAKE_EVENT

  // The browser process ended: the controller is closed as by Close.
  void closeByEngine() { close(); }

 protected:
  // The last reference closes the view, as the runtime's controller does.
  ~FakeController() override {
    close();
    record_->controllerObject = nullptr;
  }

 private:
  // After Close every method fails and the handlers are released, which
  // breaks any cycle through a handler that holds the view.
  void close() {
    if (record_->controller.closed) return;
    record_->controller.closed = true;
    core_->playClose(*record_);  // its documents end
    EventRegistry viewEvents = std::move(record_->viewEvents);
    EventRegistry controllerEvents = std::move(record_->controllerEvents);
    record_->viewEvents = {};
    record_->controllerEvents = {};
    view_.reset();
    // Released last, with the records already in their closed state.
  }

  std::shared_ptr<Core> core_;
  std::shared_ptr<ViewRecord> record_;
  ComRef<FakeView> view_;
};

HRESULT FakeEnvironment::makeController(HWND parent,
                                        ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler,
                                        FakeControllerOptions* options) {
  if (!core_->onThread()) return RPC_E_WRONG_THREAD;
  if (handler == nullptr) return E_POINTER;
  if (!IsWindow(parent)) return E_INVALIDARG;
  auto keepHandler = ComRef<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler);
  auto self = ComRef<FakeEnvironment>::share(this);
  // The first frames' colour is fixed now, from what is set at this moment.
  std::optional<COREWEBVIEW2_COLOR> fromOptions;
  if (options != nullptr && options3_) fromOptions = options->background();
  const COREWEBVIEW2_COLOR firstFrame =
      backgroundFromEnvironment().value_or(fromOptions.value_or(COREWEBVIEW2_COLOR{255, 255, 255, 255}));
  const bool withOptions = options != nullptr;
  bool posted = core_->post([core = core_, keepHandler, self, parent, firstFrame, withOptions] {
    if (core->controllerFailure && core->controllerFailuresLeft != 0) {
      if (core->controllerFailuresLeft > 0) --core->controllerFailuresLeft;
      keepHandler->Invoke(*core->controllerFailure, nullptr);
      return;
    }
    auto record = std::make_shared<ViewRecord>();
    record->controller.parent = parent;
    record->controller.firstFrameColor = firstFrame;
    record->controller.defaultBackgroundColor = firstFrame;
    record->controller.madeWithOptions = withOptions;
    core->views.push_back(record);
    auto view = ComRef<FakeView>::adopt(new FakeView(core, record, self));
    auto controller = ComRef<FakeController>::adopt(new FakeController(core, record, std::move(view)));
    keepHandler->Invoke(S_OK, controller.get());
  });
  return posted ? S_OK : E_UNEXPECTED;
}

}  // namespace detail

// --- Filter patterns ---------------------------------------------------------

bool filterMatches(std::wstring_view pattern, std::wstring_view uri) {
  // The pattern as tokens: a literal character, or a wildcard.
  enum class Kind { Literal, AnyRun, AnyOne };
  struct Token {
    Kind kind;
    wchar_t c;
  };
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    wchar_t c = pattern[i];
    if (c == L'\\' && i + 1 < pattern.size() && (pattern[i + 1] == L'*' || pattern[i + 1] == L'?')) {
      tokens.push_back({Kind::Literal, pattern[++i]});
    } else if (c == L'*') {
      tokens.push_back({Kind::AnyRun, 0});
    } else if (c == L'?') {
      tokens.push_back({Kind::AnyOne, 0});
    } else {
      tokens.push_back({Kind::Literal, c});
    }
  }
  // Greedy matching that returns to the last `*` on a mismatch.
  std::size_t t = 0, u = 0;
  std::optional<std::size_t> starToken;
  std::size_t starUri = 0;
  while (u < uri.size()) {
    if (t < tokens.size() && tokens[t].kind == Kind::AnyRun) {
      starToken = t++;
      starUri = u;
    } else if (t < tokens.size() && (tokens[t].kind == Kind::AnyOne || tokens[t].c == uri[u])) {
      ++t;
      ++u;
    } else if (starToken) {
      t = *starToken + 1;
      u = ++starUri;
    } else {
      return false;
    }
  }
  while (t < tokens.size() && tokens[t].kind == Kind::AnyRun) ++t;
  return t == tokens.size();
}

// --- Event handlers ----------------------------------------------------------

HRESULT EventRegistry::add(std::string_view event, IUnknown* handler, EventRegistrationToken* token) {
  if (token == nullptr) return E_POINTER;
  if (handler == nullptr) return E_INVALIDARG;
  token->value = nextToken_++;
  entries_.push_back({std::string(event), token->value, ComRef<IUnknown>::share(handler)});
  return S_OK;
}

HRESULT EventRegistry::remove(std::string_view event, EventRegistrationToken token) {
  auto found = std::find_if(entries_.begin(), entries_.end(),
                            [&](const Entry& entry) { return entry.event == event && entry.token == token.value; });
  if (found != entries_.end()) {
    ComRef<IUnknown> released = std::move(found->handler);  // after the erase: its release may reenter
    entries_.erase(found);
  }
  return S_OK;
}

std::vector<ComRef<IUnknown>> EventRegistry::handlers(std::string_view event) const {
  std::vector<ComRef<IUnknown>> found;
  for (const auto& entry : entries_)
    if (entry.event == event) found.push_back(entry.handler);
  return found;
}

std::size_t EventRegistry::count(std::string_view event) const {
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.event == event; }));
}

void EventRegistry::clear() {
  auto released = std::move(entries_);
  entries_.clear();
}

// --- The runtime -------------------------------------------------------------

FakeWebView2Runtime::FakeWebView2Runtime() : core_(std::make_shared<Core>()) {
  core_->window = makeWindow();
  if (core_->window == nullptr) throw std::runtime_error("the fake WebView2 runtime's window was not made");
  SetWindowLongPtrW(core_->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(core_.get()));
  currentRuntime = this;
}

FakeWebView2Runtime::~FakeWebView2Runtime() {
  if (currentRuntime == this) currentRuntime = nullptr;
  core_->shutDown();
}

FakeWebView2Runtime* FakeWebView2Runtime::current() { return currentRuntime; }

HRESULT STDAPICALLTYPE FakeWebView2Runtime::createEnvironment(
    PCWSTR browserFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (currentRuntime == nullptr) return E_UNEXPECTED;
  return currentRuntime->create(browserFolder, userDataFolder, options, handler);
}

HRESULT FakeWebView2Runtime::create(PCWSTR browserFolder, PCWSTR userDataFolder,
                                    ICoreWebView2EnvironmentOptions* options,
                                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  EnvironmentCall call;
  call.browserFolder = optionalText(browserFolder);
  call.userDataFolder = optionalText(userDataFolder);
  call.hadOptions = options != nullptr;
  call.additionalBrowserArguments =
      readOption(options, &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments);
  call.language = readOption(options, &ICoreWebView2EnvironmentOptions::get_Language);
  call.targetCompatibleBrowserVersion =
      readOption(options, &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion);
  core_->environmentCalls.push_back(std::move(call));

  if (handler == nullptr) return E_POINTER;
  if (!core_->onThread()) return RPC_E_WRONG_THREAD;
  // The creating thread must be a single-threaded apartment: creation fails
  // with CO_E_NOTINITIALIZED on a thread that entered none, RPC_E_CHANGED_MODE
  // on one in the multithreaded apartment
  // (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/webview2-idl#createcorewebview2environmentwithoptions).
  APTTYPE apartment{};
  APTTYPEQUALIFIER qualifier{};
  if (FAILED(CoGetApartmentType(&apartment, &qualifier)) || qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA)
    return CO_E_NOTINITIALIZED;
  if (apartment != APTTYPE_STA && apartment != APTTYPE_MAINSTA) return RPC_E_CHANGED_MODE;
  if (core_->environmentFailure && !core_->environmentFailureInCompletion) return *core_->environmentFailure;
  auto keepHandler = ComRef<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler);
  std::wstring folder = userDataFolder != nullptr ? userDataFolder : L"";
  bool posted = core_->post([core = core_, keepHandler, folder] {
    if (core->environmentFailure) {
      keepHandler->Invoke(*core->environmentFailure, nullptr);
      return;
    }
    auto environment = ComRef<detail::FakeEnvironment>::adopt(new detail::FakeEnvironment(core, folder));
    keepHandler->Invoke(S_OK, environment.get());
  });
  return posted ? S_OK : E_UNEXPECTED;
}

void FakeWebView2Runtime::failEnvironmentCreation(HRESULT error, bool inCompletion) {
  core_->environmentFailure = error;
  core_->environmentFailureInCompletion = inCompletion;
}

void FakeWebView2Runtime::failControllerCreation(HRESULT error, int times) {
  core_->controllerFailure = error;
  core_->controllerFailuresLeft = times;
}

void FakeWebView2Runtime::offerSourceKindFilters(bool offered) { core_->sourceKindFilters = offered; }

void FakeWebView2Runtime::offerControllerOptions(bool environment10, bool options3) {
  core_->environment10 = environment10;
  core_->controllerOptions3 = options3;
}
void FakeWebView2Runtime::setLongestString(std::size_t units) { core_->longestString = units; }

bool FakeWebView2Runtime::runPending(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!core_->completions.empty()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (!core_->completions.empty()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

std::size_t FakeWebView2Runtime::pendingCompletions() const { return core_->completions.size(); }

const std::vector<EnvironmentCall>& FakeWebView2Runtime::environmentCalls() const { return core_->environmentCalls; }

std::size_t FakeWebView2Runtime::viewCount() const { return core_->views.size(); }

ViewRecord& FakeWebView2Runtime::view() {
  if (core_->views.empty()) throw std::logic_error("the fake WebView2 runtime has made no view");
  return *core_->views.back();
}

ViewRecord& FakeWebView2Runtime::view(std::size_t index) { return *core_->views.at(index); }

namespace {

// The newest view while it can raise events, with a reference held for the
// time of the event.
ComRef<detail::FakeView> liveView(const std::vector<std::shared_ptr<ViewRecord>>& views) {
  if (views.empty() || views.back()->controller.closed) return nullptr;
  return ComRef<detail::FakeView>::share(views.back()->view);
}

// Calls the event's handlers in order, stopping if the view is closed on the way.
template <class Handler, class Args>
bool raise(ViewRecord& record, detail::FakeView* view, std::string_view event, Args* args) {
  auto handlers = record.viewEvents.handlers(event);
  for (auto& handler : handlers) {
    if (record.controller.closed) break;
    static_cast<Handler*>(handler.get())->Invoke(view, args);
  }
  return !handlers.empty();
}

// The view of `record` while it can raise events.
ComRef<detail::FakeView> liveView(ViewRecord& record) {
  if (record.controller.closed || record.view == nullptr) return nullptr;
  return ComRef<detail::FakeView>::share(record.view);
}

bool postMessageTo(ViewRecord& record, std::wstring_view source, std::wstring json, std::optional<std::wstring> text,
                   bool topFrame) {
  auto view = liveView(record);
  if (!view) return false;
  if (!topFrame || !record.settings.isWebMessageEnabled) {
    record.droppedMessages.push_back({std::wstring(source), text.value_or(json), topFrame});
    return false;
  }
  auto args = ComRef<WebMessageArgs>::adopt(new WebMessageArgs(std::wstring(source), std::move(json), std::move(text)));
  return raise<ICoreWebView2WebMessageReceivedEventHandler>(record, view.get(), "WebMessageReceived", args.get());
}

bool postMessage(std::vector<std::shared_ptr<ViewRecord>>& views, std::wstring_view source, std::wstring json,
                 std::optional<std::wstring> text, bool topFrame) {
  if (views.empty()) return false;
  return postMessageTo(*views.back(), source, std::move(json), std::move(text), topFrame);
}

bool completeNavigationOf(ViewRecord& record, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status) {
  auto view = liveView(record);
  if (!view) return false;
  auto args = ComRef<NavigationCompletedArgs>::adopt(new NavigationCompletedArgs(success, status));
  return raise<ICoreWebView2NavigationCompletedEventHandler>(record, view.get(), "NavigationCompleted", args.get());
}

std::wstring wideText(const base::Json& value) {
  return value.is_string() ? platform::windows_backend::toWide(value.get_ref<const std::string&>()).value_or(L"")
                           : L"";
}

// The value of a JSON string's text (as JSON.stringify writes one), its
// escapes decoded unit by unit, so a lone surrogate stays one; nothing for
// a text that is no JSON string.
std::optional<std::wstring> stringOfJson(std::wstring_view json) {
  if (json.size() < 2 || json.front() != L'"' || json.back() != L'"') return std::nullopt;
  std::wstring out;
  out.reserve(json.size() - 2);
  const auto hex = [](wchar_t c) -> int {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
  };
  for (std::size_t i = 1; i + 1 < json.size(); ++i) {
    // The run up to the next escape, copied whole.
    const std::size_t escape = std::min(json.find(L'\\', i), json.size() - 1);
    if (escape > i) {
      out.append(json.substr(i, escape - i));
      i = escape - 1;
      continue;
    }
    if (i + 2 >= json.size()) return std::nullopt;
    switch (json[++i]) {
      case L'"': out += L'"'; break;
      case L'\\': out += L'\\'; break;
      case L'/': out += L'/'; break;
      case L'b': out += L'\b'; break;
      case L'f': out += L'\f'; break;
      case L'n': out += L'\n'; break;
      case L'r': out += L'\r'; break;
      case L't': out += L'\t'; break;
      case L'u': {
        if (i + 5 >= json.size()) return std::nullopt;
        int unit = 0;
        for (int k = 1; k <= 4; ++k) {
          const int digit = hex(json[i + k]);
          if (digit < 0) return std::nullopt;
          unit = unit * 16 + digit;
        }
        out += static_cast<wchar_t>(unit);
        i += 4;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

}  // namespace

// --- Played pages: what the page host sends --------------------------------

void Core::takeHostLines() {
  if (!pageHost) return;
  auto keep = shared_from_this();
  for (const auto& text : pageHost->take()) {
    // A long text comes first in pieces; the line after names its field.
    if (appendPiece(text, longText)) continue;
    auto line = base::Json::parse(text, nullptr, false);
    if (line.is_discarded() || !line.is_object())
      throw std::runtime_error("the page host sent no JSON: " + text.substr(0, 200));
    if (line.value("t", "") == "piece") {
      if (line["text"].is_string()) longText += wideText(line["text"]);
      continue;
    }
    std::string longField;
    if (line.contains("long") && line["long"].is_string()) longField = line["long"].get<std::string>();
    LineTexts texts{line, longField, longText};
    fromHost(texts);
    longText.clear();
  }
}

std::wstring LineTexts::text(const char* name) const {
  if (longField == name) return std::move(longText);
  return line.contains(name) ? wideText(line[name]) : std::wstring();
}

void Core::fromHost(LineTexts& texts) {
  const base::Json& line = texts.line;
  const std::string kind = line.value("t", "");
  if (kind == "executed") {
    auto found = scriptsRunning.find(line.value("id", 0LL));
    if (found == scriptsRunning.end()) return;
    auto handler = std::move(found->second);
    scriptsRunning.erase(found);
    handler->Invoke(S_OK, texts.text("json").c_str());
    return;
  }
  const int index = line.value("view", -1);
  if (index < 0 || static_cast<std::size_t>(index) >= views.size()) return;
  auto record = views[static_cast<std::size_t>(index)];  // kept while its events run
  // A document that is gone sends nothing more; a line that crossed its end is dropped.
  const bool current = line.value("nav", record->pageNavigation) == record->pageNavigation;
  if (kind == "message") {
    if (!current) return;
    // A string posted: TryGetWebMessageAsString gives the value of its JSON text.
    std::wstring json = texts.text("json");
    std::optional<std::wstring> text;
    if (line.value("isString", false)) text = stringOfJson(json);
    postMessageTo(*record, wideText(line["source"]), std::move(json), std::move(text), line.value("top", false));
  } else if (kind == "loaded") {
    if (current) navigationEnded(*record, line);
  } else if (kind == "processFailed" || kind == "download") {
    engineEventFromHost(kind, line);
  } else if (kind == "resource") {
    resourceFromHost(*record, texts);
  } else if (kind == "navigate") {
    if (!record->controller.closed) navigate(*record, wideText(line["url"]));
  } else if (kind == "windowClose") {
    if (auto view = liveView(*record))
      raise<ICoreWebView2WindowCloseRequestedEventHandler, IUnknown>(*record, view.get(), "WindowCloseRequested",
                                                                      nullptr);
  } else if (kind == "console") {
    if (current)
      record->pageConsole.push_back(
          {record->pageNavigation, line.value("frame", ""), line.value("level", ""), line.value("text", "")});
  }
}

// --- Played pages in a real engine: its navigation errors and requests ------

namespace {

ResourceOutcome requestResourceOf(ViewRecord& record, std::wstring_view uri, std::wstring_view method,
                                  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, RequestSource source,
                                  RequestHeaderList headers, std::optional<std::string> body);

// The runtime's WebErrorStatus for the engine's error text of a failed load
// (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/webview2-idl#corewebview2_web_error_status).
COREWEBVIEW2_WEB_ERROR_STATUS webErrorStatusOf(std::string_view error) {
  static const std::pair<std::string_view, COREWEBVIEW2_WEB_ERROR_STATUS> table[] = {
      {"net::ERR_CONNECTION_REFUSED", COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT},
      {"net::ERR_UNSAFE_PORT", COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT},
      {"net::ERR_NAME_NOT_RESOLVED", COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED},
      {"net::ERR_CONNECTION_RESET", COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET},
      {"net::ERR_CONNECTION_ABORTED", COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED},
      {"net::ERR_CONNECTION_CLOSED", COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED},
      {"net::ERR_TIMED_OUT", COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT},
      {"net::ERR_CONNECTION_TIMED_OUT", COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT},
      {"net::ERR_ABORTED", COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED},
      {"net::ERR_INTERNET_DISCONNECTED", COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED},
      {"net::ERR_ADDRESS_UNREACHABLE", COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE},
      {"net::ERR_EMPTY_RESPONSE", COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE},
      {"net::ERR_INVALID_RESPONSE", COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE},
      {"net::ERR_TOO_MANY_REDIRECTS", COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED},
      {"net::ERR_CERT_COMMON_NAME_INVALID", COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT},
      {"net::ERR_CERT_DATE_INVALID", COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED},
      {"net::ERR_CERT_REVOKED", COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED},
  };
  for (const auto& [text, status] : table)
    if (error == text) return status;
  if (error.starts_with("net::ERR_CERT_")) return COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID;
  return COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR;
}

// The runtime's resource context for the engine's resource type
// (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/webview2-idl#corewebview2_web_resource_context).
COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContextOf(std::string_view type) {
  static const std::pair<std::string_view, COREWEBVIEW2_WEB_RESOURCE_CONTEXT> table[] = {
      {"Document", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT},
      {"Stylesheet", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET},
      {"Image", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE},
      {"Media", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA},
      {"Font", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT},
      {"Script", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT},
      {"XHR", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST},
      {"Fetch", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH},
      {"TextTrack", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_TEXT_TRACK},
      {"EventSource", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_EVENT_SOURCE},
      {"WebSocket", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET},
      {"Manifest", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MANIFEST},
      {"SignedExchange", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SIGNED_EXCHANGE},
      {"Ping", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_PING},
      {"CSPViolationReport", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_CSP_VIOLATION_REPORT},
  };
  for (const auto& [text, context] : table)
    if (type == text) return context;
  return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER;
}

std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], alphabet[n & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], '='};
  }
  return out;
}

// The bytes of a base64 text (the engine's request bodies); what is not of
// its alphabet ends it.
std::string unbase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (c >= '0' && c <= '9') value = c - '0' + 52;
    else if (c == '+') value = 62;
    else if (c == '/') value = 63;
    else break;
    bits = (bits << 6) | static_cast<unsigned>(value);
    if (++count == 4) {
      out += {static_cast<char>(bits >> 16), static_cast<char>((bits >> 8) & 0xff), static_cast<char>(bits & 0xff)};
      bits = 0;
      count = 0;
    }
  }
  if (count == 2) out += static_cast<char>(bits >> 4);
  if (count == 3) out += {static_cast<char>(bits >> 10), static_cast<char>((bits >> 2) & 0xff)};
  return out;
}

// "Name: value" lines joined by CRLF, as CreateWebResourceResponse takes them.
base::Json headerPairs(std::wstring_view headers) {
  base::Json pairs = base::Json::array();
  std::size_t at = 0;
  while (at < headers.size()) {
    std::size_t end = headers.find(L"\r\n", at);
    if (end == std::wstring_view::npos) end = headers.size();
    const std::wstring_view line = headers.substr(at, end - at);
    at = end + 2;
    const std::size_t colon = line.find(L':');
    if (colon == std::wstring_view::npos) continue;
    std::wstring_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == L' ') value.remove_prefix(1);
    pairs.push_back(base::Json::array({platform::windows_backend::fromWideLossy(std::wstring(line.substr(0, colon))),
                                       platform::windows_backend::fromWideLossy(std::wstring(value))}));
  }
  return pairs;
}

}  // namespace

// The end of a top-level load: a failed one carries the engine's error text
// (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#add_navigationcompleted).
void Core::navigationEnded(ViewRecord& record, const base::Json& line) {
  if (line.contains("error") && line["error"].is_string()) {
    completeNavigationOf(record, false, webErrorStatusOf(line["error"].get<std::string>()));
    return;
  }
  completeNavigationOf(record, true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
}

// A request the engine paused: raised as WebResourceRequested where a filter
// sees it, answered with the response a handler put, else sent on.
// What the engine itself started or lost: its processes' end (ProcessFailed)
// and a download (DownloadStarting, saved by the runtime in the user's
// Downloads folder under the name the engine suggests), raised as the test's
// drivers raise them.
void Core::engineEventFromHost(const std::string& kind, const base::Json& line) {
  if (currentRuntime == nullptr || currentRuntime->core_.get() != this) return;
  if (kind == "processFailed") {
    currentRuntime->failProcess(line.value("kind", "") == "browserExited"
                                    ? COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED
                                    : COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    return;
  }
  wchar_t profile[MAX_PATH] = L"";
  GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
  currentRuntime->startDownload(wideText(line["url"]),
                                std::wstring(profile) + L"\\Downloads\\" + wideText(line["name"]),
                                line.value("frame", false));
}

void Core::resourceFromHost(ViewRecord& record, LineTexts& texts) {
  const base::Json& line = texts.line;
  const std::string source = line.value("source", "document");
  const RequestSource from = source == "crossOriginFrame" ? RequestSource::CrossOriginFrame : RequestSource::Document;
  RequestHeaderList headers;
  if (line.contains("headers") && line["headers"].is_array())
    for (const auto& pair : line["headers"])
      if (pair.is_array() && pair.size() == 2) headers.emplace_back(wideText(pair[0]), wideText(pair[1]));
  std::optional<std::string> body;
  if (texts.longField == "body" || (line.contains("body") && line["body"].is_string())) {
    const std::wstring text = texts.text("body");
    body = unbase64(std::string(text.begin(), text.end()));
  }
  const auto outcome = requestResourceOf(record, wideText(line["url"]), wideText(line["method"]),
                                         resourceContextOf(line.value("context", "")), from, std::move(headers),
                                         std::move(body));
  if (!outcome.response) {
    pageHost->send(base::Json{{"t", "resourceContinue"}, {"view", viewIndex(record)}, {"id", line["id"]}}.dump());
    return;
  }
  sendWithAscii(base::Json{{"t", "resourceResponse"},
                           {"view", viewIndex(record)},
                           {"id", line["id"]},
                           {"status", outcome.response->status},
                           {"reason", platform::windows_backend::fromWideLossy(outcome.response->reason)},
                           {"headers", headerPairs(outcome.response->headers)}},
                "body", base64(outcome.response->body));
}

bool FakeWebView2Runtime::postWebMessage(std::wstring_view source, std::wstring_view text, bool topFrame) {
  return postMessage(core_->views, source, jsonString(text), std::wstring(text), topFrame);
}

bool FakeWebView2Runtime::postWebMessageJson(std::wstring_view source, std::wstring_view json, bool topFrame) {
  return postMessage(core_->views, source, std::wstring(json), std::nullopt, topFrame);
}

namespace {

// Whether a filter sees requests from `source`: see the top of fake_webview2.h.
bool filterSees(const WebResourceFilter& filter, RequestSource source) {
  if (!filter.sourceKinds) return source == RequestSource::Document;
  switch (source) {
    case RequestSource::Document:
    case RequestSource::CrossOriginFrame:
      return (*filter.sourceKinds & COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT) != 0;
    case RequestSource::SharedWorker:
      return (*filter.sourceKinds & COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER) != 0;
    case RequestSource::ServiceWorker:
      return (*filter.sourceKinds & COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER) != 0;
  }
  return false;
}


ResourceOutcome requestResourceOf(ViewRecord& record, std::wstring_view uri, std::wstring_view method,
                                  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, RequestSource source,
                                  RequestHeaderList headers, std::optional<std::string> body) {
  ResourceOutcome outcome;
  auto view = liveView(record);
  if (!view) return outcome;
  std::wstring_view withoutFragment = uri.substr(0, uri.find(L'#'));
  bool filtered = std::any_of(record.filters.begin(), record.filters.end(), [&](const WebResourceFilter& filter) {
    return filterSees(filter, source) &&
           (filter.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter.context == context) &&
           filterMatches(filter.uri, withoutFragment);
  });
  if (filtered) {
    auto request = ComRef<ICoreWebView2WebResourceRequest>::adopt(
        new ResourceRequest(std::wstring(uri), std::wstring(method), std::move(headers), std::move(body)));
    auto args = ComRef<ResourceRequestedArgs>::adopt(new ResourceRequestedArgs(request, context));
    outcome.raised =
        raise<ICoreWebView2WebResourceRequestedEventHandler>(record, view.get(), "WebResourceRequested", args.get());
    if (auto* response = dynamic_cast<FakeResponse*>(args->response())) outcome.response = response->complete();
  }
  // Unanswered, the request goes on as the page made it: *.localhost names
  // resolve to this machine, so a local address would reach whatever listens there.
  if (!outcome.response) {
    outcome.wentToNetwork = true;
    record.networkRequests.emplace_back(uri);
  }
  return outcome;
}

}  // namespace

ResourceOutcome FakeWebView2Runtime::requestResource(std::wstring_view uri, std::wstring_view method,
                                                     COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                                                     RequestSource source, RequestHeaderList headers,
                                                     std::optional<std::string> body) {
  if (core_->views.empty()) return {};
  return requestResourceOf(*core_->views.back(), uri, method, context, source, std::move(headers), std::move(body));
}

bool FakeWebView2Runtime::requestWindowClose() {
  auto view = liveView(core_->views);
  if (!view) return false;
  return raise<ICoreWebView2WindowCloseRequestedEventHandler, IUnknown>(*core_->views.back(), view.get(),
                                                                         "WindowCloseRequested", nullptr);
}

bool FakeWebView2Runtime::requestNewWindow(std::wstring_view uri) {
  auto view = liveView(core_->views);
  if (!view) return false;
  auto args = ComRef<NewWindowArgs>::adopt(new NewWindowArgs(std::wstring(uri)));
  raise<ICoreWebView2NewWindowRequestedEventHandler>(*core_->views.back(), view.get(), "NewWindowRequested",
                                                     args.get());
  return args->handled();
}

bool FakeWebView2Runtime::completeNavigation(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status) {
  if (core_->views.empty()) return false;
  return completeNavigationOf(*core_->views.back(), success, status);
}

bool FakeWebView2Runtime::failProcess(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  auto args = ComRef<ProcessFailedArgs>::adopt(new ProcessFailedArgs(kind));
  if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    auto view = liveView(core_->views);
    if (!view) return false;
    ViewRecord& record = *core_->views.back();
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) core_->playClose(record);  // its documents end
    return raise<ICoreWebView2ProcessFailedEventHandler>(record, view.get(), "ProcessFailed", args.get());
  }
  // Every view the browser process served reports it, then is closed.
  bool raised = false;
  const auto views = core_->views;
  for (const auto& record : views) {
    auto view = liveView(*record);
    if (!view) continue;
    raised |= raise<ICoreWebView2ProcessFailedEventHandler>(*record, view.get(), "ProcessFailed", args.get());
    if (record->controllerObject != nullptr) record->controllerObject->closeByEngine();
  }
  return raised;
}

std::optional<std::string> FakeWebView2Runtime::pageHostAddress() {
  const char* address = std::getenv("KORVEL_PAGE_HOST");
  if (address == nullptr || *address == '\0') return std::nullopt;
  return std::string(address);
}

std::optional<std::string> FakeWebView2Runtime::playPages(const std::string& address) {
  HWND window = core_->window;
  auto link = PageHostLink::connect(address, [window] { PostMessageW(window, kPageHostLines, 0, 0); });
  if (!link) return link.error();
  core_->pageHost = std::move(*link);
  return std::nullopt;
}

void FakeWebView2Runtime::servePage(std::wstring url, PlayedPage page) { core_->pages[std::move(url)] = std::move(page); }

std::shared_ptr<DownloadRecord> FakeWebView2Runtime::startDownload(std::wstring uri, std::wstring proposedPath,
                                                                  bool fromFrame) {
  auto record = std::make_shared<DownloadRecord>();
  if (core_->views.empty()) return record;
  ViewRecord& viewRecord = *core_->views.back();
  auto view = liveView(viewRecord);
  if (!view) return record;
  if (fromFrame) {
    auto navigation = ComRef<NavigationStartingArgs>::adopt(new NavigationStartingArgs(uri));
    raise<ICoreWebView2NavigationStartingEventHandler>(viewRecord, view.get(), "FrameNavigationStarting",
                                                       navigation.get());
  }
  auto operation = ComRef<DownloadOperation>::adopt(new DownloadOperation(core_, uri, record));
  auto args = ComRef<DownloadStartingArgs>::adopt(
      new DownloadStartingArgs(core_, std::move(operation), std::move(proposedPath), record));
  record->raised =
      raise<ICoreWebView2DownloadStartingEventHandler>(viewRecord, view.get(), "DownloadStarting", args.get());
  if (!record->deferred) record->completed = true;
  if (record->cancelled) record->state = COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
  core_->downloads.push_back(record);
  return record;
}

void FakeWebView2Runtime::finishDownloads() {
  for (auto& record : core_->downloads)
    if (record->completed && !record->cancelled && record->state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS)
      record->state = COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED;
}

void FakeWebView2Runtime::followLink(std::wstring url) {
  if (core_->views.empty() || core_->views.back()->controller.closed) return;
  core_->navigate(*core_->views.back(), std::move(url));
}

}  // namespace korvel::testing::fake_webview2
