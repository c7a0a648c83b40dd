// Sparse files on disk.  The header reader has checked the map (pieces in
// order, none overlapping, none past the real size or the stored data) and
// kept its pieces; the stored data follows in the tar stream, the pieces
// laid end to end.  Each hole becomes a move of the file position, which on
// POSIX systems stores no blocks; the real size is set at the end, so that a
// file ending in a hole has its full length.
#include "sparse_extract.h"

#include "../core/host_calls.h"
#include "../extract/writer_pool.h"
#include "tar_header.h"
#include "tar_stream.h"
#include "tar_stream_internal.h"

CopyEnd CopyStreamBytes(TarStream& t, plat::OutputFile* file, int64_t length, const char* name, WriterPool* pool) {
  int64_t done = 0;
  while (done < length) {
    if (HostUserBreak()) return CopyEnd::kStopped;
    const int64_t left = length - done;
    const uint32_t want = left < kTarPieceSize ? static_cast<uint32_t>(left) : kTarPieceSize;
    // The piece is written and shown to the host from the stream buffer
    // itself; it is handed out of the stream afterwards.
    const uint8_t* data;
    const uint32_t k = TarPeek(t, want, &data);
    if (k == 0) {
      TarFail(t, TarStatus::kEnd, name);
      return CopyEnd::kCut;
    }
    if ((file && plat::WriteOutput(file, data, k) < k) || (pool && !AddFileData(pool, data, k))) {
      TarConsume(t, k);
      return CopyEnd::kWriteFailed;
    }
    HostProcessData(data, k);
    TarConsume(t, k);
    done += k;
  }
  return CopyEnd::kComplete;
}

CopyEnd CopySparseData(TarStream& t, const TarEntryState& e, plat::OutputFile* file, int64_t realSize, const char* name) {
  int64_t at = 0;  // the file position: the end of what is written
  int64_t offset = 0, length = 0;
  for (uint32_t k = 0; TarSparsePiece(e, k, &offset, &length); ++k) {
    if (offset > at && !plat::SkipOutput(file, offset - at)) return CopyEnd::kWriteFailed;
    at = offset;
    const CopyEnd end = CopyStreamBytes(t, file, length, name);
    if (end != CopyEnd::kComplete) return end;  // a cut file does not get its full size
    at += length;
  }
  return plat::SetOutputSize(file, realSize) ? CopyEnd::kComplete : CopyEnd::kWriteFailed;
}
