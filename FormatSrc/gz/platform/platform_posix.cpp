// STUB: replaced by the real backend.
#include "platform.h"
namespace plat {
FileHandle OpenForReading(const char*) { return kInvalidHandle; }
int64_t SeekArchiveFile(FileHandle, int64_t, int) { return -1; }
uint32_t ReadArchiveFile(FileHandle, void*, uint32_t) { return 0; }
bool GetArchiveWriteTime(FileHandle, uint64_t*) { return false; }
bool CloseArchiveFile(FileHandle) { return false; }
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
