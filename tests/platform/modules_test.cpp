// Loading a module from bytes: through a sealed memfd or, where memfd is refused, a private
// folder that is gone again at once; images that are no complete shared object refused
// with no descriptor left; a DIB-section allocator whose mapping fails says E_OUTOFMEMORY.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dshow/base/image_allocator.h"
#include "platform/win/modules.h"
#include "platform/win/temp_files.h"
#include "support/temp_dir.h"

namespace win {
namespace {

// A file that cannot be opened reads as an empty vector, not as an error, so a test that needs the
// contents has to check for emptiness itself.
std::vector<BYTE> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// Counts the names that do not start with a dot, which leaves out "." and ".."; a folder that
// cannot be opened counts as 0.
int Entries(const std::string& folder) {
  int n = 0;
  DIR* d = opendir(folder.c_str());
  while (dirent* e = d ? readdir(d) : nullptr) n += e->d_name[0] != '.';
  if (d) closedir(d);
  return n;
}

// The listing itself holds a descriptor open while it counts, so the number includes that one. It
// is included on each call, so only the difference between two calls means anything.
int Descriptors() { return Entries("/proc/self/fd"); }

// The parameter says whether memfd is available: true loads through it, false has it refused so
// that the loader takes the folder path.
class ModuleImage : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Any file the loader makes in the temporary folder lands in the test's own empty one, where
    // Entries can find it.
    setenv("TMPDIR", dir.Path().c_str(), 1);
    testing::RefuseMemfd(!GetParam());
  }
  // The environment belongs to the whole process, so it is put back here, before the member `dir`
  // is destroyed.
  void TearDown() override {
    testing::RefuseMemfd(false);
    unsetenv("TMPDIR");
  }
  testsupport::TempDir dir;
};

TEST_P(ModuleImage, LoadsFromTheBytesAndLeavesNothingOnDisk) {
  std::vector<BYTE> image = Bytes("/usr/lib/x86_64-linux-gnu/libm.so.6");
  ASSERT_FALSE(image.empty());
  // Taken after Bytes has closed its stream, so the later count differs only by what the load
  // leaves open.
  int fds = Descriptors();
  ImageLoad load = LoadLibraryFromImage(image.data(), image.size(), "vcap-test.so");
  ASSERT_EQ(load.error, ImageLoadError::kNone) << load.detail;
  EXPECT_NE(GetProcAddress(load.module, "cos"), nullptr);
  // Checked while the module is still loaded: the file has to be gone before FreeLibrary, not
  // because of it.
  EXPECT_EQ(Entries(dir.Path()), 0) << "no file of the module in the temporary folder";
  EXPECT_EQ(Descriptors(), fds);
  EXPECT_TRUE(FreeLibrary(load.module));
}

TEST_P(ModuleImage, RefusesWhatIsNoCompleteSharedObject) {
  std::vector<BYTE> image = Bytes("/usr/lib/x86_64-linux-gnu/libm.so.6");
  // The first third keeps the start of the file, header included, so the refusal has to come from
  // noticing that the rest is absent.
  std::vector<BYTE> cut(image.begin(), image.begin() + static_cast<long>(image.size() / 3));
  std::vector<BYTE> text(4096, 'x');
  int fds = Descriptors();
  for (const auto* bytes : {&cut, &text}) {
    ImageLoad load = LoadLibraryFromImage(bytes->data(), bytes->size(), "vcap-test.so");
    EXPECT_EQ(load.module, nullptr);
    EXPECT_EQ(load.error, ImageLoadError::kVerifyFailed);
  }
  // Here the image is whole and only the name is bad: a name that leads out of the folder is
  // refused with its own error, by both loaders.
  EXPECT_EQ(LoadLibraryFromImage(image.data(), image.size(), "../escape").error, ImageLoadError::kWriteFailed);
  EXPECT_EQ(Entries(dir.Path()), 0);
  EXPECT_EQ(Descriptors(), fds);
}

INSTANTIATE_TEST_SUITE_P(Loaders, ModuleImage, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Memfd" : "PrivateFolder"); });

TEST(TempFileName, MadeEmptyAndExclusively) {
  testsupport::TempDir dir;
  char a[MAX_PATH], b[MAX_PATH];
  // One folder is given with a trailing slash and one without. The check for "/tlc" right after
  // the folder also fails if a second slash is put in.
  ASSERT_NE(GetTempFileNameA((dir.Path() + "/").c_str(), "tlcx", 0, a), 0u);
  ASSERT_NE(GetTempFileNameA(dir.Path().c_str(), "tlc", 0, b), 0u);
  EXPECT_NE(std::string(a), std::string(b));
  EXPECT_EQ(std::string(a).rfind(dir.Path() + "/tlc", 0), 0u);
  EXPECT_EQ(testsupport::ReadFile(a), "");
  // A folder that does not exist gives 0, the call's failure value.
  EXPECT_EQ(GetTempFileNameA((dir.Path() + "/missing/").c_str(), "tlc", 0, a), 0u);
}

// With no descriptor left for a mapping, the commit fails cleanly.
TEST(ImageAllocator, AMappingThatCannotBeMadeIsOutOfMemory) {
  dshow::CMediaType mt(dshow::MEDIATYPE_Video);
  mt.SetSubtype(dshow::MEDIASUBTYPE_RGB24);
  mt.SetFormatType(dshow::FORMAT_VideoInfo);
  dshow::VIDEOINFOHEADER vih;
  vih.bmiHeader.biWidth = 64;
  vih.bmiHeader.biHeight = 48;
  vih.bmiHeader.biBitCount = 24;
  mt.SetFormat(&vih, sizeof vih);
  auto allocator = com::Make<dshow::CImageAllocator>("TestImageAllocator");
  allocator->NotifyMediaType(&mt);
  // Two buffers of 64 * 48 * 3 = 9216 bytes; a row is 192 bytes, already a multiple of 4, so no
  // row padding is added.
  dshow::ALLOCATOR_PROPERTIES request{2, 64 * 48 * 3, 1, 0}, actual;
  ASSERT_EQ(allocator->SetProperties(&request, &actual), com::S_OK);
  EXPECT_EQ(actual.cbBuffer, 64 * 48 * 3);
  rlimit old;
  getrlimit(RLIMIT_NOFILE, &old);
  rlimit tight = old;
  // Only the soft limit drops. The hard limit stays as it was, which is what lets the old value be
  // set again below.
  tight.rlim_cur = 0;  // no new descriptor at all
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  com::HRESULT hr = allocator->Commit();
  // Restored before anything is checked, so that a failing check can still open files for its
  // report.
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(hr, com::E_OUTOFMEMORY);
  EXPECT_EQ(allocator->Commit(), com::S_OK) << "and works once descriptors are there again";
  allocator->Decommit();
}

}  // namespace
}  // namespace win
