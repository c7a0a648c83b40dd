// Long names and hidden links on Windows (see win32_paths.h).
#include "win32_paths.h"

#include <cstring>
#include <cwchar>

namespace plat::win32 {

namespace {

bool IsSlash(wchar_t c) { return c == L'\\' || c == L'/'; }

// A name that the system takes as it is: "X:\..." with nothing to fold
// that could make it longer.  Such a name shorter than the limit in bytes is
// shorter in UTF-16 units too (every unit comes from at least one byte).
bool IsPlainAbsolute(const char* name) {
  const char c = name[0];
  const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return letter && name[1] == ':' && (name[2] == '\\' || name[2] == '/');
}

// Copies a zero-terminated UTF-16 string into out at pos; false when it does
// not fit with its zero.
bool Append(wchar_t* out, uint32_t size, uint32_t* pos, const wchar_t* text) {
  const size_t n = std::wcslen(text);
  if (*pos + n + 1 > size) return false;
  std::wmemcpy(out + *pos, text, n + 1);
  *pos += static_cast<uint32_t>(n);
  return true;
}

// The "\\?\" form of a full path: "\\?\C:\dir\name" for a drive path,
// "\\?\UNC\server\share\name" for "\\server\share\name"; a path already in
// a device form ("\\?\", "\\.\") stays as it is.
bool ToLongForm(const wchar_t* full, WidePath* out) {
  uint32_t pos = 0;
  out->Text[0] = 0;
  if (IsSlash(full[0]) && IsSlash(full[1])) {
    if ((full[2] == L'?' || full[2] == L'.') && IsSlash(full[3])) return Append(out->Text, kWidePathSize, &pos, full);
    return Append(out->Text, kWidePathSize, &pos, L"\\\\?\\UNC\\") &&
           Append(out->Text, kWidePathSize, &pos, full + 2);
  }
  return Append(out->Text, kWidePathSize, &pos, L"\\\\?\\") && Append(out->Text, kWidePathSize, &pos, full);
}

// The final path of an open handle, as the system resolves it; its length,
// or 0 when the system cannot tell (devices, pipes).
uint32_t FinalPathOf(HANDLE h, wchar_t* buf, uint32_t size) {
  const DWORD n = GetFinalPathNameByHandleW(h, buf, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= size) return 0;
  return n;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool ProcessIsUtf8() { return GetACP() == CP_UTF8; }

// The system locale's ANSI code page, asked once.  Under a UTF-8 manifest
// the process's own code page is UTF-8, but the locale still names the one
// a process without it gets.
uint32_t AskLegacyCodePage() {
  DWORD cp = 0;
  if (GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                     reinterpret_cast<LPWSTR>(&cp), sizeof cp / sizeof(wchar_t)) == 0 ||
      cp == 0 || cp == CP_UTF8 || !IsValidCodePage(cp))
    cp = 1252;  // Western European: every byte a character
  return cp;
}

}  // namespace

uint32_t LegacyCodePage() {
  static const uint32_t cp = AskLegacyCodePage();
  return cp;
}

bool AnsiReadsAlike(const char* name) {
  return !ProcessIsUtf8() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0) > 0;
}

bool NameToWide(const char* name, wchar_t* out, uint32_t size) {
  if (name == nullptr || out == nullptr || size == 0) return false;
  if (!ProcessIsUtf8()) return MultiByteToWideChar(CP_ACP, 0, name, -1, out, static_cast<int>(size)) > 0;
  uint32_t pos = 0;
  for (const char* p = name;;) {
    const char* end = p;
    while (*end && !IsSeparator(*end)) ++end;
    const int length = static_cast<int>(end - p);
    if (length > 0) {
      const int room = static_cast<int>(size - pos) - 1;  // the zero stays
      if (room <= 0) return false;
      int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, p, length, out + pos, room);
      if (n <= 0) n = MultiByteToWideChar(LegacyCodePage(), MB_ERR_INVALID_CHARS, p, length, out + pos, room);
      if (n <= 0) {
        // Not even the legacy code page reads it (a multi-byte one such as
        // Shift-JIS would make each byte it cannot pair "・", and two names
        // one): each byte is the character of its value, as in Latin-1.
        if (length > room) return false;
        for (int i = 0; i < length; ++i) out[pos + i] = static_cast<wchar_t>(static_cast<unsigned char>(p[i]));
        n = length;
      }
      pos += static_cast<uint32_t>(n);
    }
    if (*end == 0) break;
    if (pos + 1 >= size) return false;
    out[pos++] = static_cast<wchar_t>(*end);
    p = end + 1;
  }
  out[pos] = 0;
  return true;
}

