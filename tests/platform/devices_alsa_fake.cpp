// The fake sound card of the device tests.
#include "tests/platform/devices_alsa_fake.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace devices::testing {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Half of full scale, so two inputs at full volume add up to at most 1.0; further ones can reach
// the clamp in Fill.
constexpr double kAmplitude = 0.5;

// A device without a format list takes 8 or 16 bits, mono or stereo, at the four rates named here,
// so 48000 Hz is refused. With a list, rate, bits and channels must all match one entry.
bool Takes(const FakeCapturePcm& pcm, const AlsaPcmParams& p) {
  if (pcm.formats.empty())
    return (p.bits == 8 || p.bits == 16) && (p.channels == 1 || p.channels == 2) &&
           (p.rate == 8000 || p.rate == 11025 || p.rate == 22050 || p.rate == 44100);
  PcmFormat f{p.rate, static_cast<WORD>(p.bits), static_cast<WORD>(p.channels)};
  return std::find(pcm.formats.begin(), pcm.formats.end(), f) != pcm.formats.end();
}

}  // namespace

// Builds an input with both a switch and a volume of its own. The range 0 to 100 makes the volume
// a percentage in Level: 25 records at a quarter of the amplitude.
FakeElement MixerInput(std::string name, double toneHz, bool on, long volume) {
  FakeElement e;
  e.element.name = std::move(name);
  e.element.captureSwitch = true;
  e.element.captureVolume = true;
  e.element.minVolume = 0;
  e.element.maxVolume = 100;
  e.on = on;
  e.volume = volume;
  e.toneHz = toneHz;
  return e;
}

// The cards start out plugged in. The speed scales real time in Produced and PcmWait, so a higher
// value lets a test record seconds of sound in less time.
FakeAlsa::FakeAlsa(std::vector<FakeCard> cards, double speed) : speed_(speed) {
  for (auto& c : cards) cards_.push_back({std::move(c), true});
}

void FakeAlsa::Unplug(int card) {
  std::lock_guard lock(lock_);
  if (Card* c = CardOf(card)) c->plugged = false;
  // Wakes readers sleeping in PcmWait, so they see the missing card and return -ENODEV at once
  // instead of at their timeout.
  changed_.notify_all();
}

// Replaces whatever was still queued. PcmReadi hands out one error per call, in this order.
void FakeAlsa::InjectReadErrors(std::vector<long> errors) {
  std::lock_guard lock(lock_);
  readErrors_.assign(errors.begin(), errors.end());
}

void FakeAlsa::InjectResumeWaits(int n) {
  std::lock_guard lock(lock_);
  resumeWaits_ = n;
}

// Counts handles not yet closed. Unplugging a card does not remove its streams, so a caller still
// has to close them.
int FakeAlsa::OpenPcms() {
  std::lock_guard lock(lock_);
  return static_cast<int>(streams_.size());
}

int FakeAlsa::Prepares() {
  std::lock_guard lock(lock_);
  return prepares_;
}

uint64_t FakeAlsa::FramesRead() {
  std::lock_guard lock(lock_);
  return framesRead_;
}

// The parameters with period and buffer filled in, as the last successful PcmSetParams left them.
std::optional<AlsaPcmParams> FakeAlsa::LastParams() {
  std::lock_guard lock(lock_);
  return lastParams_;
}

// Returns a copy of the current state; an unknown or unplugged card or an unknown name gives a
// default element.
FakeElement FakeAlsa::Element(int card, const std::string& name) {
  std::lock_guard lock(lock_);
  FakeElement* e = ElementOf(card, name);
  return e ? *e : FakeElement{};
}

// An unplugged card counts as absent, which is how calls on a stream that is still open come to
// return -ENODEV. The caller must hold lock_, as for ElementOf, StreamOf and Produced.
FakeAlsa::Card* FakeAlsa::CardOf(int index) {
  for (auto& c : cards_)
    if (c.card.index == index && c.plugged) return &c;
  return nullptr;
}

FakeElement* FakeAlsa::ElementOf(int card, const std::string& name) {
  Card* c = CardOf(card);
  if (!c) return nullptr;
  for (auto& e : c->card.mixer)
    if (e.element.name == name) return &e;
  return nullptr;
}

// A handle is a number dressed as a pointer and is never dereferenced; it is looked up here, so a
// closed one gives null and its users report -EBADFD.
FakeAlsa::Stream* FakeAlsa::StreamOf(Pcm pcm) {
  auto s = streams_.find(reinterpret_cast<uintptr_t>(pcm));
  return s == streams_.end() ? nullptr : &s->second;
}

