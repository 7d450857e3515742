#include "platform/windows/win_text.h"

#include <algorithm>
#include <cstdio>

#include "base/utf.h"

namespace korvel::platform::windows_backend {

std::optional<std::wstring> toWide(std::string_view text) { return toWide(text, kConversionPart); }

std::optional<std::wstring> toWide(std::string_view text, std::size_t partUnits) {
  std::wstring out;
  while (!text.empty()) {
    // A part ends before a continuation byte's character, never inside it.
    std::size_t n = std::min(text.size(), partUnits);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    if (n == 0) return std::nullopt;  // no character starts within a part: not UTF-8
    const int size = static_cast<int>(n);
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (units <= 0) return std::nullopt;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(units));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, out.data() + at, units);
    text.remove_prefix(n);
  }
  return out;
}

std::optional<std::string> fromWide(std::wstring_view text) {
  std::string out;
  if (!base::utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()), out))
    return std::nullopt;
  return out;
}

std::string fromWideLossy(std::wstring_view text) { return fromWideLossy(text, kConversionPart); }

std::string fromWideLossy(std::wstring_view text, std::size_t partUnits) {
  std::string out;
  while (!text.empty()) {
    // A part ends after a high surrogate's pair, never between the two.
    std::size_t n = std::min(text.size(), std::max<std::size_t>(partUnits, 2));
    if (n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    const int size = static_cast<int>(n);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return out;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data() + at, bytes, nullptr, nullptr);
    text.remove_prefix(n);
  }
  return out;
}

std::string systemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (n > 0 && buffer) text.assign(buffer, n);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  if (text.empty()) return "Unknown error " + std::to_string(code);
  return fromWideLossy(text);
}

base::Error systemError(DWORD code) { return base::osError(systemMessage(code), static_cast<long long>(code)); }

base::Error lastError() { return systemError(GetLastError()); }

base::Error hresultError(HRESULT hr, std::string_view what) {
  return base::Error(systemMessage(static_cast<DWORD>(hr)) + " (HRESULT 0x" + [hr] {
    char text[16];
    std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(hr));
    return std::string(text);
  }() + ")").context(std::string(what));
}

std::string fromWideGeneralized(std::wstring_view name) {
  if (auto text = fromWide(name)) return *text;
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char32_t c = name[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace korvel::platform::windows_backend
