// STUB (archive reading is real; the rest is replaced by the real backend).
#include "platform.h"
#include <fcntl.h>
#include <unistd.h>
#include <string>
namespace plat {
FileHandle OpenForReading(const char* name) {
  std::string n(name);
  for (char& c : n) if (c == '\\') c = '/';
  int fd = ::open(n.c_str(), O_RDONLY | O_CLOEXEC);
  return fd < 0 ? kInvalidHandle : fd;
}
int64_t SeekArchiveFile(FileHandle h, int64_t d, int o) {
  off_t r = ::lseek(static_cast<int>(h), d, o == 0 ? SEEK_SET : o == 1 ? SEEK_CUR : SEEK_END);
  return r < 0 ? -1 : r;
}
uint32_t ReadArchiveFile(FileHandle h, void* dst, uint32_t n) {
  ssize_t r = ::read(static_cast<int>(h), dst, n);
  return r < 0 ? 0 : static_cast<uint32_t>(r);
}
bool GetArchiveWriteTime(FileHandle, uint64_t*) { return false; }
bool CloseArchiveFile(FileHandle h) { return ::close(static_cast<int>(h)) == 0; }
OutputFile* CreateOutput(const char*) { return nullptr; }
bool IsCharacterDevice(OutputFile*) { return false; }
uint32_t WriteOutput(OutputFile*, const void*, uint32_t) { return 0; }
bool SetOutputTime(OutputFile*, uint64_t) { return false; }
bool CloseOutput(OutputFile*) { return false; }
bool DeleteFileByName(const char*) { return false; }
bool MakeDirectory(const char*) { return false; }
uint32_t GetAttributes(const char*) { return kInvalidAttributes; }
uint32_t GetCurrentDir(char*, uint32_t) { return 0; }
bool SetCurrentDir(const char*) { return false; }
uint32_t GetFullPath(const char*, char*, uint32_t) { return 0; }
bool MakeHardLink(const char*, const char*) { return false; }
SymlinkService LookupSymlinkService() { return nullptr; }
bool FileTimeToLocal(uint64_t, uint64_t*) { return false; }
bool LocalToFileTime(uint64_t, uint64_t*) { return false; }
bool FileTimeToDos(uint64_t, uint16_t*, uint16_t*) { return false; }
bool DosToFileTime(uint16_t, uint16_t, uint64_t*) { return false; }
}  // namespace plat
