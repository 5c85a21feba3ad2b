// The frame grabber module as the component loads it: frames stream source -> grabber ->
// renderer with one callback per frame on DIB-section buffers, as many as the block asks
// for; the input types it takes and refuses (no read past a format block); upstreams that
// insist on their own or a read-only allocator; Stop waiting for a running callback; an
// obsolete module refused with code 3; damaged images refused leaving nothing behind; many
// graph cycles leaving no module file, descriptor or mapping and no live object.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "engine/grabber_loading.h"
#include "engine/graph_lifecycle.h"
#include "engine_fixture.h"
#include "platform/com/class_registry.h"
#include "platform/com/task_memory.h"
#include "platform/dshow/base/allocator.h"
#include "platform/dshow/base/cmedia_type.h"
#include "platform/dshow/filters/counting_renderer.h"
#include "platform/dshow/filters/sample_pusher.h"
#include "platform/dshow/filters/test_pattern.h"
#include "platform/dshow/pin_walk.h"
#include "platform/win/gdi_objects.h"
#include "platform/win/modules.h"

namespace enginetest {
namespace {

using com::ComPtr;
using dshow::filters::AllocatorPolicy;
using dshow::filters::TestPatternFormat;
using namespace dshow;

// What the test's callback saw.
struct Recorder {
  // The callback holds this mutex for its whole run except while it waits on changed. A test that
  // runs the callback on another thread takes it to set hold or to read inside.
  std::mutex m;
  std::condition_variable changed;
  int calls = 0;
  // While set, it keeps the callback waiting inside, for five seconds at most. Whoever clears it
  // must notify changed.
  bool hold = false;
  bool inside = false;
  std::set<win::HBITMAP> bitmaps;
  std::vector<REFERENCE_TIME> starts;
  std::vector<int32_t> lengths;
  // Only ever cleared by the callback, so one frame with bad arguments is enough to fail the check
  // at the end.
  bool argumentsAgree = true;
};

// Takes the place of the engine's callback in the control block, with the Recorder as its context.
// It records the arguments, checks them against each other and paints into the frame, so that a
// test can see the change arrive at the renderer.
int32_t RecordingCallback(void* context, uint32_t startLow, uint32_t startHigh, uint32_t stopLow, uint32_t stopHigh,
                          int32_t length, win::HBITMAP bitmap, win::HDC dc, const DIBDATA* dib) {
  auto* r = static_cast<Recorder*>(context);
  std::unique_lock lock(r->m);
  r->inside = true;
  r->changed.notify_all();
  // The wait gives up the mutex, which lets the test see inside and clear hold. The time limit
  // keeps a failed test from blocking the stream for good.
  r->changed.wait_for(lock, std::chrono::seconds(5), [&] { return !r->hold; });
  // Counted after the wait, so a callback that is still held does not show in calls yet.
  ++r->calls;
  r->bitmaps.insert(bitmap);
  // The high half is widened to 64 bits before the shift. A high half of 1 with a low half of 0
  // gives 4'294'967'296.
  r->starts.push_back(static_cast<REFERENCE_TIME>((static_cast<uint64_t>(startHigh) << 32) | startLow));
  r->lengths.push_back(length);
  REFERENCE_TIME stop = static_cast<REFERENCE_TIME>((static_cast<uint64_t>(stopHigh) << 32) | stopLow);
  // The stop time must lie after the start, the DIB data must name the same bitmap and have a
  // pixel address, and the DC must be a memory DC, since a bitmap can be selected only into such a
  // DC.
  if (stop <= r->starts.back() || !dib || dib->hBitmap != bitmap || !dib->pBase ||
      win::GetObjectType(reinterpret_cast<win::HGDIOBJ>(dc)) != win::OBJ_MEMDC)
    r->argumentsAgree = false;
  // Draw into the very frame, as an overlay does: a red square at the top left.
  win::HGDIOBJ old = win::SelectObject(dc, bitmap);
  win::HBRUSH red = win::CreateSolidBrush(win::RGB(255, 0, 0));
  win::RECT box{0, 0, 4, 4};
  win::FillRect(dc, &box, red);
  win::DeleteObject(red);
  // SelectObject returns the object it replaces, so getting the frame's bitmap back shows that it
  // really was selected. The call also leaves the DC as it was found.
  if (win::SelectObject(dc, old) != bitmap) r->argumentsAgree = false;
  r->inside = false;
  return 0;
}

// Open descriptors of this process, by what they point at.
std::vector<std::string> OpenDescriptors() {
  std::vector<std::string> out;
  DIR* d = opendir("/proc/self/fd");
  // The descriptor opened for this listing appears in it too. As that happens on each call, the
  // sizes of two listings can still be compared.
  while (dirent* e = d ? readdir(d) : nullptr) {
    char target[512] = {};
    std::string path = std::string("/proc/self/fd/") + e->d_name;
    // readlink adds no terminator, so one byte of the zeroed buffer is kept back for it. The
    // entries "." and ".." are not links, fail here and are left out.
    if (readlink(path.c_str(), target, sizeof target - 1) > 0) out.push_back(target);
  }
  if (d) closedir(d);
  return out;
}

int CountMatching(const std::vector<std::string>& items, const std::string& part) {
  int n = 0;
  // Counts the items that contain the part, not its occurrences: an item with two of them still
  // adds 1.
  for (const auto& s : items) n += s.find(part) != std::string::npos;
  return n;
}

std::vector<std::string> MappedFiles() {
  // The kernel writes one line per mapping, with the path at its end for a mapped file. One loaded
  // module can therefore appear on several lines.
  std::ifstream maps("/proc/self/maps");
  std::vector<std::string> lines;
  for (std::string line; std::getline(maps, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> TempEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  // Only names that start with "tlc" are reported. A folder that cannot be opened gives an empty
  // list, just like a folder without such names.
  while (dirent* e = d ? readdir(d) : nullptr)
    if (std::strncmp(e->d_name, "tlc", 3) == 0) names.push_back(e->d_name);
  if (d) closedir(d);
  return names;
}

std::vector<unsigned char> ReadBytes(const std::string& path) {
  // A file that cannot be opened gives an empty vector, which is why the caller checks for bytes
  // before using them.
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Fixture for graphs with the grabber in them. Build makes and connects a graph, the tests push
// samples through it by hand, and Close drops the test's references before the engine closes the
// graph. The control block is reached through State().GrabberBlock, and the members set by Build
// are valid until Close.
class Grabber : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    tmp = dir.Path() + "/tmp/";
    ::mkdir(tmp.c_str(), 0700);
    // Set before the component exists, so that a module file written during a load lands in this
    // test's own folder, where TempEntries can look for it.
    setenv("TMPDIR", tmp.c_str(), 1);
    EnableLog();
    component = NewComponent();
  }
  void TearDown() override {
    Close();
    // A test may have switched either setting, and both outlive the fixture, so they are put back
    // for the next test.
    win::testing::RefuseMemfd(false);
    lumicor::testing::UseGrabberImage(nullptr);
    unsetenv("TMPDIR");
    EngineTest::TearDown();
  }
  lumicor::TLC& State() { return component->State(); }
  // The test lets go of its filters first, so the close is what frees them.
  void Close() {
    pusher = nullptr;
    source = nullptr;
    grabberFilter = nullptr;
    renderer = nullptr;
    counter = nullptr;
    // Tests that close the graph themselves come here again from TearDown, so closing an already
    // closed graph has to work.
    if (component) lumicor::CloseGraph(State());
  }
  // A graph with a pusher (the given format and allocator policy), the grabber behind it
  // and a counting renderer behind that; false when the grabber is not inserted.
  bool Build(const TestPatternFormat& f, AllocatorPolicy policy = AllocatorPolicy::kShareDownstream,
             Recorder* recorder = nullptr, int buffers = 3) {
    if (!lumicor::CreateGraph(State())) return false;
    State().MediaControl = lumicor::Query<IMediaControl>(State().FilterGraph.Get());
    // Set before the grabber is inserted, because its control block gets the buffer count from
    // this value at that point.
    State().FrameBuffers = buffers;
    if (FAILED(filters::CreateSamplePusher(f, source.ReleaseAndGetAddressOf()))) return false;
    source.As(&pusher);
    // The policy must be in place before the pins connect, since the two sides agree on an
    // allocator during the connection.
    pusher->SetAllocatorPolicy(policy);
    State().FilterGraph->AddFilter(source.Get(), L"Pusher");
    ComPtr<IPin> pin = PinsOf(source.Get(), PINDIR_OUTPUT).front();
    // The callback is chosen before anything connects downstream of the grabber's input.
    if (!lumicor::InsertGrabberFilter(State(), pin)) return false;
    auto* block = State().GrabberBlock.load();
    // Without a recorder the block keeps the callback and context that the engine put there.
    if (recorder) {
      block->Callback = &RecordingCallback;
      block->CallbackContext = recorder;
    }
    // After the insertion pin is the grabber's output, so its pin info names the grabber. The
    // filter pointer in that info carries a reference, which Adopt takes over instead of adding
    // another.
    PIN_INFO info;
    pin->QueryPinInfo(&info);
    grabberFilter = ComPtr<IBaseFilter>::Adopt(info.pFilter);
    com::CoCreateInstance(filters::CLSID_CountingRenderer, nullptr, com::CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          renderer.ReleaseAndGetVoidAddressOf());
    renderer.As(&counter);
    // Needed by tests that read the last picture back with CopyLastFrame.
    counter->SetKeepLastFrame(TRUE);
    State().FilterGraph->AddFilter(renderer.Get(), L"Renderer");
    return State().FilterGraph->ConnectDirect(pin.Get(), PinsOf(renderer.Get(), PINDIR_INPUT).front().Get(),
                                              nullptr) == S_OK;
  }
  // The grabber of the graph Build made (also when its insertion failed after adding it).
  ComPtr<IBaseFilter> GrabberFilter() {
    // When Build stopped before storing the filter, the graph is searched by class id instead. The
    // pointers from the enumerator already own a reference, and held releases it for each filter
    // that does not match.
    if (grabberFilter) return grabberFilter;
    ComPtr<IEnumFilters> all;
    State().FilterGraph->EnumFilters(all.ReleaseAndGetAddressOf());
    for (IBaseFilter* f = nullptr; all && all->Next(1, &f, nullptr) == S_OK;) {
      ComPtr<IBaseFilter> held = ComPtr<IBaseFilter>::Adopt(f);
      CLSID id;
      if (SUCCEEDED(held->GetClassID(&id)) && id == grabber::CLSID_GrabberFilter) return held;
    }
    return nullptr;
  }
  ComPtr<IBaseFilter> grabberFilter;

  std::string tmp;
  lumicor::TLumicor* component = nullptr;
  ComPtr<IBaseFilter> source;
  ComPtr<filters::ISamplePusher> pusher;
  ComPtr<IBaseFilter> renderer;
  ComPtr<filters::ICountingRenderer> counter;
};

class GrabberBuffers : public Grabber, public ::testing::WithParamInterface<int> {};

// First checks what the engine wrote into the control block, then puts the recorder in its place
// before the graph runs. The buffers, callbacks, times and pixels are compared with what was asked
// for and pushed.
TEST_P(GrabberBuffers, OneCallbackPerFrameOnAsManyDibBuffersAsTheBlockAsks) {
  int buffers = GetParam();
  Recorder rec;
  // Taken before the graph exists, so the later differences count only the bitmaps that came with
  // it.
  long bitmapsBefore = win::gdi::LiveObjectCount(win::gdi::Kind::Bitmap);
  TestPatternFormat f{64, 48, MEDIASUBTYPE_RGB24};
  ASSERT_TRUE(Build(f, AllocatorPolicy::kShareDownstream, nullptr, buffers));
  auto* block = State().GrabberBlock.load();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->Callback, static_cast<grabber::GrabberCallback>(&lumicor::FrameCallback));
  EXPECT_EQ(block->CallbackContext, component);
  EXPECT_EQ(block->BufferCount, buffers);
  EXPECT_EQ(block->LayoutVersion, 15685u);
  block->Callback = &RecordingCallback;
  block->CallbackContext = &rec;
  ASSERT_EQ(State().MediaControl->Run(), S_OK);
  EXPECT_EQ(win::gdi::LiveObjectCount(win::gdi::Kind::Bitmap) - bitmapsBefore, buffers)
      << "one DIB section per buffer";
  ComPtr<IMemAllocator> allocator;
  ComPtr<IMemInputPin> input;
  com::QueryTo(PinsOf(GrabberFilter().Get(), PINDIR_INPUT).front().Get(), &input);
  input->GetAllocator(allocator.ReleaseAndGetAddressOf());
  ALLOCATOR_PROPERTIES props;
  allocator->GetProperties(&props);
  EXPECT_EQ(props.cBuffers, buffers);
  // A row of 64 pixels has 192 bytes, already a multiple of 4, so no padding is added: 192 * 48 =
  // 9'216 bytes.
  EXPECT_EQ(props.cbBuffer, 64 * 48 * 3);

  // The results are read right after this loop without a lock, so each Push must return only when
  // its frame has passed the callback and the renderer.
  for (uint32_t n = 0; n < 6; ++n) ASSERT_EQ(pusher->Push(n), S_OK);
  EXPECT_EQ(rec.calls, 6);
  EXPECT_EQ(counter->FrameCount(), 6);
  EXPECT_TRUE(rec.argumentsAgree);
  std::vector<REFERENCE_TIME> starts;
  for (int n = 0; n < 6; ++n) starts.push_back(n * f.avgTimePerFrame);
  EXPECT_EQ(rec.starts, starts);
  EXPECT_EQ(rec.lengths, std::vector<int32_t>(6, 64 * 48 * 3));
  // What the callback drew reaches the renderer; the rest is the source's picture.
  std::vector<BYTE> frame(64 * 48 * 3);
  LONG copied = 0;
  counter->CopyLastFrame(frame.data(), static_cast<LONG>(frame.size()), &copied);
  // The top line of the picture is the last row in memory, at 47 * 192 = 9'024. The bytes of a
  // pixel are in the order blue, green, red, so index 2 is the red of the painted square.
  const BYTE* topLeft = &frame[static_cast<size_t>(47) * 64 * 3];  // bottom-up rows
  EXPECT_EQ(topLeft[2], 255);
  EXPECT_EQ(topLeft[1], 0);
  EXPECT_EQ(filters::ReadTestPatternFrameNumber(frame.data(), 64, 48, MEDIASUBTYPE_RGB24), 5);
  // These two still refer to objects of the graph and are let go before Close, so that the bitmap
  // count afterwards can return to its starting value.
  allocator = nullptr;
  input = nullptr;
  Close();
  EXPECT_EQ(win::gdi::LiveObjectCount(win::gdi::Kind::Bitmap), bitmapsBefore);
}

INSTANTIATE_TEST_SUITE_P(Counts, GrabberBuffers, ::testing::Values(1, 2, 3, 8));

// ---- input types ----------------------------------------------------------------------

struct TypeCase {
  const char* name;
  GUID major;
  GUID subtype;
  GUID formatType;
  WORD bits;
  DWORD compression;
  LONG width;
  LONG height;
  ULONG formatLength;  // bytes of the block actually there
  bool accepted;
};

// A media type whose format block is exactly formatLength bytes of task memory, so
// AddressSanitizer sees any read past it.
CMediaType MakeType(const TypeCase& c) {
  CMediaType mt;
  mt.SetType(c.major);
  mt.SetSubtype(c.subtype);
  mt.SetFormatType(c.formatType);
  // The three colour masks follow the header directly, where BI_BITFIELDS expects them. They
  // describe 5 red, 6 green and 5 blue bits.
  struct {
    VIDEOINFOHEADER vih;
    DWORD masks[3];
  } block{{}, {0xF800, 0x07E0, 0x001F}};
  block.vih.bmiHeader.biWidth = c.width;
  block.vih.bmiHeader.biHeight = c.height;
  block.vih.bmiHeader.biBitCount = c.bits;
  block.vih.bmiHeader.biCompression = c.compression;
  // A length of 0 leaves the type without any block. The upper bound, header plus 12 bytes of
  // masks, keeps the copy within the local struct.
  if (c.formatLength) mt.SetFormat(&block, std::min<ULONG>(c.formatLength, sizeof(VIDEOINFOHEADER) + 12));
  return mt;
}

constexpr ULONG kVih = sizeof(VIDEOINFOHEADER);

class GrabberInputType : public Grabber, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(GrabberInputType, IsAcceptedOrRefusedWithoutReadingPastTheBlock) {
  const TypeCase& c = GetParam();
  ComPtr<IBaseFilter> filter;
  ASSERT_TRUE(lumicor::LoadGrabberFilterDLL(lumicor::GrabberModuleImage(), State().GrabberLibrary, filter));
  ComPtr<IPin> input = PinsOf(filter.Get(), PINDIR_INPUT).front();
  CMediaType mt = MakeType(c);
  // S_FALSE is the refusal and counts as a success code, so the result is compared exactly and not
  // through SUCCEEDED.
  EXPECT_EQ(input->QueryAccept(&mt), c.accepted ? S_OK : S_FALSE);
  // The filter and its pin come from the loaded module and are released before TearDown closes the
  // state that holds the module.
  filter = nullptr;
  input = nullptr;
}

// A negative height, meaning rows from top to bottom, is accepted. Rgb565FieldsWithoutMasks
// announces masks but ends at the header, 12 bytes short. ShortBlock has 40 bytes, less than a
// full header. HugeWidth would need only 1'048'576 * 4 * 2 bytes, about 8 MB, and is refused all
// the same.
INSTANTIATE_TEST_SUITE_P(
    Types, GrabberInputType,
    ::testing::Values(
        TypeCase{"Rgb24", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 24, BI_RGB, 320, 240, kVih, true},
        TypeCase{"Rgb32TopDown", MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, 32, BI_RGB, 320, -240, kVih, true},
        TypeCase{"Rgb555", MEDIATYPE_Video, MEDIASUBTYPE_RGB555, FORMAT_VideoInfo, 16, BI_RGB, 320, 240, kVih, true},
        TypeCase{"Rgb565Fields", MEDIATYPE_Video, MEDIASUBTYPE_RGB565, FORMAT_VideoInfo, 16, BI_BITFIELDS, 320, 240,
                 kVih + 12, true},
        TypeCase{"Rgb565FieldsWithoutMasks", MEDIATYPE_Video, MEDIASUBTYPE_RGB565, FORMAT_VideoInfo, 16, BI_BITFIELDS,
                 320, 240, kVih, false},
        TypeCase{"Yuy2", MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, 16, BI_RGB, 320, 240, kVih, false},
        TypeCase{"AudioMajor", MEDIATYPE_Audio, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 24, BI_RGB, 320, 240, kVih, false},
        TypeCase{"VideoInfo2", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo2, 24, BI_RGB, 320, 240, kVih, false},
        TypeCase{"NoFormat", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_None, 24, BI_RGB, 320, 240, 0, false},
        TypeCase{"ShortBlock", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 24, BI_RGB, 320, 240, 40, false},
        TypeCase{"EmptyBlock", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 24, BI_RGB, 320, 240, 0, false},
        TypeCase{"ZeroWidth", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 24, BI_RGB, 0, 240, kVih, false},
        TypeCase{"ZeroHeight", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 24, BI_RGB, 320, 0, kVih, false},
        TypeCase{"HugeWidth", MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, 32, BI_RGB, 1 << 20, 2, kVih, false},
        TypeCase{"BitsNotOfSubtype", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 32, BI_RGB, 320, 240, kVih,
                 false},
        TypeCase{"Compressed", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 24, 0x47504A4D, 320, 240, kVih,
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Grabber, ANewFilterOffersOneEmptyTypeAndTakesOnlyItsConnectionTypeOnceConnected) {
  TestPatternFormat f{64, 48, MEDIASUBTYPE_RGB32};
  ASSERT_TRUE(Build(f));
  ComPtr<IBaseFilter> other;
  ComPtr<IBaseFilter> filter = GrabberFilter();
  ComPtr<IPin> input = PinsOf(filter.Get(), PINDIR_INPUT).front();
  AM_MEDIA_TYPE connected;
  ASSERT_EQ(input->ConnectionMediaType(&connected), S_OK);
  EXPECT_EQ(input->QueryAccept(&connected), S_OK);
  CMediaType bigger(connected);
  // ConnectionMediaType hands out a format block that the caller must free. It can go now because
  // bigger has its own copy.
  FreeMediaType(connected);
  // Only the width changes, from 64 to 128, so the refusal below is due to the difference from the
  // connected type.
  VideoBitmapHeader(bigger)->biWidth = 128;
  EXPECT_EQ(input->QueryAccept(&bigger), S_FALSE);

  // A filter fresh from the module: one type, with an empty major type.
  ComPtr<IBaseFilter> fresh;
  lumicor::TDLLData data;
  ASSERT_TRUE(lumicor::LoadGrabberFilterDLL(lumicor::GrabberModuleImage(), data, fresh));
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(PinsOf(fresh.Get(), PINDIR_INPUT).front()->EnumMediaTypes(types.ReleaseAndGetAddressOf()), S_OK);
  AM_MEDIA_TYPE* got[2] = {};
  ULONG n = 0;
  // Two types are asked for so that a second one would show, and n must still come back as 1.
  types->Next(2, got, &n);
  ASSERT_EQ(n, 1u);
  EXPECT_TRUE(got[0]->majortype == GUID_NULL);
  DeleteMediaType(got[0]);
  types = nullptr;
  auto control = lumicor::Query<grabber::IGrabberControl>(fresh.Get());
  grabber::GrabberControlBlock* block = nullptr;
  ASSERT_EQ(control->GetControlBlock(&block), S_OK);
  EXPECT_EQ(block->LayoutVersion, 15685u);
  // This filter was loaded without being inserted in a graph, so the block shows its initial
  // values: one buffer and no callback.
  EXPECT_EQ(block->BufferCount, 1);
  EXPECT_EQ(block->Callback, nullptr);
  control = nullptr;
  fresh = nullptr;
  // This module is held by a local variable and not by the component, so the test unloads it
  // itself, after the enumerator, the control interface and the filter have been released.
  lumicor::UnloadGrabberFilterDLL(data);
}

// ---- allocators -----------------------------------------------------------------------

struct PolicyCase {
  const char* name;
  AllocatorPolicy policy;
  int buffers;
  // Tells whether the connection through the graph's own connect logic is expected to succeed
  // after the direct one has been refused.
  bool convertible;
};

class GrabberRefuses : public Grabber, public ::testing::WithParamInterface<PolicyCase> {};

// Tries the same upstream twice: first directly on the grabber's pin, where it must be refused,
// then through Build, where the outcome depends on convertible.
TEST_P(GrabberRefuses, AnUpstreamThatWillNotWriteIntoItsBuffers) {
  const PolicyCase& c = GetParam();
  // Pin to pin the upstream is refused.
  ASSERT_TRUE(lumicor::CreateGraph(State()));
  State().FrameBuffers = c.buffers;
  ComPtr<IBaseFilter> direct;
  ASSERT_EQ(filters::CreateSamplePusher({64, 48, MEDIASUBTYPE_RGB24}, direct.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<filters::ISamplePusher> control;
  direct.As(&control);
  control->SetAllocatorPolicy(c.policy);
  ComPtr<IBaseFilter> filter;
  ASSERT_TRUE(lumicor::LoadGrabberFilterDLL(lumicor::GrabberModuleImage(), State().GrabberLibrary, filter));
  auto block = lumicor::Query<grabber::IGrabberControl>(filter.Get());
  grabber::GrabberControlBlock* b = nullptr;
  block->GetControlBlock(&b);
  // Written straight into the block, past the engine's range check, so 65 reaches the pin as it
  // is. Build below sets FrameBuffers instead, and there the graph gets 32.
  b->BufferCount = c.buffers;
  State().FilterGraph->AddFilter(direct.Get(), L"Direct");
  State().FilterGraph->AddFilter(filter.Get(), L"Grabber");
  ComPtr<IPin> input = PinsOf(filter.Get(), PINDIR_INPUT).front();
  // ConnectDirect never puts another filter in between, so the failure is the answer of these two
  // pins themselves.
  EXPECT_TRUE(FAILED(State().FilterGraph->ConnectDirect(PinsOf(direct.Get(), PINDIR_OUTPUT).front().Get(),
                                                        input.Get(), nullptr)));
  ComPtr<IPin> peer;
  // A refused connection must leave the input pin free again and not half connected.
  EXPECT_EQ(input->ConnectedTo(peer.ReleaseAndGetAddressOf()), VFW_E_NOT_CONNECTED);
  // All references to the first graph's filters are dropped here, before Close ends that graph and
  // Build starts a new one.
  block = nullptr;
  input = nullptr;
  filter = nullptr;
  control = nullptr;
  direct = nullptr;
  Close();
  // Through the graph's intelligent connect a converter stands between them and writes
  // into the grabber's DIB sections, unless the block's count cannot be had at all.
  Recorder rec;
  bool built = Build({64, 48, MEDIASUBTYPE_RGB24}, c.policy, &rec, c.buffers);
  EXPECT_EQ(built, c.convertible);
  if (!built) return;
  ASSERT_EQ(State().MediaControl->Run(), S_OK);
  ASSERT_EQ(pusher->Push(3), S_OK);
  EXPECT_EQ(rec.calls, 1);
  EXPECT_EQ(counter->FrameCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Upstreams, GrabberRefuses,
                         ::testing::Values(PolicyCase{"OwnAllocator", AllocatorPolicy::kOwnOnly, 3, true},
                                           PolicyCase{"ReadOnly", AllocatorPolicy::kReadOnly, 3, true},
                                           // FrameBuffers past the grabber's limit: the graph gets 32.
                                           PolicyCase{"TooManyBuffers", AllocatorPolicy::kShareDownstream, 65, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Grabber, NoBuffersConnectsButCannotRun) {
  ASSERT_TRUE(Build({64, 48, MEDIASUBTYPE_RGB24}, AllocatorPolicy::kShareDownstream, nullptr, 3));
  // Only a block written behind the engine's back can hold no buffer.
  ASSERT_EQ(State().MediaControl->Stop(), S_OK);
  ComPtr<IPin> input = PinsOf(GrabberFilter().Get(), PINDIR_INPUT).front();
  ComPtr<IPin> upstream;
  ASSERT_EQ(input->ConnectedTo(upstream.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IPin> output = PinsOf(GrabberFilter().Get(), PINDIR_OUTPUT).front();
  // Disconnect releases only the pin it is given, so both ends need a call before they can be
  // connected again.
  State().FilterGraph->Disconnect(upstream.Get());
  State().FilterGraph->Disconnect(input.Get());
  // Changed while the pins are apart, so the new connection is made with a count of 0. It still
  // succeeds, and the missing buffers show only when the graph is to run.
  State().GrabberBlock.load()->BufferCount = 0;
  ASSERT_EQ(State().FilterGraph->ConnectDirect(upstream.Get(), input.Get(), nullptr), S_OK);
  EXPECT_TRUE(FAILED(State().MediaControl->Run()));
}

// FrameBuffers out of range: the graph gets a count it can run with, the setting keeps its
// value and the log says what was used.
struct BufferClamp {
  int stored;
  // The stored value brought into the range 1 to 32: -3 becomes 1, 100000 becomes 32, and 32 stays
  // as it is.
  int used;
};
class GrabberBufferClamp : public Grabber, public ::testing::WithParamInterface<BufferClamp> {};

TEST_P(GrabberBufferClamp, TheGraphRunsWithACountInRange) {
  const BufferClamp& c = GetParam();
  EnableLog();
  Recorder rec;
  ASSERT_TRUE(Build({64, 48, MEDIASUBTYPE_RGB24}, AllocatorPolicy::kShareDownstream, &rec, c.stored));
  EXPECT_EQ(State().GrabberBlock.load()->BufferCount, c.used);
  ASSERT_EQ(State().MediaControl->Run(), S_OK);
  ASSERT_EQ(pusher->Push(1), S_OK);
  EXPECT_EQ(rec.calls, 1);
  EXPECT_EQ(State().FrameBuffers, c.stored);
  const std::string line = "FrameBuffers " + std::to_string(c.stored) + " out of range, " + std::to_string(c.used) +
                           " used";
  // Compares two truth values: the log line must be there when the count was changed and must be
  // absent for 1 and 32, which are used as stored.
  EXPECT_EQ(LogText().find(line) != std::string::npos, c.stored != c.used) << LogText();
}

INSTANTIATE_TEST_SUITE_P(Counts, GrabberBufferClamp,
                         ::testing::Values(BufferClamp{0, 1}, BufferClamp{-3, 1}, BufferClamp{1, 1},
                                           BufferClamp{32, 32}, BufferClamp{33, 32}, BufferClamp{100000, 32}),
                         [](const auto& info) {
                           // Test names may not contain a minus sign, so -3 becomes "Minus3".
                           const int v = info.param.stored;
                           return (v < 0 ? "Minus" + std::to_string(-v) : std::to_string(v));
                         });

TEST_F(Grabber, OtherStreamsAndTheNullCallbackPassWithoutACall) {
  Recorder rec;
  ASSERT_TRUE(Build({64, 48, MEDIASUBTYPE_RGB565}, AllocatorPolicy::kShareDownstream, &rec));
  ASSERT_EQ(State().MediaControl->Run(), S_OK);
  // A sample of another stream skips the callback but still goes on to the renderer, which is why
  // the renderer counts three frames at the end and the recorder one.
  ASSERT_EQ(pusher->Push(0, AM_STREAM_CONTROL), S_OK);
  EXPECT_EQ(rec.calls, 0);
  ASSERT_EQ(pusher->Push(1), S_OK);
  EXPECT_EQ(rec.calls, 1);
  // The callback is taken out while the graph runs, and the next frame must already pass without a
  // call.
  State().GrabberBlock.load()->Callback = nullptr;
  ASSERT_EQ(pusher->Push(2), S_OK);
  EXPECT_EQ(rec.calls, 1);
  EXPECT_EQ(counter->FrameCount(), 3);
}

TEST_F(Grabber, ASampleOfAnotherAllocatorIsPassedOnButNeverTakenForADib) {
  Recorder rec;
  ASSERT_TRUE(Build({64, 48, MEDIASUBTYPE_RGB24}, AllocatorPolicy::kShareDownstream, &rec));
  ASSERT_EQ(State().MediaControl->Run(), S_OK);
  auto foreign = com::Make<CMemAllocator>();
  // One buffer of 9'216 bytes, the size of a 64 by 48 RGB24 frame, so that the sample differs from
  // the grabber's own in its origin and not in its size.
  ALLOCATOR_PROPERTIES props{1, 64 * 48 * 3, 1, 0}, actual;
  ASSERT_EQ(foreign->SetProperties(&props, &actual), S_OK);
  ASSERT_EQ(foreign->Commit(), S_OK);
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(foreign->GetBuffer(sample.ReleaseAndGetAddressOf(), nullptr, nullptr, 0), S_OK);
  sample->SetActualDataLength(64 * 48 * 3);
  ComPtr<IMemInputPin> input;
  com::QueryTo(PinsOf(GrabberFilter().Get(), PINDIR_INPUT).front().Get(), &input);
  // Handed directly to the grabber's input, past the pusher, which would have used the agreed
  // allocator.
  EXPECT_EQ(input->Receive(sample.Get()), S_OK);
  EXPECT_EQ(rec.calls, 0);
  EXPECT_EQ(counter->FrameCount(), 1);
  // The sample goes back to its allocator before the Decommit below, because the memory can be
  // freed only when no buffer is out.
  sample = nullptr;
  input = nullptr;
  foreign->Decommit();
}

// Three threads take part: one pushes a frame and is held in the callback, one calls Stop, and the
// test's own thread watches the order of events and then lets the callback go.
TEST_F(Grabber, StopWaitsForTheRunningCallbackAndNoneRunsAfterIt) {
  Recorder rec;
  ASSERT_TRUE(Build({64, 48, MEDIASUBTYPE_RGB24}, AllocatorPolicy::kShareDownstream, &rec));
  ASSERT_EQ(State().MediaControl->Run(), S_OK);
  {
    // hold is set before the streaming thread starts, so the very first callback is sure to find
    // it.
    std::lock_guard lock(rec.m);
    rec.hold = true;
  }
  std::thread streaming([&] { pusher->Push(0); });
  {
    std::unique_lock lock(rec.m);
    // Stop must not be called before the callback is really inside, otherwise there would be
    // nothing for it to wait for.
    ASSERT_TRUE(rec.changed.wait_for(lock, std::chrono::seconds(5), [&] { return rec.inside; }));
  }
  ComPtr<IBaseFilter> filter = GrabberFilter();
  std::atomic<bool> stopped{false};
  // Stop is expected to block, so it runs on its own thread and reports its return through the
  // flag.
  std::thread stopper([&] {
    filter->Stop();
    stopped = true;
  });
  // Gives a Stop that does not wait the time to return. The 100 ms stay far below the five seconds
  // after which a held callback goes on by itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(stopped.load()) << "Stop returned while the callback ran";
  {
    std::lock_guard lock(rec.m);
    rec.hold = false;
  }
  rec.changed.notify_all();
  stopper.join();
  streaming.join();
  EXPECT_EQ(rec.calls, 1);
  // After Stop the push no longer succeeds, and the unchanged count shows that no callback ran for
  // it.
  EXPECT_NE(pusher->Push(1), S_OK);
  EXPECT_EQ(rec.calls, 1);
}

// ---- the module image -----------------------------------------------------------------

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  // The whole line has to match, so the code in front of the message is checked as well.
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(Grabber, AModuleOfAnotherLayoutIsRefusedWithCode3) {
  std::vector<unsigned char> bytes = ReadBytes(VCAP_OBSOLETE_GRABBER);
  ASSERT_FALSE(bytes.empty());
  // The digest is computed from these very bytes, so the image passes the digest check and is
  // refused for its layout only.
  std::string digest = win::Sha256Hex(bytes.data(), bytes.size());
  lumicor::TModuleImage image{bytes.data(), bytes.size(), digest.c_str()};
  lumicor::testing::UseGrabberImage(&image);
  EXPECT_FALSE(Build({64, 48, MEDIASUBTYPE_RGB24}));
  EXPECT_TRUE(HasLine(LogLines(), "3 Error: TLumicor Dx filter obsolete")) << LogText();
  // The obsolete block is never registered for the callback.
  EXPECT_EQ(State().GrabberBlock.load(), nullptr);
  // Build failed before it stored the filter, so GrabberFilter finds it in the graph, where it
  // stays until Close.
  auto control = lumicor::Query<grabber::IGrabberControl>(GrabberFilter().Get());
  grabber::GrabberControlBlock* block = nullptr;
  ASSERT_EQ(control->GetControlBlock(&block), S_OK);
  EXPECT_EQ(block->LayoutVersion, 15684u);
  EXPECT_EQ(block->Callback, nullptr);
  control = nullptr;
  ComPtr<IPin> peer;
  EXPECT_FALSE(SUCCEEDED(PinsOf(GrabberFilter().Get(), PINDIR_INPUT).front()->ConnectedTo(peer.ReleaseAndGetAddressOf())));
  Close();
  EXPECT_EQ(State().GrabberLibrary.Handle, nullptr);
}

struct ImageCase {
  const char* name;
  // When false, memfd is refused for the test and the loader has to go through a private file.
  bool memfd;
  bool truncate;   // a cut image with its own digest: the loader refuses it
  bool alter;      // a changed byte under the carried digest: refused before writing
};

class DamagedImage : public Grabber, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(DamagedImage, IsRefusedLeavingNoFileAndNoDescriptor) {
  const ImageCase& c = GetParam();
  win::testing::RefuseMemfd(!c.memfd);
  lumicor::TModuleImage carried = lumicor::GrabberModuleImage();
  // The carried image is copied first, because the cases below cut or change the bytes.
  std::vector<unsigned char> bytes(carried.Bytes, carried.Bytes + carried.Size);
  std::string digest = carried.Digest;
  if (c.truncate) {
    // The cut half gets a matching digest, so it passes that check and reaches the loader. An
    // altered image keeps the old digest and is stopped before that.
    bytes.resize(bytes.size() / 2);
    digest = win::Sha256Hex(bytes.data(), bytes.size());
  }
  if (c.alter) bytes[bytes.size() / 2] ^= 0x01;
  // Listed before the load attempt, so that a descriptor left open by the refusal would make the
  // second listing longer.
  auto fds = OpenDescriptors();
  lumicor::TDLLData data;
  ComPtr<IBaseFilter> filter;
  EXPECT_FALSE(lumicor::LoadGrabberFilterDLL({bytes.data(), bytes.size(), digest.c_str()}, data, filter));
  EXPECT_EQ(data.Handle, nullptr);
  EXPECT_EQ(OpenDescriptors().size(), fds.size());
  EXPECT_TRUE(TempEntries(tmp).empty());
  EXPECT_EQ(CountMatching(MappedFiles(), "tlumicor.ax"), 0);
}

INSTANTIATE_TEST_SUITE_P(Images, DamagedImage,
                         ::testing::Values(ImageCase{"TruncatedMemfd", true, true, false},
                                           ImageCase{"TruncatedPrivateFile", false, true, false},
                                           ImageCase{"AlteredMemfd", true, false, true},
                                           ImageCase{"AlteredPrivateFile", false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

class GraphCycles : public Grabber, public ::testing::WithParamInterface<bool> {};

// Builds, runs and closes the same small graph again and again, then compares the process with its
// state before the first cycle.
TEST_P(GraphCycles, LeaveNoModuleFileDescriptorMappingOrLiveObject) {
  win::testing::RefuseMemfd(!GetParam());
  auto fds = OpenDescriptors();
  long objects = com::LiveObjectCount();
  // Over 50 rounds a single descriptor or object left behind per cycle would add up to 50.
  for (int cycle = 0; cycle < 50; ++cycle) {
    ASSERT_TRUE(Build({32, 16, MEDIASUBTYPE_RGB24})) << cycle;
    ASSERT_EQ(State().MediaControl->Run(), S_OK);
    ASSERT_EQ(pusher->Push(static_cast<uint32_t>(cycle)), S_OK);
    EXPECT_TRUE(TempEntries(tmp).empty()) << "nothing of the module on disk while it runs";
    Close();
  }
  EXPECT_EQ(OpenDescriptors().size(), fds.size());
  EXPECT_EQ(CountMatching(MappedFiles(), "tlumicor"), 0) << "the module is still mapped";
  EXPECT_EQ(com::LiveObjectCount("Lumicor"), 0);
  EXPECT_EQ(com::LiveObjectCount(), objects);
  // A result of 0 means that no module is still waiting for a live filter to go away.
  EXPECT_EQ(lumicor::UnloadDeferredModules(), 0);
}

INSTANTIATE_TEST_SUITE_P(Loaders, GraphCycles, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Memfd" : "PrivateFile"); });

TEST_F(Grabber, ASecondLoadKeepsTheFirstAndALiveFilterKeepsItsModule) {
  lumicor::TDLLData data;
  ComPtr<IBaseFilter> first, second;
  ASSERT_TRUE(lumicor::LoadGrabberFilterDLL(lumicor::GrabberModuleImage(), data, first));
  win::HMODULE held = data.Handle;
  // data already holds a module, so the second load is refused, the first handle stays and no
  // filter is handed out.
  EXPECT_FALSE(lumicor::LoadGrabberFilterDLL(lumicor::GrabberModuleImage(), data, second));
  EXPECT_EQ(data.Handle, held);
  EXPECT_FALSE(second);
  // The filter outlives its graph: the module stays until it is gone.
  lumicor::UnloadGrabberFilterDLL(data);
  // The handle is given up at once although first is still alive. Its code must stay mapped, so
  // the module waits among the deferred ones, and the call below still counts 1.
  EXPECT_EQ(data.Handle, nullptr);
  EXPECT_GT(CountMatching(MappedFiles(), "tlumicor.ax"), 0);
  EXPECT_EQ(lumicor::UnloadDeferredModules(), 1);
  // With the last reference gone, the next UnloadDeferredModules can unmap the module and has
  // nothing left to count.
  first = nullptr;
  EXPECT_EQ(lumicor::UnloadDeferredModules(), 0);
  EXPECT_EQ(CountMatching(MappedFiles(), "tlumicor.ax"), 0);
  EXPECT_NE(LogText().find("grabber module still in use"), std::string::npos);
}

}  // namespace
}  // namespace enginetest