std::vector<AlsaCard> FakeAlsa::Cards() {
  std::lock_guard lock(lock_);
  std::vector<AlsaCard> out;
  for (auto& c : cards_)
    if (c.plugged) out.push_back({c.card.index, c.card.id, c.card.name});
  return out;
}

std::vector<AlsaPcm> FakeAlsa::CapturePcms(int card) {
  std::lock_guard lock(lock_);
  std::vector<AlsaPcm> out;
  if (Card* c = CardOf(card))
    for (auto& p : c->card.pcms) out.push_back({p.device, p.name});
  return out;
}

int FakeAlsa::PcmOpen(const std::string& name, Pcm* pcm) {
  std::lock_guard lock(lock_);
  *pcm = nullptr;
  // "plughw:CARD=<id>,DEV=<n>"
  const std::string prefix = "plughw:CARD=";
  size_t comma = name.find(",DEV=");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  if (name.rfind(prefix, 0) != 0 || comma == std::string::npos) return -ENOENT;
  std::string id = name.substr(prefix.size(), comma - prefix.size());
  // The 5 skips ",DEV=", so "plughw:CARD=Fake,DEV=2" gives the id "Fake" and device 2.
  int device = std::atoi(name.c_str() + comma + 5);
  for (auto& c : cards_) {
    if (c.card.id != id || !c.plugged) continue;
    for (auto& p : c.card.pcms) {
      if (p.device != device) continue;
      // The flag comes from the card's description; opening a device does not set it.
      if (p.busy) return -EBUSY;
      // Handles come from a counter and are not reused, so a stale one cannot reach a stream
      // opened later.
      uintptr_t handle = nextPcm_++;
      Stream& stream = streams_[handle];
      stream.card = c.card.index;
      stream.device = device;
      *pcm = reinterpret_cast<Pcm>(handle);
      return 0;
    }
  }
  return -ENOENT;
}

// Only asks and leaves the stream unchanged: 0 if the device takes the format, -EINVAL if not.
int FakeAlsa::PcmSupports(Pcm pcm, const AlsaPcmParams& params) {
  std::lock_guard lock(lock_);
  Stream* s = StreamOf(pcm);
  if (!s) return -EBADFD;
  Card* c = CardOf(s->card);
  if (!c) return -ENODEV;
  for (auto& p : c->card.pcms)
    if (p.device == s->device) return Takes(p, params) ? 0 : -EINVAL;
  return -ENODEV;
}

int FakeAlsa::PcmSetParams(Pcm pcm, AlsaPcmParams* params) {
  std::lock_guard lock(lock_);
  Stream* s = StreamOf(pcm);
  if (!s) return -EBADFD;
  Card* c = CardOf(s->card);
  if (!c) return -ENODEV;
  for (auto& p : c->card.pcms)
    if (p.device == s->device && !Takes(p, *params)) return -EINVAL;
  // A zero asks for a default: a tenth of a second per period and four periods per buffer, at
  // 44100 Hz 4410 and 17640 frames. The period comes first because the buffer is derived from it,
  // and the caller sees both values in its own struct.
  if (!params->periodFrames) params->periodFrames = params->rate / 10;
  if (!params->bufferFrames) params->bufferFrames = params->periodFrames * 4;
  s->params = *params;
  s->configured = true;
  lastParams_ = *params;
  return 0;
}

// Allowed from any state once parameters are set, which makes it the way out of an overrun;
// PcmStart then needs the Prepared state.
int FakeAlsa::PcmPrepare(Pcm pcm) {
  std::lock_guard lock(lock_);
  Stream* s = StreamOf(pcm);
  if (!s || !s->configured) return -EBADFD;
  if (!CardOf(s->card)) return -ENODEV;
  ++prepares_;
  s->state = State::Prepared;
  return 0;
}

int FakeAlsa::PcmStart(Pcm pcm) {
  std::lock_guard lock(lock_);
  Stream* s = StreamOf(pcm);
  if (!s || s->state != State::Prepared) return -EBADFD;
  if (!CardOf(s->card)) return -ENODEV;
  // The time origin is set by the first start alone. A restart keeps it, so the tone goes on as if
  // the card had run all along.
  if (s->started == Clock::time_point{}) s->started = Clock::now();
  s->position = Produced(*s);  // what was heard before the start is not kept
  s->state = State::Running;
  return 0;
}

