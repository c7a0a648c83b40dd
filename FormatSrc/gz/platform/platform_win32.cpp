// Win32 backend of the platform layer: the module's services as the ANSI
// Windows calls.  Names go to the system as given (Windows itself takes both
// "\" and "/" as separators); times are FILETIMEs, 100 ns ticks since
// 1601-01-01 00:00:00 UTC, carried as unsigned 64-bit numbers.
#include "platform.h"
#include "output_buffer.h"
#include "accounting.h"

#include <cstring>

#include <windows.h>

namespace plat {

namespace {

// Output files write through a buffer of this size; a write at least this
// large, arriving while the buffer is empty, goes straight to the file.

// The DOS date range as file times: 1980-01-01 00:00:00 is 119600064000000000
// ticks after 1601-01-01, and 2108-01-01 00:00:00 (the first moment past
// 2107-12-31 23:59:58 and its odd second) is 159992928000000000 ticks after it.
// FileTimeToDosDateTime is not trusted to refuse a year past 2107 everywhere
// (the 7-bit year field would wrap), so the range is tested here.
constexpr uint64_t kFirstDosFileTime = 119600064000000000ull;
constexpr uint64_t kPastLastDosFileTime = 159992928000000000ull;

HANDLE ToHandle(FileHandle h) { return reinterpret_cast<HANDLE>(h); }

FILETIME ToFileTime(uint64_t t) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

uint64_t FromFileTime(const FILETIME& ft) {
  return static_cast<uint64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
}

// Writes all n bytes unless the system refuses; returns how many were written.
uint32_t WriteAll(HANDLE h, const uint8_t* data, uint32_t n) {
  uint32_t done = 0;
  while (done < n) {
    DWORD written = 0;
    if (!WriteFile(h, data + done, n - done, &written, nullptr) || written == 0) break;
    done += written;
  }
  return done;
}

}  // namespace

// ---- Archive file -------------------------------------------------------

FileHandle OpenForReading(const char* name) {
  if (name == nullptr) return kInvalidHandle;
  // A directory does not open: without FILE_FLAG_BACKUP_SEMANTICS CreateFileA
  // refuses it.
  HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return kInvalidHandle;
  CountResource(CountedResource::ArchiveHandle, +1);
  return reinterpret_cast<FileHandle>(h);
}

int64_t SeekArchiveFile(FileHandle h, int64_t distance, int origin) {
  DWORD method;
  switch (origin) {
    case kSeekSet: method = FILE_BEGIN; break;
    case kSeekCur: method = FILE_CURRENT; break;
    case kSeekEnd: method = FILE_END; break;
    default: return -1;
  }
  // SetFilePointer takes the distance in two halves and gives the new
  // position back the same way.  A low half of 0xFFFFFFFF is also a valid
  // position; it is a failure only when the last error is set.
  const uint64_t d = static_cast<uint64_t>(distance);
  LONG high = static_cast<LONG>(static_cast<DWORD>(d >> 32));
  SetLastError(NO_ERROR);
  const DWORD low = SetFilePointer(ToHandle(h), static_cast<LONG>(static_cast<DWORD>(d)), &high, method);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return -1;
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<DWORD>(high)) << 32 | low);
}

uint32_t ReadArchiveFile(FileHandle h, void* dst, uint32_t n) {
#if defined(GZ_SMALL_READS) && GZ_SMALL_READS
  n = SmallReadCount(n);
#endif
  DWORD got = 0;
  if (!ReadFile(ToHandle(h), dst, n, &got, nullptr)) return 0;
  return got;
}

bool GetArchiveWriteTime(FileHandle h, uint64_t* fileTime) {
  FILETIME written;
  if (!GetFileTime(ToHandle(h), nullptr, nullptr, &written)) return false;
  *fileTime = FromFileTime(written);
  return true;
}

bool CloseArchiveFile(FileHandle h) {
  // Counted as closed whatever CloseHandle answers: a second close of the
  // same handle then shows as one close too many.
  CountResource(CountedResource::ArchiveHandle, -1);
  return CloseHandle(ToHandle(h)) != 0;
}

