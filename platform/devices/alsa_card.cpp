// Probing ALSA capture devices, their formats and input lines, and capture sessions.
#include "platform/devices/alsa_card.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/devices/audio_config_pin.h"
#include "platform/devices/moniker_binding.h"
#include "platform/dshow/device_enumerator.h"

namespace devices {
namespace {

using com::E_FAIL;
using com::S_OK;

// Turns what AlsaIo reports into device nodes, format lists and input lines, and runs a capture
// session on one PCM. Probing opens a device just long enough to ask about its formats.
// AlsaCapture::Start closes any earlier session, then opens, configures, prepares and starts the
// device, keeping the handle once all of that has succeeded. Next reads from that handle and
// passes errors to Recover, which gets the stream going again or reports it lost. No lock guards
// the handle, so Stop must not overlap Next.
constexpr int kBuffersPerSecond = 10;  // as the pin delivers them
constexpr int kPeriodsPerBuffer = 4;   // the card's ring holds four of them
constexpr auto kWakePause = std::chrono::milliseconds(10);

AlsaPcmParams ParamsOf(const PcmFormat& f) {
  AlsaPcmParams p;
  p.rate = f.samplesPerSec;
  p.bits = f.bitsPerSample;
  p.channels = f.channels;
  return p;
}

bool Gone(int error) { return error == -ENODEV || error == -ENOENT || error == -ENXIO; }

// Owns an opened PCM for one scope, so that each early return in probing and in Start closes it;
// Release gives the handle up to a session that outlives the scope.
class OpenPcm {
 public:
  OpenPcm(AlsaIo& io, const std::string& name) : io_(io) { result_ = io.PcmOpen(name, &pcm_); }
  ~OpenPcm() {
    if (pcm_) io_.PcmClose(pcm_);
  }
  OpenPcm(const OpenPcm&) = delete;
  OpenPcm& operator=(const OpenPcm&) = delete;
  int result() const { return result_; }
  AlsaIo::Pcm get() const { return pcm_; }
  AlsaIo::Pcm Release() { return std::exchange(pcm_, nullptr); }