// The frames the card has made since its first start, read or not: half a second at speed 2 and
// 8000 Hz gives 8000. It is 0 before that start.
uint64_t FakeAlsa::Produced(const Stream& s) const {
  if (s.started == Clock::time_point{}) return 0;
  double seconds = std::chrono::duration<double>(Clock::now() - s.started).count() * speed_;
  return static_cast<uint64_t>(seconds * s.params.rate);
}

// Returns 1 once a whole period is ready, 0 at the timeout and a negative code otherwise. The
// stream is looked up again on each pass, because waiting releases the lock and the stream may
// meanwhile be closed or unplugged.
int FakeAlsa::PcmWait(Pcm pcm, int timeoutMs) {
  std::unique_lock lock(lock_);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    Stream* s = StreamOf(pcm);
    if (!s) return -EBADFD;
    if (!CardOf(s->card)) return -ENODEV;
    if (s->state == State::Xrun) return -EPIPE;
    if (s->state == State::Suspended) return -ESTRPIPE;
    if (s->state != State::Running) return -EBADFD;
    const uint64_t want = s->position + s->params.periodFrames;
    if (Produced(*s) >= want) return 1;
    // Produced solved for time: at 44100 Hz and speed 2, frame 4410 is ready 50 ms after the
    // start.
    auto ready = s->started + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(double(want) / s->params.rate / speed_));
    // Checked after the test for data, so even a timeout of 0 reports a period that is already
    // there.
    if (Clock::now() >= deadline) return 0;
    changed_.wait_until(lock, std::min(ready, deadline));
  }
}

long FakeAlsa::PcmReadi(Pcm pcm, void* buffer, unsigned long frames) {
  std::lock_guard lock(lock_);
  Stream* s = StreamOf(pcm);
  if (!s) return -EBADFD;
  if (!CardOf(s->card)) return -ENODEV;
  // An injected error comes before any data and is returned once, but two of them also change the
  // state: after -EPIPE the stream stays in overrun until it is prepared, after -ESTRPIPE it stays
  // suspended until it is resumed or prepared.
  if (!readErrors_.empty()) {
    long e = readErrors_.front();
    readErrors_.pop_front();
    if (e == -EPIPE) s->state = State::Xrun;
    if (e == -ESTRPIPE) s->state = State::Suspended;
    return e;
  }
  if (s->state == State::Xrun) return -EPIPE;
  if (s->state == State::Suspended) return -ESTRPIPE;
  if (s->state != State::Running) return -EBADFD;
  const uint64_t produced = Produced(*s);
  // A ring the reader fell behind on keeps its newest frames.
  if (produced > s->position + s->params.bufferFrames) s->position = produced - s->params.bufferFrames;
  // After the step above at most one buffer is waiting: with position 0, a buffer of 17640 and
  // 20000 frames produced, reading goes on at 2360 and the older frames are skipped without an
  // error.
  const unsigned long n = static_cast<unsigned long>(std::min<uint64_t>(frames, produced - s->position));
  if (n == 0) return -EAGAIN;
  // Fill takes its time from the position, so the position may move on only afterwards.
  Fill(*s, static_cast<uint8_t*>(buffer), n);
  s->position += n;
  framesRead_ += n;
  return static_cast<long>(n);
}

// Injected waits are used up first, whatever the state. A suspended stream then returns straight
// to Running without a new prepare; other states are left as they are.
int FakeAlsa::PcmResume(Pcm pcm) {
  std::lock_guard lock(lock_);
  Stream* s = StreamOf(pcm);
  if (!s) return -EBADFD;
  if (resumeWaits_ > 0) {
    --resumeWaits_;
    return -EAGAIN;
  }
  if (s->state == State::Suspended) s->state = State::Running;
  return 0;
}

int FakeAlsa::PcmClose(Pcm pcm) {
  std::lock_guard lock(lock_);
  return streams_.erase(reinterpret_cast<uintptr_t>(pcm)) ? 0 : -EBADFD;
}

// How loud an input records: its own volume, else the card's "Capture" volume, else full;
// silent when switched off or when a capture source selects another input.
double FakeAlsa::Level(const Card& c, const FakeElement& e) const {
  if (e.element.captureSwitch && !e.on) return 0;
  const FakeElement* master = nullptr;
  for (const auto& other : c.card.mixer) {
    // A capture source with items lets only the selected element through. The index is valid
    // because SetCaptureItem refuses those beyond the list.
    if (!other.element.captureItems.empty() && other.element.captureItems[other.item] != e.element.name) return 0;
    if (other.element.name == "Capture") master = &other;
  }
  const FakeElement* volume = e.element.captureVolume ? &e : master;
  if (!volume || !volume->element.captureVolume) return 1.0;
  const AlsaMixerElement& v = volume->element;
  // Linear between the limits, so the maximum must be above the minimum.
  return double(volume->volume - v.minVolume) / double(v.maxVolume - v.minVolume);
}

