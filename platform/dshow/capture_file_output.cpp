// SetOutputFileName, RenderStream and AllocCapFile of the capture graph builder.
#include "platform/dshow/capture_file_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <set>

#include "platform/com/wide_text.h"
#include "platform/dshow/filters/avi_mux.h"
#include "platform/dshow/filters/file_writer.h"
#include "platform/dshow/pin_walk.h"

namespace dshow {
namespace {

// A pin is free when it has no peer. The order of PinsOf is kept, and callers depend on it when
// they take the first entry or try pins in turn.
std::vector<com::ComPtr<IPin>> FreePinsOf(IBaseFilter* filter, PIN_DIRECTION dir) {
  std::vector<com::ComPtr<IPin>> free;
  for (auto& pin : PinsOf(filter, dir))
    if (!PeerOf(pin.Get())) free.push_back(pin);
  return free;
}

// The first free output of the filter, or of the nearest filter downstream that has one.
com::ComPtr<IPin> FreeOutputFrom(ICaptureGraphBuilder2* builder, IBaseFilter* start, const GUID* category,
                                 const GUID* type) {
  // The search goes breadth first, so a filter one connection away is tried before one two away.
  // The set keeps a filter that is reachable by two paths, or through a loop, from being queued
  // twice, so the search ends.
  std::set<IBaseFilter*> seen{start};
  std::deque<com::ComPtr<IBaseFilter>> next{start};
  while (!next.empty()) {
    com::ComPtr<IBaseFilter> f = next.front();
    next.pop_front();
    com::ComPtr<IPin> pin;
    // The category belongs to the source's own pins only.
    const GUID* cat = f.Get() == start ? category : nullptr;
    // TRUE asks for unconnected pins only and index 0 for the first match. The type filter applies
    // at each step, unlike the category.
    if (SUCCEEDED(builder->FindPin(f.Get(), PINDIR_OUTPUT, cat, type, TRUE, 0, pin.ReleaseAndGetAddressOf())))
      return pin;
    for (auto& out : PinsOf(f.Get(), PINDIR_OUTPUT)) {
      com::ComPtr<IPin> peer = PeerOf(out.Get());
      com::ComPtr<IBaseFilter> owner = peer ? OwnerOf(peer.Get()) : nullptr;
      if (owner && seen.insert(owner.Get()).second) next.push_back(owner);
    }
  }
  return nullptr;
}

// Free inputs are tried in order until one connects. When all refuse, the last error is returned;
// when none is free, VFW_E_NOT_FOUND.
HRESULT ConnectToFilter(IGraphBuilder* graph, IPin* out, IBaseFilter* filter) {
  HRESULT failure = VFW_E_NOT_FOUND;
  for (auto& in : FreePinsOf(filter, PINDIR_INPUT)) {
    HRESULT hr = graph->Connect(out, in.Get());
    if (SUCCEEDED(hr)) return hr;
    failure = hr;
  }
  return failure;
}

}  // namespace

HRESULT SetAviOutputFile(IGraphBuilder* graph, const GUID* type, LPCOLESTR file, IBaseFilter** mux,
                         IFileSinkFilter** sink) {
  if (!type || !file) return E_POINTER;
  // Both results are optional. They are cleared before any later step can fail, so a caller does
  // not read a stale pointer after an error.
  if (mux) *mux = nullptr;
  if (sink) *sink = nullptr;
  if (!(*type == MEDIASUBTYPE_Avi)) return E_INVALIDARG;
  com::ComPtr<IBaseFilter> muxFilter, writer;
  HRESULT hr = filters::CreateAviMux(muxFilter.ReleaseAndGetAddressOf());
  if (SUCCEEDED(hr)) hr = filters::CreateFileWriter(writer.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  com::ComPtr<IFileSinkFilter> fileSink;
  // The file name is set before either filter joins the graph, so a refused name leaves the graph
  // as it was. From here on, each failure removes whatever was already added.
  if (FAILED(hr = com::QueryTo(writer.Get(), &fileSink)) || FAILED(hr = fileSink->SetFileName(file, nullptr))) return hr;
  if (FAILED(hr = graph->AddFilter(muxFilter.Get(), L"AVI Mux"))) return hr;
  if (FAILED(hr = graph->AddFilter(writer.Get(), L"File Writer"))) {
    graph->RemoveFilter(muxFilter.Get());
    return hr;
  }
  auto out = PinsOf(muxFilter.Get(), PINDIR_OUTPUT);
  auto in = PinsOf(writer.Get(), PINDIR_INPUT);
  // ConnectDirect puts no other filter between the two, and the null type leaves the choice of
  // format to the pins.
  hr = out.empty() || in.empty() ? E_UNEXPECTED : graph->ConnectDirect(out[0].Get(), in[0].Get(), nullptr);
  if (FAILED(hr)) {
    graph->RemoveFilter(writer.Get());
    graph->RemoveFilter(muxFilter.Get());
    return hr;
  }
  // Detach passes the reference to the caller, who must release it. A result nobody asked for is
  // released here, while the graph keeps its own reference to the filter.
  if (mux) *mux = muxFilter.Detach();
  if (sink) *sink = fileSink.Detach();
  return S_OK;
}

HRESULT RenderStreamInto(IGraphBuilder* graph, ICaptureGraphBuilder2* builder, const GUID* category,
                         const GUID* type, com::IUnknown* source, IBaseFilter* intermediate, IBaseFilter* sink) {
  if (!source) return E_POINTER;
  com::ComPtr<IPin> out;
  com::ComPtr<IBaseFilter> filter;
  // The source may be a pin or a filter, and the pin is tried first. A pin is used as given, so
  // category and type matter only when a filter has to be searched.
  if (SUCCEEDED(com::QueryTo(source, &out))) {
    if (PeerOf(out.Get())) return VFW_E_ALREADY_CONNECTED;
  } else if (SUCCEEDED(com::QueryTo(source, &filter))) {
    out = FreeOutputFrom(builder, filter.Get(), category, type);
    if (!out) return VFW_E_NOT_FOUND;
  } else {
    return E_NOINTERFACE;
  }
  HRESULT hr = S_OK;
  if (intermediate) {
    if (FAILED(hr = ConnectToFilter(graph, out.Get(), intermediate))) return hr;
    // The outputs are listed after the connection is made, so the list shows the pins the filter
    // has once its input type is known.
    auto next = FreePinsOf(intermediate, PINDIR_OUTPUT);
    if (next.empty()) return VFW_E_NOT_FOUND;
    out = next[0];
  }
  if (sink) return ConnectToFilter(graph, out.Get(), sink);
  // Without a sink, the graph chooses and connects the filters needed to finish the chain.
  return graph->Render(out.Get());
}

HRESULT AllocateCaptureFile(LPCOLESTR file, ULONGLONG size) {
  if (!file || !*file) return E_POINTER;
  // A larger value would turn negative when converted to the signed off_t below.
  if (size > static_cast<ULONGLONG>(INT64_MAX)) return E_INVALIDARG;
  std::string path = com::Narrow(file);
  // An existing file is kept (same file, its blocks reused), only its length set.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  struct stat st {};
  // Only a regular file goes on; a device or directory has no length to set. errno is assigned
  // after the close, which may overwrite it, because the shared error message below reads it.
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    fd = -1;
    errno = EINVAL;
  }
  if (fd < 0) {
    std::fprintf(stderr, "vcap: cannot allocate %s: %s\n", path.c_str(), std::strerror(errno));
    return E_FAIL;
  }
  off_t length = static_cast<off_t>(size);
  int err = 0;
  // Shrinking is a separate step because posix_fallocate never shortens a file. A 10 MB file asked
  // to be 4 MB is cut here, and the allocation then covers the 4 MB that remain. A size of 0 ends
  // after this step, since posix_fallocate rejects a zero length.
  if (st.st_size > length && ::ftruncate(fd, length) != 0) err = errno;
  if (!err && length > 0) {
    err = ::posix_fallocate(fd, 0, length);
    // posix_fallocate returns its error instead of setting errno. Where the file system does not
    // support it, ftruncate still sets the length but reserves no blocks, so later writes can
    // still run out of space.
    if (err == EOPNOTSUPP || err == EINVAL) err = ::ftruncate(fd, length) == 0 ? 0 : errno;
  }
  ::close(fd);
  if (err) {
    std::fprintf(stderr, "vcap: cannot allocate %s: %s\n", path.c_str(), std::strerror(err));
    // A full disk gets its own code so that the caller can tell it from other failures.
    return err == ENOSPC ? STG_E_MEDIUMFULL : E_FAIL;
  }
  return S_OK;
}

}  // namespace dshow
