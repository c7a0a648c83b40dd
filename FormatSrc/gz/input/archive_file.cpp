// The archive file behind the reader: the platform's file calls as an
// InputSource.
#include "archive_file.h"

#include <cstring>

namespace {

// Serves an archive file to the reader through callbacks whose context is the ArchiveFile, so that
// struct must stay in place while the reader is attached. Opening resets the reader, attaches the
// file and then installs the opener for further handles. Each further handle gets an ArchiveFile
// of its own on the heap, which CloseAgain closes and frees. Closing detaches the reader before
// the handle goes.
uint32_t ReadFile(void* context, uint8_t* dst, uint32_t n) {
  return plat::ReadArchiveFile(static_cast<ArchiveFile*>(context)->Handle, dst, n);
}

int64_t SeekFile(void* context, int64_t distance, int origin) {
  return plat::SeekArchiveFile(static_cast<ArchiveFile*>(context)->Handle, distance, origin);
}

// SeekFile hands the reader's origins on unconverted, so the two sets of values must agree.
static_assert(kInputSeekSet == plat::kSeekSet && kInputSeekCur == plat::kSeekCur && kInputSeekEnd == plat::kSeekEnd);

// Another handle on the archive: the file by the same name, if it is still
// the same (size and last-write time as the first handle's).
bool OpenAgain(void* context, InputSource* source, void** handle) {
  const ArchiveFile& first = *static_cast<const ArchiveFile*>(context);
  if (!first.Open || first.Name[0] == 0) return false;
  uint64_t firstTime = 0;
  uint64_t time = 0;
  if (!plat::GetArchiveWriteTime(first.Handle, &firstTime)) return false;
  const plat::FileHandle h = plat::OpenForReading(first.Name);
  if (h == plat::kInvalidHandle) return false;
  void* memory = plat::Allocate(sizeof(ArchiveFile));
  // The null test comes first; Release ignores null, so one cleanup serves every refusal.
  if (memory == nullptr || plat::SeekArchiveFile(h, 0, plat::kSeekEnd) != first.Size ||
      !plat::GetArchiveWriteTime(h, &time) || time != firstTime) {
    plat::Release(memory);
    plat::CloseArchiveFile(h);
    return false;
  }
  ArchiveFile* f = static_cast<ArchiveFile*>(memory);
  f->Open = 1;
  f->Handle = h;
  // With an empty name, OpenAgain refuses this copy as a context.
  f->Name[0] = 0;
  *source = InputSource{f, ReadFile, SeekFile};
  *handle = f;
  return true;
}

void CloseAgain(void*, void* handle) {
  ArchiveFile* f = static_cast<ArchiveFile*>(handle);
  plat::CloseArchiveFile(f->Handle);
  plat::Release(f);
}

}  // namespace

// A handle still held in file is overwritten, not closed, so close it beforehand.
uint32_t OpenArchiveFile(ArchiveFile& file, ArchiveReader& reader, const char* name) {
  const plat::FileHandle h = name ? plat::OpenForReading(name) : plat::kInvalidHandle;
  DetachInput(reader);
  reader.InputEnded = 0;
  reader.FillerBytes = 0;
  file.Handle = h;
  if (h == plat::kInvalidHandle) {
    file.Open = 0;
    return 0;
  }
  file.Open = 1;
  const size_t n = std::strlen(name);
  if (n < kNameSize) {
    std::memcpy(file.Name, name, n + 1);
  } else {
    file.Name[0] = 0;
  }
  // This must precede the next two steps: it measures Size and clears Reopen.
  AttachInput(reader, InputSource{&file, ReadFile, SeekFile});
  file.Size = reader.Size;
  reader.Reopen = InputOpener{&file, OpenAgain, CloseAgain};
  return 1;
}

int32_t CloseArchive(ArchiveFile& file, ArchiveReader& reader) {
  if (!file.Open) return 0;
  // Cleared before closing, so a repeated call returns 0 and leaves the handle alone.
  file.Open = 0;
  DetachInput(reader);
  return plat::CloseArchiveFile(file.Handle) ? 1 : 0;
}