void FakeAlsa::Fill(const Stream& s, uint8_t* out, unsigned long frames) {
  // The caller has already found the card plugged in, so this search succeeds.
  const Card* c = nullptr;
  for (const auto& card : cards_)
    if (card.card.index == s.card) c = &card;
  std::vector<std::pair<double, double>> tones;  // frequency, amplitude
  // A card without a mixer records its own tone at fixed amplitude; with one, each element that
  // has a tone adds to the mix at its level.
  if (c->card.mixer.empty()) tones.push_back({c->card.toneHz, kAmplitude});
  for (const auto& e : c->card.mixer)
    if (e.toneHz > 0) tones.push_back({e.toneHz, kAmplitude * Level(*c, e)});
  for (unsigned long i = 0; i < frames; ++i) {
    // Time counts from the absolute position, so successive reads join without a jump in phase.
    const double t = double(s.position + i) / s.params.rate;
    double v = 0;
    for (auto [hz, amplitude] : tones) v += amplitude * std::sin(2 * kPi * hz * t);
    // Three inputs at full volume could reach 1.5, which would not fit the sample types below.
    v = std::clamp(v, -1.0, 1.0);
    for (unsigned ch = 0; ch < s.params.channels; ++ch) {
      // 8-bit PCM is unsigned with silence at 128, so the values run from 1 to 255.
      if (s.params.bits == 8) {
        *out++ = static_cast<uint8_t>(std::lround(128 + v * 127));
      } else {
        // The bytes are written low one first, whatever the host's order; going through uint16_t
        // keeps the bit pattern, so -1 becomes FF FF.
        auto sample = static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767)));
        *out++ = static_cast<uint8_t>(sample);
        *out++ = static_cast<uint8_t>(sample >> 8);
      }
    }
  }
}

std::vector<AlsaMixerElement> FakeAlsa::MixerElements(int card) {
  std::lock_guard lock(lock_);
  std::vector<AlsaMixerElement> out;
  if (Card* c = CardOf(card))
    for (auto& e : c->card.mixer) out.push_back(e.element);
  return out;
}

// An unknown card, an unknown name and an element without a switch all give -ENOENT and leave the
// output untouched.
int FakeAlsa::GetCaptureSwitch(int card, const std::string& element, bool* on) {
  std::lock_guard lock(lock_);
  FakeElement* e = ElementOf(card, element);
  if (!e || !e->element.captureSwitch) return -ENOENT;
  *on = e->on;
  return 0;
}

int FakeAlsa::SetCaptureSwitch(int card, const std::string& element, bool on) {
  std::lock_guard lock(lock_);
  FakeElement* e = ElementOf(card, element);
  if (!e || !e->element.captureSwitch) return -ENOENT;
  e->on = on;
  return 0;
}

int FakeAlsa::GetCaptureVolume(int card, const std::string& element, long* value) {
  std::lock_guard lock(lock_);
  FakeElement* e = ElementOf(card, element);
  if (!e || !e->element.captureVolume) return -ENOENT;
  *value = e->volume;
  return 0;
}

int FakeAlsa::SetCaptureVolume(int card, const std::string& element, long value) {
  std::lock_guard lock(lock_);
  FakeElement* e = ElementOf(card, element);
  if (!e || !e->element.captureVolume) return -ENOENT;
  // A value outside the range is refused, not clamped, which keeps the share computed in Level
  // between 0 and 1.
  if (value < e->element.minVolume || value > e->element.maxVolume) return -EINVAL;
  e->volume = value;
  return 0;
}

int FakeAlsa::GetCaptureItem(int card, const std::string& element, unsigned* item) {
  std::lock_guard lock(lock_);
  FakeElement* e = ElementOf(card, element);
  if (!e || e->element.captureItems.empty()) return -ENOENT;
  *item = e->item;
  return 0;
}

int FakeAlsa::SetCaptureItem(int card, const std::string& element, unsigned item) {
  std::lock_guard lock(lock_);
  FakeElement* e = ElementOf(card, element);
  // An element without items has a list of size 0, so each index is refused. Unlike the getter, an
  // unknown element gives -EINVAL here.
  if (!e || item >= e->element.captureItems.size()) return -EINVAL;
  e->item = item;
  return 0;
}

}  // namespace devices::testing