 private:
  AlsaIo& io_;
  AlsaIo::Pcm pcm_ = nullptr;
  int result_ = 0;
};

// The result points into `elements` and is valid only while that vector is unchanged.
const AlsaMixerElement* Named(const std::vector<AlsaMixerElement>& elements, const std::string& name) {
  for (const auto& e : elements)
    if (e.name == name) return &e;
  return nullptr;
}

// An element with an empty range leaves the line without a level, so a line that names a volume
// element has maxVolume above minVolume; the level arithmetic of the input pin divides by that
// difference.
void SetVolume(AlsaInputLine& line, const AlsaMixerElement* e) {
  if (!e || !e->captureVolume || e->maxVolume <= e->minVolume) return;
  line.volumeElement = e->name;
  line.minVolume = e->minVolume;
  line.maxVolume = e->maxVolume;
}

}  // namespace

std::vector<AlsaNode> ProbeAlsaDevices(AlsaIo& io) {
  std::vector<AlsaNode> out;
  for (const auto& card : io.Cards()) {
    for (const auto& pcm : io.CapturePcms(card.index)) {
      AlsaNode node;
      node.card = card.index;
      // With card id "PCH" and device 0, the PCM becomes "plughw:CARD=PCH,DEV=0" and the display
      // name "@device:alsa:PCH,0". A card without an id falls back to its index.
      std::string id = card.id.empty() ? std::to_string(card.index) : card.id;
      node.pcm = "plughw:CARD=" + id + ",DEV=" + std::to_string(pcm.device);
      node.device.kind = Kind::AudioCapture;
      node.device.clsid = com::StringFromGUID(dshow::CLSID_Proxy);  // a kernel driver's device
      node.device.friendlyName = card.name.empty() ? id : card.name;
      if (!pcm.name.empty() && pcm.name != card.name) node.device.friendlyName += ": " + pcm.name;
      // The card's id stays with it across runs and slots; its index may not.
      node.device.displayName = "@device:alsa:" + id + "," + std::to_string(pcm.device);
      out.push_back(std::move(node));
    }
  }
  return out;
}

HRESULT ProbeAlsaFormats(AlsaIo& io, const AlsaNode& node, std::vector<PcmFormat>* formats) {
  formats->clear();
  OpenPcm pcm(io, node.pcm);
  // Tested before the general failure below, since these errors are negative too and would
  // otherwise yield the full format list.
  if (Gone(pcm.result())) return kDeviceNotConnected;
  if (pcm.result() < 0) {
    *formats = AllPcmFormats();  // held by another program: it says at the start
    return S_OK;
  }
  for (const auto& f : AllPcmFormats())
    if (io.PcmSupports(pcm.get(), ParamsOf(f)) == 0) formats->push_back(f);
  return S_OK;
}

std::vector<AlsaInputLine> AlsaInputLines(const std::vector<AlsaMixerElement>& elements) {
  std::vector<AlsaInputLine> lines;
  const AlsaMixerElement* master = Named(elements, "Capture");
  for (const auto& e : elements) {
    if (e.captureItems.empty()) continue;
    for (unsigned i = 0; i < e.captureItems.size(); ++i) {
      AlsaInputLine line;
      line.name = e.captureItems[i];
      line.sourceElement = e.name;
      line.item = i;
      const AlsaMixerElement* own = Named(elements, line.name);
      // An input without a capture volume under its own name shares the master's level, so several
      // lines may move the same control.
      SetVolume(line, own && own->captureVolume ? own : master);
      lines.push_back(std::move(line));
    }
    return lines;  // one source selects among the inputs
  }
  // Without a source, each element with a capture side is a line; the "Capture" master is
  // one only when it is all the card has.
  for (const auto& e : elements) {
    if (&e == master && elements.size() > 1) continue;
    if (!e.captureSwitch && !e.captureVolume) continue;
    AlsaInputLine line;
    line.name = e.name;
    if (e.captureSwitch) line.switchElement = e.name;
    SetVolume(line, e.captureVolume ? &e : master);
    lines.push_back(std::move(line));
  }
  return lines;
}

HRESULT AlsaCapture::Start(const std::string& name, const PcmFormat& format) {
  // Closing first keeps a restart from finding the device held by this very session.
  Stop();
  overruns_.store(0);
  OpenPcm pcm(*io_, name);
  if (pcm.result() == -EBUSY) return kDeviceBusy;
  if (Gone(pcm.result())) return kDeviceNotConnected;
  if (pcm.result() < 0) return E_FAIL;
  AlsaPcmParams p = ParamsOf(format);
  // At 44100 Hz a period is 4410 frames and the ring 17640; the lower bound of 1 covers rates
  // under 10.
  p.periodFrames = std::max<unsigned long>(1, format.samplesPerSec / kBuffersPerSecond);
  p.bufferFrames = p.periodFrames * kPeriodsPerBuffer;
  int r = io_->PcmSetParams(pcm.get(), &p);
  if (r == -EBUSY) return kDeviceBusy;
  if (r < 0) return dshow::VFW_E_TYPE_NOT_ACCEPTED;
  r = io_->PcmPrepare(pcm.get());
  if (r >= 0) r = io_->PcmStart(pcm.get());
  if (r < 0) return Gone(r) ? kDeviceNotConnected : E_FAIL;
  // From here the session owns the handle; on the failure paths above, pcm still closes it.
  pcm_ = pcm.Release();
  return S_OK;
}

AlsaCapture::Read AlsaCapture::Next(uint8_t* dst, unsigned long frames, unsigned long* got, int timeoutMs) {
  *got = 0;
  if (!pcm_) return Read::Lost;
  long r = io_->PcmReadi(pcm_, dst, frames);
  if (r > 0) {
    *got = static_cast<unsigned long>(r);
    return Read::Frames;
  }
  if (r == 0 || r == -EAGAIN) {
    // A successful wait also returns Timeout, even if frames have arrived; the caller gets them by
    // calling Next again.
    int w = io_->PcmWait(pcm_, timeoutMs);
    return w >= 0 ? Read::Timeout : Recover(w);
  }
  return Recover(r);
}

// Timeout means the session is still usable and the caller should try again; Lost means it could
// not be brought back. The handle stays open in both cases until Stop.
AlsaCapture::Read AlsaCapture::Recover(long error) {
  if (error == -EINTR || error == -EAGAIN) return Read::Timeout;
  if (error == -ESTRPIPE) {
    // Suspended: wait for the card to wake, else start it afresh.
    int r = io_->PcmResume(pcm_);
    if (r == -EAGAIN) {
      std::this_thread::sleep_for(kWakePause);
      return Read::Timeout;
    }
    if (r == 0) return Read::Timeout;
    // A failed resume takes the overrun path below, so it is restarted the same way and adds to
    // the overrun count.
    error = -EPIPE;
  }
  if (error == -EPIPE) {
    overruns_.fetch_add(1);
    int r = io_->PcmPrepare(pcm_);
    if (r >= 0) r = io_->PcmStart(pcm_);
    return r < 0 ? Read::Lost : Read::Timeout;
  }
  return Read::Lost;
}

void AlsaCapture::Stop() {
  // The exchange clears the handle, which makes a second Stop do nothing and lets the destructor
  // follow an explicit one.
  if (pcm_) io_->PcmClose(std::exchange(pcm_, nullptr));
}

}  // namespace devices
