// The archive file behind the reader: the platform's file calls as an
// InputSource.
#include "archive_file.h"

namespace {

uint32_t ReadFile(void* context, uint8_t* dst, uint32_t n) {
  return plat::ReadArchiveFile(static_cast<ArchiveFile*>(context)->Handle, dst, n);
}

int64_t SeekFile(void* context, int64_t distance, int origin) {
  return plat::SeekArchiveFile(static_cast<ArchiveFile*>(context)->Handle, distance, origin);
}

static_assert(kInputSeekSet == plat::kSeekSet && kInputSeekCur == plat::kSeekCur && kInputSeekEnd == plat::kSeekEnd);

}  // namespace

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
  AttachInput(reader, InputSource{&file, ReadFile, SeekFile});
  return 1;
}

int32_t CloseArchive(ArchiveFile& file, ArchiveReader& reader) {
  if (!file.Open) return 0;
  file.Open = 0;
  DetachInput(reader);
  return plat::CloseArchiveFile(file.Handle) ? 1 : 0;
}
