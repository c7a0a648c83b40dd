// The parallel decoder against the block decoder alone, on small chunks:
// the same results, full windows and positions, and the same decoder and
// reader state at the end, also when it is ended after some results.  The
// first byte chooses: whether the rest is a deflate stream as it is or data
// that zlib compresses first into many small blocks (one byte of that
// stream then flipped), the thread count, and after how many results the
// parallel decoder is ended (0: never).
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "inflate/block_decoder.h"
#include "inflate/parallel_inflate.h"
#include "inflate/parallel_internal.h"
#include "input/archive_reader.h"

namespace {

// Decodes one deflate stream with the block decoder alone, then again with the parallel decoder in
// front, and aborts if the two differ. Both runs read the same string through in-memory sources
// and record each result with its reader and bit state as a step, followed by the end state. When
// the parallel decoder stops early, ParallelInflateEnd is given the same inflater and reader, and
// the plain loop carries on from there, so the step lists must still match in full. The tuning is
// global and is set before either run.
struct Memory {
  const std::string* Bytes;
  int64_t Pos = 0;
  static uint32_t Read(void* context, uint8_t* dst, uint32_t n) {
    Memory& m = *static_cast<Memory*>(context);
    const int64_t left = static_cast<int64_t>(m.Bytes->size()) - m.Pos;
    // left can be negative, because Seek allows positions past the end. With 10 bytes, position 8
    // and n 4 this gives 2; at or past the end it gives 0.
    const uint32_t k = left <= 0 ? 0 : left < n ? static_cast<uint32_t>(left) : n;
    std::memcpy(dst, m.Bytes->data() + m.Pos, k);
    m.Pos += k;
    return k;
  }
  static int64_t Seek(void* context, int64_t distance, int origin) {
    Memory& m = *static_cast<Memory*>(context);
    const int64_t base = origin == kInputSeekSet ? 0 : origin == kInputSeekCur ? m.Pos : static_cast<int64_t>(m.Bytes->size());
    // A target before the start is refused and leaves Pos unchanged.
    if (base + distance < 0) return -1;
    return m.Pos = base + distance;
  }
  InputSource Source() { return InputSource{this, Read, Seek}; }
};

// Each handle gets its own position over the shared string, so several readers do not disturb one
// another. The string is not copied and must outlive the handle; CloseMemory frees the Memory
// object.
bool OpenMemory(void* context, InputSource* source, void** handle) {
  Memory* m = new Memory;
  m->Bytes = static_cast<const std::string*>(context);
  *source = m->Source();
  *handle = m;
  return true;
}
void CloseMemory(void*, void* handle) { delete static_cast<Memory*>(handle); }

// Window stays empty unless the result is a full window, where it holds a copy of the bytes for
// the later comparison.
struct Step {
  int Result;
  ReaderMark After;
  uint32_t BitCount, WindowPos;
  uint8_t Final, Failed;
  std::string Window;
  bool operator==(const Step& o) const {
    return Result == o.Result && After.Position == o.After.Position && After.FillerBytes == o.After.FillerBytes &&
           After.InputEnded == o.After.InputEnded && BitCount == o.BitCount && WindowPos == o.WindowPos &&
           Final == o.Final && Failed == o.Failed && Window == o.Window;
  }
};

struct Outcome {
  std::vector<Step> Steps;
  uint64_t BitBuf;
  uint32_t BitCount, WindowPos;
  uint8_t Final, Failed, InputEnded;
  int64_t Position;
  std::string Rest, Behind;
};

bool Ends(int r) { return r != kInflateWindowFull && r != kInflateBlockEnd; }

// The reader's source keeps a pointer to Input, so this object must stay in place once the input
// is attached.
struct Decoder {
  Memory Input;
  ArchiveReader Reader;
  Inflater Dec;
};

// At most this many results (a few KB of input may expand a lot).
constexpr size_t kMostSteps = 2000;

Outcome Decode(const std::string& stream, bool parallel, uint32_t threads, size_t stopAfter) {
  auto d = std::make_unique<Decoder>();
  d->Input.Bytes = &stream;
  AttachInput(d->Reader, d->Input.Source());
  InflateReset(d->Dec);
  Outcome o{};
  auto record = [&](int r, const ReaderMark& after, uint32_t bitCount, uint32_t windowPos, uint8_t final, uint8_t failed,
                    const uint8_t* w) {
    Step s{r, after, bitCount, windowPos, final, failed, {}};
    if (r == kInflateWindowFull) s.Window.assign(reinterpret_cast<const char*>(w), kWindowSize);
    o.Steps.push_back(std::move(s));
  };
  bool over = false;
  if (parallel) {
    ParallelInflate* p =
        ParallelInflateStart(d->Dec, d->Reader, InputOpener{const_cast<std::string*>(&stream), OpenMemory, CloseMemory}, threads);
    if (p == nullptr) std::abort();
    // A stopAfter of 0 sets no limit of its own; kMostSteps still applies.
    while (o.Steps.size() < kMostSteps && (stopAfter == 0 || o.Steps.size() < stopAfter)) {
      const ParallelResult x = ParallelInflateNext(*p);
      // A hand-over is not recorded as a step: the plain loop below produces the next result
      // instead.
      if (x.Result == kParallelHandOver) break;
      record(x.Result, x.After, x.BitCount, x.WindowPos, x.Final, x.MemberFailed, x.Window);
      if (Ends(x.Result)) {
        over = true;
        break;
      }
    }
    // Needed on every way out of the loop, since the code below reads its state from d->Dec and
    // d->Reader.
    ParallelInflateEnd(p, d->Dec, d->Reader);
  }
  while (!over && o.Steps.size() < kMostSteps) {
    const uint8_t* w = nullptr;
    const int r = InflateRun(d->Dec, d->Reader, &w);
    const Inflater& z = d->Dec;
    record(r, MarkReader(d->Reader), z.BitCount, z.WindowPos, z.Final, z.MemberFailed, w);
    over = Ends(r);
  }
  // Only the low BitCount bits are compared; with BitCount 5 the mask is 31, and whatever lies
  // above is ignored.
  o.BitBuf = d->Dec.BitBuf & ((uint64_t{1} << d->Dec.BitCount) - 1);
  o.BitCount = d->Dec.BitCount;
  o.WindowPos = d->Dec.WindowPos;
  o.Final = d->Dec.Final;
  o.Failed = d->Dec.MemberFailed;
  const uint8_t* rest = nullptr;
  const uint32_t n = InflateFinishMember(d->Dec, d->Reader, &rest);
  o.Rest.assign(reinterpret_cast<const char*>(rest), n);
  // Also takes the kWindowSize bytes in front of the rest, so the history that later matches could
  // refer to is compared as well as the output.
  o.Behind.assign(reinterpret_cast<const char*>(rest - kWindowSize), kWindowSize);
  o.Position = ArchivePosition(d->Reader);
  o.InputEnded = d->Reader.InputEnded;
  InflateRelease(d->Dec);
  return o;
}

std::string Compress(const uint8_t* data, size_t size) {
  z_stream z{};
  // -15 gives raw deflate without a header, and memory level 1 keeps zlib's symbol buffer small,
  // so it closes blocks often.
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 1, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  // deflateBound covers the worst case, which lets a single Z_FINISH call complete the stream.
  std::string out(deflateBound(&z, size) + 64, '\0');
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two control bytes and at least one byte of data are needed.
  if (size < 3) return 0;
  const uint8_t mode = data[0];
  const uint8_t flip = data[1];
  data += 2;
  size -= 2;
  std::string stream = (mode & 1) ? Compress(data, size) : std::string(reinterpret_cast<const char*>(data), size);
  if ((mode & 1) && (mode & 2) && !stream.empty()) {
    // Flips one bit: with flip 10 and a stream of 1000 bytes, 1310 % 1000 picks byte 310 and 10 %
    // 8 picks bit 2.
    stream[(flip * 131u) % stream.size()] ^= static_cast<char>(1u << (flip % 8));
  }
  gParallelTuning = ParallelTuning{0, 256, 256, 16, 4096};
  // Bits 2 and 3 of mode give 2 to 5 threads, bits 4 to 7 a stop after 0 to 15 results. Mode 0x35
  // compresses the data, flips nothing, uses 3 threads and stops after 3 results.
  const uint32_t threads = 2 + ((mode >> 2) & 3);
  const size_t stopAfter = (mode >> 4) & 15;
  const Outcome a = Decode(stream, false, threads, 0);
  const Outcome b = Decode(stream, true, threads, stopAfter);
  size_t i = 0;
  while (i < a.Steps.size() && i < b.Steps.size() && a.Steps[i] == b.Steps[i]) ++i;
  // i reaches both sizes only when every step matched and the lists are equally long.
  if (i != a.Steps.size() || i != b.Steps.size()) {
    std::fprintf(stderr, "results differ at %zu of %zu/%zu\n", i, a.Steps.size(), b.Steps.size());
    std::abort();
  }
  if (a.BitBuf != b.BitBuf || a.BitCount != b.BitCount || a.WindowPos != b.WindowPos || a.Final != b.Final ||
      a.Failed != b.Failed || a.InputEnded != b.InputEnded || a.Position != b.Position || a.Rest != b.Rest ||
      a.Behind != b.Behind) {
    std::fprintf(stderr, "end states differ\n");
    std::abort();
  }
  return 0;
}
