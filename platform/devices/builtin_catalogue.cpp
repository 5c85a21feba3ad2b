// The built-in catalogue: the devices a machine without a catalogue file shows.
#include "platform/com/guid.h"
#include "platform/devices/catalogue.h"
#include "platform/dshow/device_enumerator.h"

namespace devices {
namespace {

using namespace dshow;

// Builds the device descriptions in code, one function per kind, and hands them out singly through
// BuiltInDevice or as ordered lists per category through BuiltInCatalogue. Each call makes fresh
// values and keeps nothing, so a caller can alter its copy without affecting later calls. Display
// names come in two shapes: "@device:pnp:" paths that end in the suffix below, and "@device:cm:"
// names made of a category GUID and a tail. They must differ within a category, because
// catalogue.cpp finds a device and its state by category and display name.
constexpr const char* kCaptureInterface = "#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";

// Device::clsid holds text, as the property bag does, so the GUID is formatted here for the
// devices with "@device:pnp:" names.
std::string ProxyText() { return com::StringFromGUID(CLSID_Proxy); }

// Gives a nested brace list a type, so it can initialise an auto variable or sit inside a
// push_back.
std::vector<FrameSize> Sizes(std::initializer_list<FrameSize> sizes) { return sizes; }

Device Webcam() {
  Device d;
  d.kind = Kind::Webcam;
  d.friendlyName = "USB Camera";
  d.displayName = std::string("@device:pnp:\\\\?\\usb#vid_046d&pid_08b2&mi_00#6&1a2b&0&0000") + kCaptureInterface;
  d.clsid = ProxyText();
  auto sizes = Sizes({{640, 480}, {352, 288}, {320, 240}, {176, 144}, {160, 120}});
  std::vector<double> rates{30, 25, 20, 15, 10, 5};
  // The values follow the field order of VideoCapability: after sizes come ownSize, minSize and
  // maxSize, left 0 because sizes are listed, then stepX, stepY and the rates. Adding or moving a
  // field there shifts every such list. The first size and rate count as the defaults, here
  // 640x480 at 30.
  d.formats.push_back({MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, sizes, {}, {}, {}, 0, 0, rates});
  d.formats.push_back({MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, sizes, {}, {}, {}, 0, 0, rates});
  d.formats.push_back(
      {MEDIASUBTYPE_I420, FORMAT_VideoInfo, Sizes({{640, 480}, {320, 240}, {160, 120}}), {}, {}, {}, 0, 0, {30, 15}});
  d.previewPin = true;
  const LONG manual = VideoProcAmp_Flags_Manual;
  const LONG both = VideoProcAmp_Flags_Auto | VideoProcAmp_Flags_Manual;
  // Order: min, max, step, default, current value, what the control supports, how it is controlled
  // now. A property left out of the map, such as Hue here, counts as unsupported.
  d.procAmp[VideoProcAmp_Brightness] = {0, 255, 1, 128, 128, manual, manual};
  d.procAmp[VideoProcAmp_Contrast] = {0, 255, 1, 32, 32, manual, manual};
  d.procAmp[VideoProcAmp_Saturation] = {0, 255, 1, 32, 32, manual, manual};
  d.procAmp[VideoProcAmp_Sharpness] = {0, 255, 1, 24, 24, manual, manual};
  d.procAmp[VideoProcAmp_Gamma] = {100, 300, 10, 220, 220, manual, manual};
  // White balance supports both modes and starts automatic; gain below also supports both but
  // starts manual.
  d.procAmp[VideoProcAmp_WhiteBalance] = {2800, 6500, 10, 4500, 4500, both, VideoProcAmp_Flags_Auto};
  d.procAmp[VideoProcAmp_BacklightCompensation] = {0, 1, 1, 1, 1, manual, manual};
  d.procAmp[VideoProcAmp_Gain] = {0, 255, 1, 0, 0, both, manual};
  return d;
}

// Two chained crossbars: a breakout box (composite, S-Video, line audio) in front of the
// card's own crossbar (tuner, composite, S-Video and their audio).
std::vector<Crossbar> CardCrossbars() {
  Crossbar card;
  // Each pin is type, related pin, canRoute, routedTo. Related pins are indexes in the same list:
  // tuner video (0) pairs with tuner audio (3), while composite (1) and S-Video (2) share line
  // audio (4), which can name only one of them back.
  card.inputs = {{PhysConn_Video_Tuner, 3, {}, -1},
                 {PhysConn_Video_Composite, 4, {}, -1},
                 {PhysConn_Video_SVideo, 4, {}, -1},
                 {PhysConn_Audio_Tuner, 0, {}, -1},
                 {PhysConn_Audio_Line, 1, {}, -1}};
  // For outputs, the second number is the other output and the last is an input: video starts on
  // input 0 and audio on input 3, so the tuner's picture and sound are routed together.
  card.outputs = {{PhysConn_Video_VideoDecoder, 1, {}, 0}, {PhysConn_Audio_AudioDecoder, 0, {}, 3}};
  Crossbar breakout;
  breakout.inputs = {
      {PhysConn_Video_Composite, 2, {}, -1}, {PhysConn_Video_SVideo, 2, {}, -1}, {PhysConn_Audio_Line, 0, {}, -1}};
  breakout.outputs = {{PhysConn_Video_Composite, 1, {}, 0}, {PhysConn_Audio_Line, 0, {}, 2}};
  // The order is the wiring: the card comes first, next to the capture filter, and the breakout
  // box's composite and line outputs feed the card's inputs 1 and 4.
  return {card, breakout};
}

Device AnalogCard() {
  Device d;
  d.kind = Kind::AnalogCard;
  d.friendlyName = "Analog TV Capture";
  d.displayName = std::string("@device:pnp:\\\\?\\pci#ven_109e&dev_036e&subsys_13eb0070&rev_11#4&39a85202&0&10f0") +
                  kCaptureInterface;
  d.clsid = ProxyText();
  std::vector<double> rates{25, 29.97, 15, 10, 5};
  // A range instead of a list: sizes is empty, the own size is 320x240, and widths run 80, 82, 84
  // up to 768 in steps of 2.
  VideoCapability yuy2{MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, {}, {320, 240}, {80, 60}, {768, 576}, 2, 2, rates};
  VideoCapability rgb24 = yuy2;
  rgb24.subtype = MEDIASUBTYPE_RGB24;
  d.formats = {yuy2, rgb24};
  d.previewPin = true;
  const LONG manual = VideoProcAmp_Flags_Manual;
  d.procAmp[VideoProcAmp_Brightness] = {0, 10000, 1, 5000, 5000, manual, manual};
  d.procAmp[VideoProcAmp_Contrast] = {0, 10000, 1, 5000, 5000, manual, manual};
  d.procAmp[VideoProcAmp_Hue] = {0, 10000, 1, 5000, 5000, manual, manual};
  d.procAmp[VideoProcAmp_Saturation] = {0, 10000, 1, 5000, 5000, manual, manual};
  d.crossbars = CardCrossbars();
  // One mask serves both tuner and decoder, so they agree on the standards.
  const LONG standards = AnalogVideo_NTSC_M | AnalogVideo_PAL_B | AnalogVideo_PAL_D | AnalogVideo_PAL_I |
                         AnalogVideo_SECAM_D | AnalogVideo_SECAM_K;
  Tuner tuner;
  tuner.tvFormats = standards;
  d.tuner = tuner;
  TvAudio audio;
  audio.hardwareModes = AMTVAUDIO_MODE_MONO | AMTVAUDIO_MODE_STEREO | AMTVAUDIO_MODE_LANG_A | AMTVAUDIO_MODE_LANG_B;
  d.tvAudio = audio;
  AnalogDecoder decoder;
  decoder.availableFormats = standards;
  // Replaces the struct's NTSC default and must be one of the bits in standards.
  decoder.tvFormat = AnalogVideo_PAL_B;
  d.decoder = decoder;
  return d;
}

Device VfwCamera() {
  Device d;
  d.kind = Kind::VfwCamera;
  d.friendlyName = "VFW Video Capture";
  d.displayName = "@device:cm:{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\VFW Video Capture";
  d.clsid = com::StringFromGUID(CLSID_VfwCapture);
  // 320x240 is listed first, so it is the own size although 640x480 is also offered.
  d.formats.push_back(
      {MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, Sizes({{320, 240}, {160, 120}, {640, 480}}), {}, {}, {}, 0, 0, {15}});
  // A catalogue file entry of this kind inherits this 1 even if it lists more formats, unless it
  // sets reportedCaps itself.
  d.reportedCaps = 1;
  d.previewPin = true;
  return d;
}

Device DvCamcorder() {
  Device d;
  d.kind = Kind::DvCamcorder;
  d.friendlyName = "Microsoft DV Camera and VCR";
  d.displayName =
      std::string("@device:pnp:\\\\?\\avc#sony&dcr-trv900&camcorder&dv#65b2d50000000000") + kCaptureInterface;
  d.clsid = ProxyText();
  DvTransport dv;
  // Hours, minutes, seconds, frames: the tape starts at 00:10:00:00. PAL and play mode come from
  // the struct's defaults.
  dv.start = {0, 10, 0, 0};
  d.dv = dv;
  return d;
}

Device AudioCapture() {
  Device d;
  d.kind = Kind::AudioCapture;
  d.friendlyName = "USB Audio Device";
  d.displayName = std::string("@device:pnp:\\\\?\\usb#vid_0d8c&pid_000c&mi_01#7&2c1d6a1&0&0001") + kCaptureInterface;
  d.clsid = ProxyText();
  // Name, mixer, tone, enabled, level: only "Line" starts enabled, and each line has its own tone.
  d.audioInputs = {
      {"Line", true, 440.0, true, 1.0}, {"Microphone", true, 660.0, false, 1.0}, {"CD Audio", true, 880.0, false, 1.0}};
  return d;
}

Device Compressor(Kind kind, const char* name, const char* displayTail, const GUID& clsid, const GUID& output,
                  bool vfwDialogs) {
  Device d;
  d.kind = kind;
  d.friendlyName = name;
  // Any kind but VideoCompressor gets the audio category, so call this with the two compressor
  // kinds only.
  const char* category = kind == Kind::VideoCompressor ? "{33D9A760-90C8-11D0-BD43-00A0C911CE86}"
                                                       : "{33D9A761-90C8-11D0-BD43-00A0C911CE86}";
  d.displayName = std::string("@device:cm:") + category + "\\" + displayTail;
  d.clsid = com::StringFromGUID(clsid);
  CompressorOffer offer;
  // The same class goes into the bag's text above and into the offer, so the listed CLSID and the
  // filter's own answer agree. The offer's state bytes keep their default.
  offer.filterClsid = clsid;
  offer.outputSubtype = output;
  offer.vfwDialogs = vfwDialogs;
  d.compressor = offer;
  return d;
}

}  // namespace

// Catalogue file entries start from this description, so a change to a built-in device also
// changes what such an entry inherits.
Device BuiltInDevice(Kind kind) {
  switch (kind) {
    case Kind::Webcam:
      return Webcam();
    case Kind::AnalogCard:
      return AnalogCard();
    case Kind::VfwCamera:
      return VfwCamera();
    case Kind::DvCamcorder:
      return DvCamcorder();
    case Kind::AudioCapture:
      return AudioCapture();
    case Kind::VideoCompressor:
      return Compressor(kind, "MJPEG Compressor", "mjpg", CLSID_AVICo, MEDIASUBTYPE_MJPG, true);
    case Kind::AudioCompressor:
      return Compressor(kind, "IMA ADPCM", "IMA ADPCM", CLSID_ACMWrapper, FourCCGuid(0x0011), false);
  }
  // Reached only by a value outside the enumeration.
  return Webcam();
}

CatalogueData BuiltInCatalogue() {
  CatalogueData c;
  c.In(Category::VideoInput) = {Webcam(), AnalogCard(), VfwCamera(), DvCamcorder()};
  c.In(Category::AudioInput) = {AudioCapture()};
  const Kind v = Kind::VideoCompressor;
  // Several entries share CLSID_AVICo, so the class alone does not identify a compressor; the tail
  // ("mjpg", "fmp4", "m263") keeps the display names apart. The first entry comes from
  // BuiltInDevice, so the list and the single look-up give the same description.
  c.In(Category::VideoCompressor) = {
      BuiltInDevice(v),
      Compressor(v, "MPEG-4 Video Encoder", "fmp4", CLSID_AVICo, FourCCGuid(MakeFourCC('F', 'M', 'P', '4')), false),
      Compressor(v, "Microsoft H.263 Video Codec", "m263", CLSID_AVICo, FourCCGuid(MakeFourCC('M', '2', '6', '3')),
                 true),
      Compressor(v, "DV Video Encoder", "dvsd", CLSID_DVVideoEnc, MEDIASUBTYPE_dvsd, false)};
  const Kind a = Kind::AudioCompressor;
  c.In(Category::AudioCompressor) = {
      BuiltInDevice(a),
      Compressor(a, "GSM 6.10", "GSM 6.10", CLSID_ACMWrapper, FourCCGuid(0x0031), false),
      Compressor(a, "CCITT A-Law", "CCITT A-Law", CLSID_ACMWrapper, FourCCGuid(0x0006), false),
      Compressor(a, "CCITT u-Law", "CCITT u-Law", CLSID_ACMWrapper, FourCCGuid(0x0007), false),
      Compressor(a, "IAC2", "IAC2", CLSID_ACMWrapper, FourCCGuid(0x0402), false),
      Compressor(a, "MPEG Layer-3", "MPEG Layer-3", CLSID_ACMWrapper, FourCCGuid(0x0055), false)};
  return c;
}

}  // namespace devices