uint32_t WideFullPath(const char* name, wchar_t* buf, uint32_t size) {
  if (name == nullptr || name[0] == 0 || size == 0) return 0;
  WidePath wide;
  if (!NameToWide(name, wide.Text, kWidePathSize)) return 0;
  const DWORD n = GetFullPathNameW(wide.Text, size, buf, nullptr);
  if (n == 0 || n >= size) {
    buf[0] = 0;
    return 0;
  }
  return n;
}

bool LongForm(const char* name, uint32_t ansiLimit, WidePath* out) {
  if (name == nullptr || name[0] == 0) return false;
  const bool alike = AnsiReadsAlike(name);
  if (alike && IsPlainAbsolute(name) && std::strlen(name) < ansiLimit) return false;
  WidePath full;
  const uint32_t n = WideFullPath(name, full.Text, kWidePathSize);
  if (n == 0 || (alike && n < ansiLimit)) return false;
  return ToLongForm(full.Text, out);
}

bool WideName(const char* name, WidePath* out) {
  if (name == nullptr) return false;
  if (LongForm(name, kAnsiPathLimit, out)) return true;
  return NameToWide(name, out->Text, kWidePathSize);
}

uint32_t WideToAnsi(const wchar_t* text, char* buf, uint32_t size) {
  if (buf == nullptr || size == 0) return 0;
  buf[0] = 0;
  const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, buf, static_cast<int>(size), nullptr, nullptr);
  if (n <= 0) {
    buf[0] = 0;
    return 0;
  }
  return static_cast<uint32_t>(n - 1);  // n counts the zero
}

bool HandleLeadsElsewhere(HANDLE h, const wchar_t* fullPath) {
  if (fullPath == nullptr || fullPath[0] == 0) return false;
  WidePath entryFinal;
  if (FinalPathOf(h, entryFinal.Text, kWidePathSize) == 0) return false;

  // The folder that holds the name, and the name's last component.
  const wchar_t* lastSlash = nullptr;
  for (const wchar_t* p = fullPath; *p; ++p)
    if (IsSlash(*p)) lastSlash = p;
  if (lastSlash == nullptr || lastSlash[1] == 0) return false;  // a root, or no folder part
  WidePath folder;
  size_t folderLen = static_cast<size_t>(lastSlash - fullPath);
  if (folderLen + 2 > kWidePathSize) return false;
  std::wmemcpy(folder.Text, fullPath, folderLen);
  if (folderLen == 2 && folder.Text[1] == L':') folder.Text[folderLen++] = L'\\';  // "C:" is "C:\"
  folder.Text[folderLen] = 0;

  WidePath folderLong;
  if (!ToLongForm(folder.Text, &folderLong)) return false;
  HANDLE dir = CreateFileW(folderLong.Text, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return false;
  WidePath expected;
  const uint32_t folderFinalLen = FinalPathOf(dir, expected.Text, kWidePathSize);
  CloseHandle(dir);
  if (folderFinalLen == 0) return false;

  // The entry stands in its folder when its final path is the folder's final
  // path joined with its own name; names match without regard to case.
  uint32_t pos = folderFinalLen;
  if (!IsSlash(expected.Text[pos - 1]) && !Append(expected.Text, kWidePathSize, &pos, L"\\")) return true;
  if (!Append(expected.Text, kWidePathSize, &pos, lastSlash + 1)) return true;
  return CompareStringOrdinal(entryFinal.Text, -1, expected.Text, -1, TRUE) != CSTR_EQUAL;
}

bool IsLinkEntry(const char* name) {
  WidePath wide;
  if (!WideName(name, &wide)) return false;
  const DWORD attr = GetFileAttributesW(wide.Text);  // of the entry itself
  if (attr == INVALID_FILE_ATTRIBUTES) return false;
  if (attr & FILE_ATTRIBUTE_REPARSE_POINT) return true;
  WidePath full;
  if (WideFullPath(name, full.Text, kWidePathSize) == 0) return false;
  HANDLE h = CreateFileW(wide.Text, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool elsewhere = HandleLeadsElsewhere(h, full.Text);
  CloseHandle(h);
  return elsewhere;
}

}  // namespace plat::win32