// ---- Output files -------------------------------------------------------

struct OutputFile {
  HANDLE File;
  FILETIME WriteTime;
  OutputBuffer Buffer;
};

OutputBuffer& BufferOf(OutputFile* f) { return f->Buffer; }

// Output pieces are at most 4 GiB: WriteOutput takes a 32-bit count.
size_t WriteToSystem(OutputFile* f, const uint8_t* data, size_t n) {
  return WriteAll(f->File, data, static_cast<uint32_t>(n));
}

bool SkipInSystem(OutputFile* f, int64_t n) {
  LARGE_INTEGER distance;
  distance.QuadPart = n;
  return SetFilePointerEx(f->File, distance, nullptr, FILE_CURRENT) != 0;
}

bool SetSizeInSystem(OutputFile* f, int64_t size) {
  LARGE_INTEGER at;
  at.QuadPart = size;
  return SetFilePointerEx(f->File, at, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(f->File) != 0;
}

OutputFile* CreateOutput(const char* name) {
  if (name == nullptr) return nullptr;
  // CREATE_ALWAYS creates the file or truncates an existing one.
  HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  OutputFile* f = static_cast<OutputFile*>(Allocate(sizeof(OutputFile)));
  if (f == nullptr) {
    CloseHandle(h);
    return nullptr;
  }
  CountResource(CountedResource::OutputFile, +1);
  f->File = h;
  ResetOutputBuffer(f->Buffer);
  f->WriteTime = FILETIME{};
  return f;
}

bool IsCharacterDevice(OutputFile* f) {
  return f != nullptr && GetFileType(f->File) == FILE_TYPE_CHAR;
}

bool SetOutputTime(OutputFile* f, uint64_t fileTimeUtc) {
  if (f == nullptr) return false;
  // The data still buffered must reach the file first: a later write would
  // move the last-write time again.
  FlushOutputBuffer(f);
  f->WriteTime = ToFileTime(fileTimeUtc);
  f->Buffer.TimeSet = true;
  f->Buffer.WrittenSinceTime = false;
  return SetFileTime(f->File, nullptr, nullptr, &f->WriteTime) != 0;  // last-write only
}

bool CloseOutput(OutputFile* f) {
  if (f == nullptr) return false;
  FlushOutputBuffer(f);
  if (f->Buffer.TimeSet && f->Buffer.WrittenSinceTime) {
    // Data written after the time was set has moved it; set it once more.
    SetFileTime(f->File, nullptr, nullptr, &f->WriteTime);
  }
  const bool closed = CloseHandle(f->File) != 0;
  const bool ok = closed && !f->Buffer.Failed;
  Release(f);
  CountResource(CountedResource::OutputFile, -1);
  return ok;
}

bool DeleteFileByName(const char* name) { return name != nullptr && DeleteFileA(name) != 0; }

// ---- Directories --------------------------------------------------------

bool MakeDirectory(const char* name) {
  return name != nullptr && CreateDirectoryA(name, nullptr) != 0;
}

uint32_t GetAttributes(const char* name) {
  if (name == nullptr) return kInvalidAttributes;
  return GetFileAttributesA(name);  // INVALID_FILE_ATTRIBUTES is kInvalidAttributes
}

bool IsSymbolicLink(const char* name) {
  if (name == nullptr) return false;
  const DWORD attr = GetFileAttributesA(name);  // of the link itself
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

uint32_t GetCurrentDir(char* buf, uint32_t size) {
  if (buf == nullptr || size == 0) return 0;
  // The length without the zero, or, when the buffer is too small, the size
  // it would need with the zero (never less than size).
  const DWORD r = GetCurrentDirectoryA(size, buf);
  if (r == 0 || r >= size) {
    buf[0] = 0;
    return 0;
  }
  return r;
}

bool SetCurrentDir(const char* name) {
  return name != nullptr && SetCurrentDirectoryA(name) != 0;
}

uint32_t GetFullPath(const char* name, char* buf, uint32_t size) {
  if (buf == nullptr || size == 0) return 0;
  buf[0] = 0;
  if (name == nullptr || name[0] == 0) return 0;
  const DWORD r = GetFullPathNameA(name, size, buf, nullptr);
  if (r == 0 || r >= size) {
    buf[0] = 0;
    return 0;
  }
  return r;
}

// ---- Links --------------------------------------------------------------

bool MakeHardLink(const char* linkName, const char* existingFile) {
  if (linkName == nullptr || existingFile == nullptr) return false;
  return CreateHardLinkA(linkName, existingFile, nullptr) != 0;
}

namespace {

// CreateSymbolicLinkA, present from Windows Vista on; null before.
using CreateSymbolicLinkFn = BOOLEAN(WINAPI*)(LPCSTR linkName, LPCSTR target, DWORD flags);

CreateSymbolicLinkFn FindCreateSymbolicLink() {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr) return nullptr;
  FARPROC proc = GetProcAddress(kernel, "CreateSymbolicLinkA");
  return reinterpret_cast<CreateSymbolicLinkFn>(reinterpret_cast<void (*)()>(proc));
}

// The symbolic link service: CreateSymbolicLinkA, whose success is believed
// only when the link's name did not exist before and exists after.  Some
// implementations (Wine 8) answer TRUE and make nothing; a link taken as made
// would then never fall back to a hard link.  CreateSymbolicLinkA itself
// fails on a name that exists, so the first check changes nothing where it
// works.  GetFileAttributesA does not follow a symbolic link: a link to a
// target that does not exist passes the second check.
uint8_t MakeSymbolicLink(const char* linkName, const char* target, uint32_t flags) {
  CreateSymbolicLinkFn create = FindCreateSymbolicLink();
  if (create == nullptr || linkName == nullptr || target == nullptr) return 0;
  if (GetFileAttributesA(linkName) != INVALID_FILE_ATTRIBUTES) return 0;
  if (!create(linkName, target, flags)) return 0;
  return GetFileAttributesA(linkName) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
}

}  // namespace

SymlinkService LookupSymlinkService() {
  return FindCreateSymbolicLink() != nullptr ? &MakeSymbolicLink : nullptr;
}

// ---- Times --------------------------------------------------------------

bool FileTimeToLocal(uint64_t utc, uint64_t* local) {
  const FILETIME in = ToFileTime(utc);
  FILETIME out;
  if (!FileTimeToLocalFileTime(&in, &out)) return false;
  *local = FromFileTime(out);
  return true;
}

bool LocalToFileTime(uint64_t local, uint64_t* utc) {
  const FILETIME in = ToFileTime(local);
  FILETIME out;
  if (!LocalFileTimeToFileTime(&in, &out)) return false;
  *utc = FromFileTime(out);
  return true;
}

bool FileTimeToDos(uint64_t fileTime, uint16_t* dosDate, uint16_t* dosTime) {
  if (fileTime < kFirstDosFileTime || fileTime >= kPastLastDosFileTime) return false;
  const FILETIME in = ToFileTime(fileTime);
  WORD date = 0;
  WORD time = 0;
  if (!FileTimeToDosDateTime(&in, &date, &time)) return false;
  *dosDate = date;
  *dosTime = time;
  return true;
}

bool DosToFileTime(uint16_t dosDate, uint16_t dosTime, uint64_t* fileTime) {
  // DOS date = (year - 1980) << 9 | month << 5 | day, time = hour << 11 |
  // minute << 5 | second / 2.  The fields are checked here: not every
  // DosDateTimeToFileTime refuses a February 29 outside a leap year (Wine 8
  // turns it into March 1).
  static const uint8_t kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const uint32_t year = 1980 + (dosDate >> 9);
  const uint32_t month = (dosDate >> 5) & 0x0F;
  const uint32_t day = dosDate & 0x1F;
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDaysInMonth[month - 1] + (month == 2 && leap ? 1u : 0u)) return false;
  if ((dosTime >> 11) > 23 || ((dosTime >> 5) & 0x3F) > 59 || (dosTime & 0x1F) > 29) return false;
  FILETIME out;
  if (!DosDateTimeToFileTime(dosDate, dosTime, &out)) return false;
  *fileTime = FromFileTime(out);
  return true;
}

}  // namespace plat
