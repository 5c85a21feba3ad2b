// The memory stream: positions after seeks from each origin, reads at and past the end, a
// write past the end filling the gap, refused seeks and sizes, and its release.
#include <gtest/gtest.h>

#include <string>

#include "platform/com/object.h"
#include "platform/com/stream.h"

using namespace com;

namespace {

// Drives the memory stream through its COM interface and checks positions, contents, size limits
// and lifetime. Each test starts from a fresh, empty stream whose memory the stream allocates
// itself. Writes and reads both move the one shared position, so the tests seek explicitly before
// they read back or measure. Seeking to the end with a zero move serves as the way to ask for the
// size.
ComPtr<IStream> NewStream() {
  ComPtr<IStream> s;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, s.ReleaseAndGetAddressOf()), S_OK);
  return s;
}

// Rewinds first and leaves the position after the bytes read. It returns at most 64 bytes, so
// longer contents would be cut short.
std::string ReadAll(IStream* s) {
  EXPECT_EQ(s->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr), S_OK);
  std::string out(64, '\0');
  ULONG got = 0;
  EXPECT_EQ(s->Read(out.data(), static_cast<ULONG>(out.size()), &got), S_OK);
  out.resize(got);
  return out;
}

TEST(MemoryStream, SeeksFromEachOriginAndWritesAtThePosition) {
  // Every row starts with "abcdef" and the position at 6. Moving back 1 gives 5, so X replaces f
  // and Y extends the stream to 7 bytes. Moving 3 past the end gives 9, so bytes 6 to 8 become
  // zero and the total is 11; that string needs an explicit length because of its embedded zeros.
  const struct {
    const char* what;
    LONGLONG move;
    DWORD origin;
    HRESULT result;
    ULONGLONG position;    // after the seek (the old one when refused)
    std::string contents;  // after writing "XY" there
  } rows[] = {
      {"start", 0, STREAM_SEEK_SET, S_OK, 0, "XYcdef"},
      {"inside from the start", 2, STREAM_SEEK_SET, S_OK, 2, "abXYef"},
      {"back from the current end", -1, STREAM_SEEK_CUR, S_OK, 5, "abcdeXY"},
      {"back from the end", -6, STREAM_SEEK_END, S_OK, 0, "XYcdef"},
      {"past the end", 3, STREAM_SEEK_END, S_OK, 9, std::string("abcdef\0\0\0XY", 11)},
      {"before the start", -7, STREAM_SEEK_END, STG_E_INVALIDFUNCTION, 6, "abcdefXY"},
      {"before the start from here", -7, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 6, "abcdefXY"},
      {"no such origin", 0, 3, STG_E_INVALIDFUNCTION, 6, "abcdefXY"},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    ComPtr<IStream> s = NewStream();
    ULONG written = 0;
    ASSERT_EQ(s->Write("abcdef", 6, &written), S_OK);
    EXPECT_EQ(written, 6u);
    ULARGE_INTEGER pos{99};
    EXPECT_EQ(s->Seek(LARGE_INTEGER{r.move}, r.origin, &pos), r.result);
    ULARGE_INTEGER now;
    // A zero move from the current position just reports it, which shows that a refused seek left
    // the position at 6.
    ASSERT_EQ(s->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &now), S_OK);
    EXPECT_EQ(now.QuadPart, r.position);
    if (r.result == S_OK) {
      EXPECT_EQ(pos.QuadPart, r.position);
    }
    ASSERT_EQ(s->Write("XY", 2, nullptr), S_OK);
    EXPECT_EQ(ReadAll(s.Get()), r.contents);
  }
}

TEST(MemoryStream, ReadsStopAtTheEnd) {
  ComPtr<IStream> s = NewStream();
  ASSERT_EQ(s->Write("abc", 3, nullptr), S_OK);
  ASSERT_EQ(s->Seek(LARGE_INTEGER{1}, STREAM_SEEK_SET, nullptr), S_OK);
  char buf[8] = {};
  ULONG got = 99;
  EXPECT_EQ(s->Read(buf, sizeof buf, &got), S_OK);
  EXPECT_EQ(std::string(buf, got), "bc");
  // Reading at the end still succeeds. A caller has to recognise the end by the count of zero, not
  // by the result code.
  EXPECT_EQ(s->Read(buf, sizeof buf, &got), S_OK);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(s->Seek(LARGE_INTEGER{100}, STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(s->Read(buf, sizeof buf, &got), S_OK);
  EXPECT_EQ(got, 0u) << "past the end nothing is read and nothing grows";
  ULARGE_INTEGER end;
  ASSERT_EQ(s->Seek(LARGE_INTEGER{0}, STREAM_SEEK_END, &end), S_OK);
  EXPECT_EQ(end.QuadPart, 3u);
}

TEST(MemoryStream, RefusesWhatItCannotHold) {
  ComPtr<IStream> s = NewStream();
  // Seeking to the limit is allowed and allocates nothing. A single byte written there would end
  // one past the limit, so the write is refused and the size stays 0.
  ASSERT_EQ(s->Seek(LARGE_INTEGER{static_cast<LONGLONG>(kMaxMemoryStreamSize)}, STREAM_SEEK_SET, nullptr), S_OK);
  ULONG written = 99;
  EXPECT_EQ(s->Write("x", 1, &written), STG_E_MEDIUMFULL);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(s->SetSize(ULARGE_INTEGER{kMaxMemoryStreamSize + 1}), STG_E_MEDIUMFULL);
  ULARGE_INTEGER end;
  ASSERT_EQ(s->Seek(LARGE_INTEGER{0}, STREAM_SEEK_END, &end), S_OK);
  EXPECT_EQ(end.QuadPart, 0u);
  EXPECT_EQ(s->Seek(LARGE_INTEGER{INT64_MAX}, STREAM_SEEK_SET, nullptr), S_OK);
  // One more than INT64_MAX does not fit a signed 64-bit position, so the sum must be refused
  // rather than wrap to a negative value.
  EXPECT_EQ(s->Seek(LARGE_INTEGER{1}, STREAM_SEEK_CUR, nullptr), STG_E_INVALIDFUNCTION) << "no overflow";
  EXPECT_EQ(s->Write(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);

  // The non-null start value proves that a refused creation clears the output pointer.
  IStream* none = reinterpret_cast<IStream*>(1);
  int handle = 0;
  EXPECT_EQ(CreateStreamOnHGlobal(&handle, TRUE, &none), E_INVALIDARG);
  EXPECT_EQ(none, nullptr);
}

TEST(MemoryStream, AnswersItsInterfacesAndGoesWithItsLastReference) {
  // Taken as a baseline, so streams that are already live do not affect the result.
  long before = LiveObjectCount("MemoryStream");
  {
    ComPtr<IStream> s = NewStream();
    ComPtr<ISequentialStream> seq;
    EXPECT_EQ(s.As(&seq), S_OK);
    EXPECT_TRUE(IsSameObject(s.Get(), seq.Get()));
    ComPtr<IUnknown> unk;
    EXPECT_EQ(s.As(&unk), S_OK);
    // Three pointers to different interfaces still mean one live object.
    EXPECT_EQ(LiveObjectCount("MemoryStream"), before + 1);
  }
  EXPECT_EQ(LiveObjectCount("MemoryStream"), before);
}

}  // namespace
