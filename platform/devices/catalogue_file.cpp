// Catalogue files: JSON text to CatalogueData, with a report line per mistake.
#include "platform/devices/catalogue_file.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "platform/com/guid.h"
#include "platform/dshow/device_enumerator.h"

namespace devices {
namespace {

using json = nlohmann::ordered_json;  // keeps the file's order, so reports follow it
using namespace dshow;

// A mistake inside one entry: the entry is left out.
struct Mistake {
  // Where the mistake is, as a slash path such as "/videoInput/0/formats/1/subtype".
  std::string path;
  std::string what;
};

// Ends the current entry at its first mistake; Reader catches it, reports it and goes on with the
// next entry. Being noreturn lets parsers end with a call to it instead of a return.
[[noreturn]] void Fail(const std::string& path, const std::string& what) { throw Mistake{path, what}; }

// A row of a name table. The same rows serve reading, through ByName, and writing names back,
// through functions such as ConnectorText.
struct Named {
  const char* name;
  LONG value;
};

constexpr Named kConnectors[] = {
    {"Tuner", 1},
    {"Composite", 2},
    {"SVideo", 3},
    {"RGB", 4},
    {"YRYBY", 5},
    {"Serial Digital", 6},
    {"Parallel Digital", 7},
    {"SCSI", 8},
    {"AUX", 9},
    {"1394", 10},
    {"USB", 11},
    {"Video Decoder", 12},
    {"Video Encoder", 13},
    {"SCART", 14},
    {"black", 15},
    {"Audio Tuner", 4096},
    {"Audio Line", 4097},
    {"Audio Mic", 4098},
    {"Audio AES Digital", 4099},
    {"Audio SPDIF Digital", 4100},
    {"Audio SCSI", 4101},
    {"Audio AUX", 4102},
    {"Audio 1394", 4103},
    {"Audio USB", 4104},
    {"Audio Decoder", 4105},
};

// Each value is a single bit, so StandardsMask can combine several.
constexpr Named kStandards[] = {
    {"NTSC M", 0x1},      {"NTSC M J", 0x2},     {"NTSC 433", 0x4},    {"PAL B", 0x10},       {"PAL D", 0x20},
    {"PAL G", 0x40},      {"PAL H", 0x80},       {"PAL I", 0x100},     {"PAL M", 0x200},      {"PAL N", 0x400},
    {"PAL 60", 0x800},    {"SECAM B", 0x1000},   {"SECAM D", 0x2000},  {"SECAM G", 0x4000},   {"SECAM H", 0x8000},
    {"SECAM K", 0x10000}, {"SECAM K1", 0x20000}, {"SECAM L", 0x40000}, {"SECAM L1", 0x80000}, {"PAL N COMBO", 0x100000},
};

constexpr Named kProcAmp[] = {
    {"Brightness", VideoProcAmp_Brightness},
    {"Contrast", VideoProcAmp_Contrast},
    {"Hue", VideoProcAmp_Hue},
    {"Saturation", VideoProcAmp_Saturation},
    {"Sharpness", VideoProcAmp_Sharpness},
    {"Gamma", VideoProcAmp_Gamma},
    {"ColorEnable", VideoProcAmp_ColorEnable},
    {"WhiteBalance", VideoProcAmp_WhiteBalance},
    {"BacklightCompensation", VideoProcAmp_BacklightCompensation},
    {"Gain", VideoProcAmp_Gain},
};

constexpr Named kTransportModes[] = {
    {"play", ED_MODE_PLAY},      {"stop", ED_MODE_STOP},  {"pause", ED_MODE_FREEZE},
    {"fastForward", ED_MODE_FF}, {"rewind", ED_MODE_REW}, {"record", ED_MODE_RECORD},
};

// Bits as well; TvAudioOf combines them into the hardware's set.
constexpr Named kTvAudioModes[] = {
    {"mono", AMTVAUDIO_MODE_MONO},    {"stereo", AMTVAUDIO_MODE_STEREO}, {"langA", AMTVAUDIO_MODE_LANG_A},
    {"langB", AMTVAUDIO_MODE_LANG_B}, {"langC", AMTVAUDIO_MODE_LANG_C},
};

struct NamedSubtype {
  const char* name;
  GUID guid;
};

// Wider than what a video pin can draw, because compressor outputs are named from this table too.
const NamedSubtype kSubtypes[] = {
    {"YUY2", MEDIASUBTYPE_YUY2},   {"UYVY", MEDIASUBTYPE_UYVY},     {"I420", MEDIASUBTYPE_I420},
    {"IYUV", MEDIASUBTYPE_IYUV},   {"YV12", MEDIASUBTYPE_YV12},     {"RGB24", MEDIASUBTYPE_RGB24},
    {"RGB32", MEDIASUBTYPE_RGB32}, {"RGB555", MEDIASUBTYPE_RGB555}, {"RGB565", MEDIASUBTYPE_RGB565},
    {"MJPG", MEDIASUBTYPE_MJPG},   {"dvsd", MEDIASUBTYPE_dvsd},     {"dvhd", MEDIASUBTYPE_dvhd},
    {"dvsl", MEDIASUBTYPE_dvsl},   {"PCM", MEDIASUBTYPE_PCM},
};

// Subtypes a simulated video pin can draw.
bool Drawable(const GUID& g) {
  // "MJPG" thus passes as a compressor's output but is refused as a webcam format.
  return g == MEDIASUBTYPE_YUY2 || g == MEDIASUBTYPE_RGB24 || g == MEDIASUBTYPE_RGB32 || g == MEDIASUBTYPE_I420;
}

// Joins a table's names with commas for the message about an unknown name.
template <size_t N>
std::string NameList(const Named (&table)[N]) {
  std::string out;
  for (const auto& n : table) out += std::string(out.empty() ? "" : ", ") + n.name;
  return out;
}

// Takes a name, matched with its exact case, or a number, which passes without a look at the
// table. For connectors, "Composite" and 2 both give 2.
template <size_t N>
LONG ByName(const Named (&table)[N], const json& v, const std::string& path, const char* what) {
  if (v.is_number_integer()) return v.get<LONG>();
  if (v.is_string()) {
    for (const auto& n : table)
      if (v.get<std::string>() == n.name) return n.value;
    Fail(path, std::string("unknown ") + what + " \"" + v.get<std::string>() + "\" (known: " + NameList(table) + ")");
  }
  Fail(path, std::string("expected the name of a ") + what + " or a number");
}

// Extends a report path by a key or by a list index: "/videoInput" and 0 give "/videoInput/0".
std::string Child(const std::string& path, const std::string& key) { return path + "/" + key; }
std::string Child(const std::string& path, size_t index) { return path + "/" + std::to_string(index); }

// The keys an object may have; any other is a mistake (a misspelt key would be ignored).
void OnlyKeys(const json& o, const std::string& path, std::initializer_list<const char*> allowed) {
  // Refusing non-objects here lets the callers look up keys straight afterwards.
  if (!o.is_object()) Fail(path, "expected an object");
  for (auto it = o.begin(); it != o.end(); ++it) {
    bool known = false;
    for (const char* k : allowed) known = known || it.key() == k;
    if (!known) Fail(Child(path, it.key()), "unknown key");
  }
}

// An explicit null counts as absent. Where null must mean "remove this", DeviceOf asks contains
// instead.
bool Has(const json& o, const char* key) { return o.contains(key) && !o.at(key).is_null(); }

// The key must exist, so callers test Has first; the same goes for Bool, Int and Number.
std::string String(const json& o, const char* key, const std::string& path) {
  const json& v = o.at(key);
  if (!v.is_string()) Fail(Child(path, key), "expected a text");
  return v.get<std::string>();
}

bool Bool(const json& o, const char* key, const std::string& path) {
  const json& v = o.at(key);
  if (!v.is_boolean()) Fail(Child(path, key), "expected true or false");
  return v.get<bool>();
}

LONG Int(const json& o, const char* key, const std::string& path, long long lo = INT32_MIN, long long hi = INT32_MAX) {
  const json& v = o.at(key);
  if (!v.is_number_integer()) Fail(Child(path, key), "expected a whole number");
  long long n = v.get<long long>();
  // Compared in 64 bits before narrowing, so 3000000000 is reported as out of range and does not
  // wrap to a negative LONG.
  if (n < lo || n > hi) Fail(Child(path, key), "out of range " + std::to_string(lo) + " to " + std::to_string(hi));
  return static_cast<LONG>(n);
}

double Number(const json& o, const char* key, const std::string& path, double lo, double hi) {
  const json& v = o.at(key);
  if (!v.is_number()) Fail(Child(path, key), "expected a number");
  double d = v.get<double>();
  // Written as a negated range so that NaN would fail too.
  if (!(d >= lo && d <= hi)) {
    std::ostringstream s;
    s << "out of range " << lo << " to " << hi;
    Fail(Child(path, key), s.str());
  }
  return d;
}

// A failure code, as "0x80004005" or a negative number.
HRESULT Failure(const json& v, const std::string& path) {
  long long n = 0;
  if (v.is_number_integer()) {
    n = v.get<long long>();
  } else if (v.is_string()) {
    const std::string t = v.get<std::string>();
    char* end = nullptr;
    // Base 0 accepts hexadecimal with 0x as well as decimal.
    n = std::strtoll(t.c_str(), &end, 0);
    if (t.empty() || *end != '\0') Fail(path, "expected a result code such as \"0x80004005\"");
    // "0x80004005" reads as 2147500037, above the signed range; the casts keep its 32 bits and
    // give -2147467259. A JSON number gets no such treatment, so it must be written as the
    // negative value.
    if (n > INT32_MAX) n = static_cast<int32_t>(static_cast<uint32_t>(n));
  } else {
    Fail(path, "expected a result code such as \"0x80004005\"");
  }
  // Success codes, 0 included, are refused.
  if (n >= 0 || n < INT32_MIN) Fail(path, "expected a failure code (its top bit set)");
  return static_cast<HRESULT>(n);
}

FrameSize Size(const json& v, const std::string& path) {
  if (!v.is_string()) Fail(path, "expected a size such as \"640x480\"");
  const std::string t = v.get<std::string>();
  long long w = 0, h = 0;
  char x = 0;
  char tail = 0;
  // The last %c catches trailing text: "640x480" fills three values, "640x480p" four and "640"
  // one, and only three is accepted. Negative numbers pass here; callers that need more check it
  // themselves.
  if (std::sscanf(t.c_str(), "%lld%c%lld%c", &w, &x, &h, &tail) != 3 || (x != 'x' && x != 'X') || w < INT32_MIN ||
      w > INT32_MAX || h < INT32_MIN || h > INT32_MAX)
    Fail(path, "expected a size such as \"640x480\", not \"" + t + "\"");
  return {static_cast<LONG>(w), static_cast<LONG>(h)};
}

// A size the pattern can be drawn at in that subtype.
void CheckDrawable(const FrameSize& s, const GUID& subtype, const std::string& path) {
  // YUY2 shares colour between two neighbouring pixels and I420 between blocks of 2x2, so odd
  // sizes do not fit. 641x480 is fine for RGB24 but not for YUY2.
  bool even = subtype == MEDIASUBTYPE_YUY2 || subtype == MEDIASUBTYPE_I420;
  if (s.width < 32 || s.height < 8 || s.width > 16384 || s.height > 16384)
    Fail(path, "a simulated device draws from 32x8 to 16384x16384");
  if (even && s.width % 2) Fail(path, "the width must be even for this subtype");
  if (subtype == MEDIASUBTYPE_I420 && s.height % 2) Fail(path, "the height must be even for I420");
}

// Accepts a format tag number, a name from kSubtypes or a GUID in braces. The number 17 gives the
// same subtype as the built-in IMA ADPCM entry, FourCCGuid(0x0011).
GUID SubtypeOf(const json& v, const std::string& path) {
  GUID g;
  if (v.is_number_integer()) {
    long long tag = v.get<long long>();
    if (tag <= 0 || tag > 0xFFFF) Fail(path, "a format tag is from 1 to 65535");
    return FourCCGuid(static_cast<uint32_t>(tag));
  }
  if (!v.is_string() || !SubtypeFromText(v.get<std::string>(), &g))
    Fail(path, "expected a subtype name (YUY2, RGB24, I420, ...) or a GUID in braces");
  return g;
}

Timecode TimecodeOf(const json& v, const std::string& path) {
  int h = 0, m = 0, s = 0, f = 0;
  char tail = 0;
  // The fifth conversion catches trailing text, so exactly four must succeed. Leading zeros are
  // not needed: "0:10:0:0" is accepted.
  if (!v.is_string() || std::sscanf(v.get<std::string>().c_str(), "%d:%d:%d:%d%c", &h, &m, &s, &f, &tail) != 4 ||
      h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59 || f < 0 || f > 29)
    Fail(path, "expected a time code \"hh:mm:ss:ff\"");
  return {h, m, s, f};
}

// Calls f with each element and that element's own path, so a mistake is reported at its index.
// The key must exist.
template <class F>
void EachOf(const json& o, const char* key, const std::string& path, F f) {
  const json& a = o.at(key);
  if (!a.is_array()) Fail(Child(path, key), "expected a list");
  for (size_t i = 0; i < a.size(); ++i) f(a[i], Child(Child(path, key), i));
}

// A number is taken as the finished mask; a list is combined, so "PAL B" and "PAL I" give 0x10 |
// 0x100 = 0x110.
LONG StandardsMask(const json& v, const std::string& path) {
  if (v.is_number_integer()) return v.get<LONG>();
  if (!v.is_array()) Fail(path, "expected a list of analog standards or a bit mask");
  LONG mask = 0;
  for (size_t i = 0; i < v.size(); ++i) mask |= ByName(kStandards, v[i], Child(path, i), "analog standard");
  return mask;
}

VideoCapability Capability(const json& o, const std::string& path) {
  OnlyKeys(o, path, {"subtype", "formatType", "sizes", "ownSize", "minSize", "maxSize", "step", "frameRates"});
  VideoCapability c;
  if (!Has(o, "subtype")) Fail(path, "a format needs a subtype");
  // Read first, because the size checks below depend on the subtype.
  c.subtype = SubtypeOf(o.at("subtype"), Child(path, "subtype"));
  if (!Drawable(c.subtype)) Fail(Child(path, "subtype"), "a simulated device makes YUY2, RGB24, RGB32 or I420");
  if (Has(o, "formatType")) {
    std::string t = String(o, "formatType", path);
    if (t == "VideoInfo")
      c.formatType = FORMAT_VideoInfo;
    else if (t == "VideoInfo2")
      c.formatType = FORMAT_VideoInfo2;
    else
      Fail(Child(path, "formatType"), "expected \"VideoInfo\" or \"VideoInfo2\"");
  }
  if (Has(o, "sizes"))
    EachOf(o, "sizes", path, [&](const json& v, const std::string& p) {
      FrameSize s = Size(v, p);
      // Listed sizes will be drawn, so each must suit the subtype. minSize and maxSize below skip
      // this check, as they are reported bounds and may be odd on purpose.
      CheckDrawable(s, c.subtype, p);
      c.sizes.push_back(s);
    });
  if (Has(o, "minSize")) c.minSize = Size(o.at("minSize"), Child(path, "minSize"));
  if (Has(o, "maxSize")) c.maxSize = Size(o.at("maxSize"), Child(path, "maxSize"));
  if (Has(o, "step")) {
    // Steps borrow the size notation: "2x4" means 2 across and 4 down. Size lets negatives
    // through, hence the test that follows.
    FrameSize step = Size(o.at("step"), Child(path, "step"));
    if (step.width < 0 || step.height < 0) Fail(Child(path, "step"), "steps are 0 or more");
    c.stepX = step.width;
    c.stepY = step.height;
  }
  if (Has(o, "ownSize")) {
    c.ownSize = Size(o.at("ownSize"), Child(path, "ownSize"));
    CheckDrawable(c.ownSize, c.subtype, Child(path, "ownSize"));
  }
  // A width of 0 means no ownSize was given, since CheckDrawable refuses anything below 32.
  if (c.sizes.empty() && c.ownSize.width == 0) Fail(path, "a format needs \"sizes\" or an \"ownSize\" with a range");
  if (c.sizes.empty() && (c.maxSize.width == 0 || c.maxSize.height == 0))
    Fail(path, "a size range needs \"minSize\" and \"maxSize\"");
  if (Has(o, "frameRates"))
    EachOf(o, "frameRates", path, [&](const json& v, const std::string& p) {
      // The type is tested first because get<double> throws on a text.
      if (!v.is_number() || !(v.get<double>() > 0 && v.get<double>() <= 1000))
        Fail(p, "a frame rate is above 0 and at most 1000");
      c.frameRates.push_back(v.get<double>());
    });
  return c;
}

// Starts from the struct's defaults, not from the built-in device's control of that name.
ProcAmpSetting ProcAmp(const json& o, const std::string& path) {
  OnlyKeys(o, path, {"min", "max", "step", "default", "value", "auto", "manual", "control"});
  ProcAmpSetting p;
  if (Has(o, "min")) p.min = Int(o, "min", path);
  if (Has(o, "max")) p.max = Int(o, "max", path);
  // Tested after both are known, even if only one was given: a min of 300 alone fails against the
  // default max of 255.
  if (p.max < p.min) Fail(Child(path, "max"), "below min");
  if (Has(o, "step")) p.step = Int(o, "step", path, 1);
  // Falls back to min and not to the struct's 128, which may lie outside the range, as with 2800
  // to 6500.
  p.defaultValue = Has(o, "default") ? Int(o, "default", path, p.min, p.max) : p.min;
  p.value = Has(o, "value") ? Int(o, "value", path, p.min, p.max) : p.defaultValue;
  // Automatic must be asked for, while manual is on unless switched off.
  bool canAuto = Has(o, "auto") && Bool(o, "auto", path);
  bool canManual = !Has(o, "manual") || Bool(o, "manual", path);
  if (!canAuto && !canManual) Fail(path, "a control is automatic, manual or both");
  p.capsFlags = (canAuto ? VideoProcAmp_Flags_Auto : 0) | (canManual ? VideoProcAmp_Flags_Manual : 0);
  // With both supported, the control starts manual unless "control" says otherwise.
  p.flags = canManual ? VideoProcAmp_Flags_Manual : VideoProcAmp_Flags_Auto;
  if (Has(o, "control")) {
    std::string c = String(o, "control", path);
    if (c == "auto" && canAuto)
      p.flags = VideoProcAmp_Flags_Auto;
    else if (c == "manual" && canManual)
      p.flags = VideoProcAmp_Flags_Manual;
    else
      Fail(Child(path, "control"), "expected \"auto\" or \"manual\", as the control allows");
  }
  return p;
}

// The flag output decides the allowed keys, so an input with "routedTo" is reported as a mistake.
CrossbarPin CrossbarPinOf(const json& o, const std::string& path, bool output) {
  if (output)
    OnlyKeys(o, path, {"type", "related", "routedTo", "canRoute"});
  else
    OnlyKeys(o, path, {"type", "related"});
  CrossbarPin p;
  if (!Has(o, "type")) Fail(path, "a crossbar pin needs a type");
  p.type = ByName(kConnectors, o.at("type"), Child(path, "type"), "connector type");
  // -1 means no related pin. The limit of 1000 is only a first bound; CrossbarOf compares with the
  // real pin counts.
  if (Has(o, "related")) p.related = Int(o, "related", path, -1, 1000);
  if (output && Has(o, "routedTo")) p.routedTo = Int(o, "routedTo", path, -1, 1000);
  if (output && Has(o, "canRoute"))
    EachOf(o, "canRoute", path, [&](const json& v, const std::string& pp) {
      if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > 1000)
        Fail(pp, "expected an input index");
      p.canRoute.push_back(v.get<LONG>());
    });
  return p;
}

Crossbar CrossbarOf(const json& o, const std::string& path) {
  OnlyKeys(o, path, {"inputs", "outputs"});
  Crossbar x;
  if (!Has(o, "inputs") || !Has(o, "outputs")) Fail(path, "a crossbar needs \"inputs\" and \"outputs\"");
  EachOf(o, "inputs", path,
         [&](const json& v, const std::string& p) { x.inputs.push_back(CrossbarPinOf(v, p, false)); });
  EachOf(o, "outputs", path,
         [&](const json& v, const std::string& p) { x.outputs.push_back(CrossbarPinOf(v, p, true)); });
  // Indexes are checked only once both lists are read, because a pin may refer to one that comes
  // later.
  const LONG ins = static_cast<LONG>(x.inputs.size());
  const LONG outs = static_cast<LONG>(x.outputs.size());
  // Related pins lie in the same direction, so inputs are held against the input count. -1 passes.
  for (size_t i = 0; i < x.inputs.size(); ++i)
    if (x.inputs[i].related >= ins) Fail(Child(Child(Child(path, "inputs"), i), "related"), "no such input");
  for (size_t i = 0; i < x.outputs.size(); ++i) {
    std::string p = Child(Child(path, "outputs"), i);
    if (x.outputs[i].related >= outs) Fail(Child(p, "related"), "no such output");
    // Routes point at inputs: with three inputs, 2 is accepted and 3 is not.
    if (x.outputs[i].routedTo >= ins) Fail(Child(p, "routedTo"), "no such input");
    for (LONG in : x.outputs[i].canRoute)
      if (in >= ins) Fail(Child(p, "canRoute"), "no such input " + std::to_string(in));
  }
  return x;
}

// Starts from a plain Tuner, so an analog card entry that gives its own tuner without "formats"
// gets NTSC M only, not the built-in card's standards.
Tuner TunerOf(const json& o, const std::string& path) {
  OnlyKeys(o, path, {"inputs", "connectedInput", "channel", "minChannel", "maxChannel", "countryCode", "formats"});
  Tuner t;
  if (Has(o, "inputs")) {
    // Drops the default cable and antenna, so the file's list stands alone and its order sets the
    // input indexes.
    t.inputs.clear();
    EachOf(o, "inputs", path, [&](const json& v, const std::string& p) {
      if (v == "cable")
        t.inputs.push_back(TunerInputCable);
      else if (v == "antenna")
        t.inputs.push_back(TunerInputAntenna);
      else
        Fail(p, "expected \"cable\" or \"antenna\"");
    });
    if (t.inputs.empty()) Fail(Child(path, "inputs"), "a tuner has at least one input");
  }
  // Must follow the inputs, whose count sets the upper limit: the default two allow 0 and 1.
  if (Has(o, "connectedInput"))
    t.connectedInput = Int(o, "connectedInput", path, 0, static_cast<long long>(t.inputs.size()) - 1);
  // The order matters: minChannel bounds maxChannel, and both bound channel.
  if (Has(o, "minChannel")) t.minChannel = Int(o, "minChannel", path, 0);
  if (Has(o, "maxChannel")) t.maxChannel = Int(o, "maxChannel", path, t.minChannel);
  if (Has(o, "channel")) t.channel = Int(o, "channel", path, t.minChannel, t.maxChannel);
  if (Has(o, "countryCode")) t.countryCode = Int(o, "countryCode", path, 0);
  if (Has(o, "formats")) t.tvFormats = StandardsMask(o.at("formats"), Child(path, "formats"));
  return t;
}

TvAudio TvAudioOf(const json& o, const std::string& path) {
  OnlyKeys(o, path, {"modes", "mode"});
  TvAudio a;
  if (Has(o, "modes")) {
    // Starts from no modes, so the default mono and stereo do not slip into the given list.
    a.hardwareModes = 0;
    EachOf(o, "modes", path, [&](const json& v, const std::string& p) {
      a.hardwareModes |= ByName(kTvAudioModes, v, p, "TV audio mode");
    });
  }
  if (Has(o, "mode")) a.mode = ByName(kTvAudioModes, o.at("mode"), Child(path, "mode"), "TV audio mode");
  // Also applies to the default mode: "modes" with only "mono" fails unless "mode" is given too,
  // since the default is stereo.
  if (!(a.mode & a.hardwareModes)) Fail(Child(path, "mode"), "not one of the modes");
  return a;
}

AnalogDecoder DecoderOf(const json& o, const std::string& path) {
  OnlyKeys(o, path, {"formats", "format", "vcrLocking", "outputEnable", "horizontalLocked"});
  AnalogDecoder d;
  if (Has(o, "formats")) d.availableFormats = StandardsMask(o.at("formats"), Child(path, "formats"));
  // "format" is the one standard in use, while "formats" is the set on offer.
  if (Has(o, "format")) d.tvFormat = ByName(kStandards, o.at("format"), Child(path, "format"), "analog standard");
  // true and false are stored as 1 and 0 in the LONG fields.
  if (Has(o, "vcrLocking")) d.vcrLocking = Bool(o, "vcrLocking", path);
  if (Has(o, "outputEnable")) d.outputEnable = Bool(o, "outputEnable", path);
  if (Has(o, "horizontalLocked")) d.horizontalLocked = Bool(o, "horizontalLocked", path);
  return d;
}

DvTransport DvOf(const json& o, const std::string& path) {
  OnlyKeys(o, path, {"system", "timecode", "mode"});
  DvTransport dv;
  if (Has(o, "system")) {
    std::string s = String(o, "system", path);
    if (s != "PAL" && s != "NTSC") Fail(Child(path, "system"), "expected \"PAL\" or \"NTSC\"");
    dv.pal = s == "PAL";
  }
  // Without a timecode the tape starts at 00:00:00:00, not at the built-in camcorder's ten
  // minutes.
  if (Has(o, "timecode")) dv.start = TimecodeOf(o.at("timecode"), Child(path, "timecode"));
  if (Has(o, "mode")) dv.mode = ByName(kTransportModes, o.at("mode"), Child(path, "mode"), "transport mode");
  return dv;
}

AudioInputLine InputOf(const json& o, const std::string& path) {
  OnlyKeys(o, path, {"name", "mixer", "toneHz", "enabled", "mixLevel"});
  AudioInputLine line;
  // The name is the one value without a usable default; the others keep those of AudioInputLine.
  if (!Has(o, "name")) Fail(path, "an input needs a name");
  line.name = String(o, "name", path);
  if (Has(o, "mixer")) line.mixer = Bool(o, "mixer", path);
  if (Has(o, "toneHz")) line.toneHz = Number(o, "toneHz", path, 20, 20000);
  if (Has(o, "enabled")) line.enabled = Bool(o, "enabled", path);
  if (Has(o, "mixLevel")) line.mixLevel = Number(o, "mixLevel", path, 0, 1);
  return line;
}

PcmFormat PcmOf(const json& o, const std::string& path) {
  OnlyKeys(o, path, {"samplesPerSec", "bitsPerSample", "channels"});
  PcmFormat f;
  if (Has(o, "samplesPerSec")) f.samplesPerSec = static_cast<dshow::DWORD>(Int(o, "samplesPerSec", path, 1, 1000000));
  if (Has(o, "bitsPerSample")) f.bitsPerSample = static_cast<dshow::WORD>(Int(o, "bitsPerSample", path, 8, 16));
  if (Has(o, "channels")) f.channels = static_cast<dshow::WORD>(Int(o, "channels", path, 1, 2));
  // The range for bits above still lets 12 through; this narrows rate and bits to the listed
  // values. It runs on defaults and given values together.
  bool known =
      (f.samplesPerSec == 8000 || f.samplesPerSec == 11025 || f.samplesPerSec == 22050 || f.samplesPerSec == 44100) &&
      (f.bitsPerSample == 8 || f.bitsPerSample == 16);
  if (!known) Fail(path, "the device makes 8000, 11025, 22050 or 44100 Hz at 8 or 16 bits");
  return f;
}

std::vector<BYTE> HexBytes(const json& v, const std::string& path) {
  if (!v.is_string()) Fail(path, "expected hexadecimal bytes such as \"01004b00\"");
  const std::string t = v.get<std::string>();
  if (t.size() % 2) Fail(path, "an even number of hexadecimal digits");
  std::vector<BYTE> out;
  for (size_t i = 0; i < t.size(); i += 2) {
    unsigned int b = 0;
    // The digit tests are needed because %2x alone would skip a leading space or take a sign, as
    // in "+1". The cast keeps isxdigit away from negative values.
    if (!std::isxdigit(static_cast<unsigned char>(t[i])) || !std::isxdigit(static_cast<unsigned char>(t[i + 1])) ||
        std::sscanf(t.substr(i, 2).c_str(), "%2x", &b) != 1)
      Fail(path, "expected hexadecimal bytes such as \"01004b00\"");
    // "01004b00" becomes the bytes 1, 0, 75, 0; an empty text gives no bytes.
    out.push_back(static_cast<BYTE>(b));
  }
  return out;
}

// Takes the built-in offer by value and changes only what is given, unlike TunerOf and its like,
// which start from plain defaults.
CompressorOffer CompressorOf(const json& o, const std::string& path, CompressorOffer c) {
  OnlyKeys(o, path, {"clsid", "output", "state", "vfwDialogs"});
  if (Has(o, "clsid") && FAILED(com::GUIDFromString(String(o, "clsid", path), &c.filterClsid)))
    Fail(Child(path, "clsid"), "expected a GUID in braces");
  if (Has(o, "output")) c.outputSubtype = SubtypeOf(o.at("output"), Child(path, "output"));
  if (Has(o, "state")) c.state = HexBytes(o.at("state"), Child(path, "state"));
  if (Has(o, "vfwDialogs")) c.vfwDialogs = Bool(o, "vfwDialogs", path);
  return c;
}

// Used for the capability indexes that are to fail. They are not compared with the number of
// formats.
std::vector<int> Indexes(const json& o, const char* key, const std::string& path) {
  std::vector<int> out;
  EachOf(o, key, path, [&](const json& v, const std::string& p) {
    if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > 100000) Fail(p, "expected an index");
    out.push_back(v.get<int>());
  });
  return out;
}

Faults FaultsOf(const json& o, const std::string& path) {
  OnlyKeys(o, path,
           {"unreadableBag", "noFriendlyName", "bindFailure", "noCapturePin", "capsFailIndexes", "capsNullIndexes",
            "capsCountFailure", "refuseQueryAccept", "setFormatFailure", "getFormatFailure", "shortFormatBlock",
            "dropEvery", "stallAfterFrames", "timecodeFails", "timecodeInvalid"});
  Faults f;
  // Both helpers leave the fault switched off when its key is missing or null.
  auto flag = [&](const char* key, bool& out) {
    if (Has(o, key)) out = Bool(o, key, path);
  };
  auto code = [&](const char* key, HRESULT& out) {
    if (Has(o, key)) out = Failure(o.at(key), Child(path, key));
  };
  flag("unreadableBag", f.unreadableBag);
  flag("noFriendlyName", f.noFriendlyName);
  code("bindFailure", f.bindFailure);
  flag("noCapturePin", f.noCapturePin);
  if (Has(o, "capsFailIndexes")) f.capsFailIndexes = Indexes(o, "capsFailIndexes", path);
  if (Has(o, "capsNullIndexes")) f.capsNullIndexes = Indexes(o, "capsNullIndexes", path);
  code("capsCountFailure", f.capsCountFailure);
  flag("refuseQueryAccept", f.refuseQueryAccept);
  code("setFormatFailure", f.setFormatFailure);
  code("getFormatFailure", f.getFormatFailure);
  flag("shortFormatBlock", f.shortFormatBlock);
  // 0 leaves frame dropping off.
  if (Has(o, "dropEvery")) f.dropEvery = Int(o, "dropEvery", path, 0, 1000000);
  if (Has(o, "stallAfterFrames")) f.stallAfterFrames = Int(o, "stallAfterFrames", path, 0, INT32_MAX);
  flag("timecodeFails", f.timecodeFails);
  flag("timecodeInvalid", f.timecodeInvalid);
  return f;
}

// Ties each kind to the one category it may appear in.
struct KindName {
  const char* name;
  Kind kind;
  Category category;
};

constexpr KindName kKinds[] = {
    {"webcam", Kind::Webcam, Category::VideoInput},
    {"analogCard", Kind::AnalogCard, Category::VideoInput},
    {"vfwCamera", Kind::VfwCamera, Category::VideoInput},
    {"dvCamcorder", Kind::DvCamcorder, Category::VideoInput},
    {"audioCapture", Kind::AudioCapture, Category::AudioInput},
    {"videoCompressor", Kind::VideoCompressor, Category::VideoCompressor},
    {"audioCompressor", Kind::AudioCompressor, Category::AudioCompressor},
};

Kind KindOf(const json& o, const std::string& path, Category category) {
  if (!Has(o, "kind")) Fail(path, "an entry needs a \"kind\"");
  std::string k = String(o, "kind", path);
  std::string allowed;
  for (const auto& n : kKinds) {
    // Collects the names allowed in this category on the way, for the message: "audioCapture"
    // under videoInput is refused with the four video kinds listed.
    if (n.category != category) continue;
    if (k == n.name) return n.kind;
    allowed += std::string(allowed.empty() ? "" : ", ") + n.name;
  }
  Fail(Child(path, "kind"), "\"" + k + "\" is no kind of this category (expected " + allowed + ")");
}

// An entry of a category: its kind's built-in description with the values given.
Device DeviceOf(const json& o, const std::string& path, Category category) {
  OnlyKeys(o, path,
           {"kind", "friendlyName", "displayName", "clsid", "formats", "reportedCaps", "previewPin", "videoPortPin",
            "procAmp", "crossbars", "tuner", "tvAudio", "decoder", "vfwDialogs", "dv", "inputs", "audioFormat",
            "compressor", "faults"});
  // Everything not mentioned in the entry keeps the value of its kind's built-in device.
  Device d = BuiltInDevice(KindOf(o, path, category));
  // Both names are required although the built-in device has them, so entries do not silently
  // share the built-in identity.
  if (!Has(o, "friendlyName")) Fail(path, "an entry needs a \"friendlyName\"");
  if (!Has(o, "displayName")) Fail(path, "an entry needs a \"displayName\"");
  d.friendlyName = String(o, "friendlyName", path);
  d.displayName = String(o, "displayName", path);
  if (d.displayName.empty()) Fail(Child(path, "displayName"), "must not be empty");
  // Three cases: absent keeps the built-in text, null leaves the bag without a value, and a text
  // is taken as it is.
  if (o.contains("clsid"))
    d.clsid = o.at("clsid").is_null() ? std::nullopt : std::optional<std::string>(String(o, "clsid", path));
  if (Has(o, "formats")) {
    // A given list replaces the built-in formats and is not added to them; null keeps them.
    d.formats.clear();
    EachOf(o, "formats", path, [&](const json& v, const std::string& p) { d.formats.push_back(Capability(v, p)); });
  }
  if (Has(o, "reportedCaps")) d.reportedCaps = Int(o, "reportedCaps", path, -1, 100000);
  if (Has(o, "previewPin")) d.previewPin = Bool(o, "previewPin", path);
  if (Has(o, "videoPortPin")) d.videoPortPin = Bool(o, "videoPortPin", path);
  // Null or an empty object removes all picture controls, and any other object replaces the whole
  // set.
  if (o.contains("procAmp")) {
    d.procAmp.clear();
    if (!o.at("procAmp").is_null()) {
      const std::string p = Child(path, "procAmp");
      if (!o.at("procAmp").is_object()) Fail(p, "expected an object of picture controls");
      // The key is wrapped as a JSON text so that ByName can look it up; a key such as "3" is
      // therefore an unknown name, not a number.
      for (auto it = o.at("procAmp").begin(); it != o.at("procAmp").end(); ++it)
        d.procAmp[ByName(kProcAmp, json(it.key()), Child(p, it.key()), "picture control")] =
            ProcAmp(it.value(), Child(p, it.key()));
    }
  }
  // Null removes the crossbars; absent keeps the built-in ones.
  if (o.contains("crossbars")) {
    d.crossbars.clear();
    if (Has(o, "crossbars"))
      EachOf(o, "crossbars", path,
             [&](const json& v, const std::string& p) { d.crossbars.push_back(CrossbarOf(v, p)); });
  }
  // Same three cases for the optional parts: absent keeps the built-in part, null removes it, and
  // an object replaces it with what parse returns.
  auto optional = [&](const char* key, auto& slot, auto parse) {
    if (!o.contains(key)) return;
    if (o.at(key).is_null())
      slot.reset();
    else
      slot = parse(o.at(key), Child(path, key));
  };
  optional("tuner", d.tuner, TunerOf);
  optional("tvAudio", d.tvAudio, TvAudioOf);
  optional("decoder", d.decoder, DecoderOf);
  optional("dv", d.dv, DvOf);
  if (Has(o, "vfwDialogs")) {
    const json& v = o.at("vfwDialogs");
    const std::string p = Child(path, "vfwDialogs");
    OnlyKeys(v, p, {"format", "source", "display"});
    // Once the object is given, a missing member means false, not the struct's default: with only
    // "source" set to true, the format dialog is off.
    d.vfwDialogs = {Has(v, "format") && Bool(v, "format", p), Has(v, "source") && Bool(v, "source", p),
                    Has(v, "display") && Bool(v, "display", p)};
  }
  if (o.contains("inputs")) {
    d.audioInputs.clear();
    if (Has(o, "inputs"))
      EachOf(o, "inputs", path, [&](const json& v, const std::string& p) { d.audioInputs.push_back(InputOf(v, p)); });
  }
  if (Has(o, "audioFormat")) d.audioFormat = PcmOf(o.at("audioFormat"), Child(path, "audioFormat"));
  if (Has(o, "compressor")) {
    // Only the compressor kinds have a built-in offer to start from.
    if (!d.compressor) Fail(Child(path, "compressor"), "only compressors have one");
    d.compressor = CompressorOf(o.at("compressor"), Child(path, "compressor"), *d.compressor);
    // Keeps the listed CLSID in step with the filter's class, unless the entry states its own,
    // null included.
    if (!o.contains("clsid")) d.clsid = com::StringFromGUID(d.compressor->filterClsid);
  }
  if (Has(o, "faults")) d.faults = FaultsOf(o.at("faults"), Child(path, "faults"));
  // These checks come last because they concern the mix of built-in and given values. A DV
  // camcorder is not in this group: it needs its transport, not a list of formats.
  bool video = d.kind == Kind::Webcam || d.kind == Kind::AnalogCard || d.kind == Kind::VfwCamera;
  if (video && d.formats.empty()) Fail(Child(path, "formats"), "a video device needs at least one format");
  // An analog card entry with "tuner" null must therefore also set "tvAudio" to null, or the
  // built-in audio part is left without a tuner.
  if (d.tvAudio && !d.tuner) Fail(Child(path, "tvAudio"), "TV audio comes with a tuner");
  if (d.kind == Kind::DvCamcorder && !d.dv) Fail(Child(path, "dv"), "a DV camcorder needs its \"dv\" transport");
  return d;
}

// Must stay in the order of Category, because ReadTopLevel turns the index into the enumerator.
const char* const kCategoryKeys[kCategoryCount] = {"videoInput", "audioInput", "videoCompressor", "audioCompressor"};

// Reads one text: the walk fills out_ with devices and problems, and Read moves it out at the end,
// so a Reader is used once.
class Reader {
 public:
  explicit Reader(std::string source) : source_(std::move(source)) {}

  CatalogueReading Read(const std::string& text) {
    json root;
    try {
      root = json::parse(text);
    } catch (const json::parse_error& e) {
      // Broken syntax leaves nothing to walk, so the result has this one problem and no devices.
      Problem(Position(text, e.byte), SyntaxText(e.what()));
      return std::move(out_);
    }
    if (!root.is_object()) {
      Problem("/", "expected an object with the categories (videoInput, audioInput, videoCompressor, audioCompressor)");
      return std::move(out_);
    }
    for (auto it = root.begin(); it != root.end(); ++it) ReadTopLevel(it.key(), it.value());
    return std::move(out_);
  }

 private:
  void ReadTopLevel(const std::string& key, const json& value) {
    const std::string path = "/" + key;
    if (key == "enumerator") {
      try {
        // Inside the try, so a bad switch is reported here and the categories are still read.
        OnlyKeys(value, path, {"creationFailure", "classEnumeratorFailure"});
        if (Has(value, "creationFailure"))
          out_.data.enumeratorCreationFailure = Failure(value.at("creationFailure"), Child(path, "creationFailure"));
        if (Has(value, "classEnumeratorFailure"))
          out_.data.classEnumeratorFailure =
              Failure(value.at("classEnumeratorFailure"), Child(path, "classEnumeratorFailure"));
      } catch (const Mistake& m) {
        Problem(m.path, m.what + "; the enumerator switches are left out");
      }
      return;
    }
    for (int c = 0; c < kCategoryCount; ++c)
      if (key == kCategoryKeys[c]) return ReadCategory(static_cast<Category>(c), value, path);
    // Only this key is skipped; the reading goes on with the next one.
    Problem(path, "unknown key (expected videoInput, audioInput, videoCompressor, audioCompressor or enumerator)");
  }

  void ReadCategory(Category category, const json& list, const std::string& path) {
    if (!list.is_array()) {
      Problem(path, "expected a list of devices; the category is left empty");
      return;
    }
    // Local to one category, so the same display name may appear in two categories.
    std::set<std::string> names;
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string p = Child(path, i);
      try {
        Device d = DeviceOf(list[i], p, category);
        // Reached only after the entry was read without a mistake, so a refused entry does not
        // block its name for a later one. Of two good entries, the first stays.
        if (!names.insert(d.displayName).second) Fail(Child(p, "displayName"), "listed twice in this category");
        out_.data.In(category).push_back(std::move(d));
      } catch (const Mistake& m) {
        Problem(m.path, m.what + "; the entry is left out");
      } catch (const json::exception& e) {
        // For the library's own exceptions, which carry no path of ours, so the report points at
        // the whole entry.
        Problem(p, std::string("unreadable value (") + e.what() + "); the entry is left out");
      }
    }
  }

  // Gives lines of the form "source: place: what", where place is a path or a line and column.
  void Problem(const std::string& place, const std::string& what) {
    out_.problems.push_back(source_ + ": " + place + ": " + what);
  }

  static std::string Position(const std::string& text, size_t byte) {
    size_t line = 1, column = 1;
    for (size_t i = 0; i + 1 < byte && i < text.size(); ++i) {
      if (text[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
  }

  // The library's message without its own prefix and position.
  static std::string SyntaxText(const std::string& what) {
    size_t at = what.find("syntax error");
    // A message without the marker is kept whole.
    return at == std::string::npos ? what : what.substr(at);
  }

  std::string source_;
  CatalogueReading out_;
};

}  // namespace

// The source is only a label for the reports; nothing is opened here.
CatalogueReading ReadCatalogueText(const std::string& text, const std::string& source) {
  return Reader(source).Read(text);
}

CatalogueReading ReadCatalogueFile(const std::string& path) {
  // Binary mode keeps the bytes as they are in the file.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    CatalogueReading r;
    // The caller gets an empty catalogue and one problem, not an exception.
    r.problems.push_back(path + ": cannot be opened; no devices are listed");
    return r;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return ReadCatalogueText(text.str(), path);
}

// The reverse of SubtypeFromText: a subtype without a table name becomes its GUID text, which that
// function reads back.
std::string SubtypeText(const GUID& subtype) {
  for (const auto& s : kSubtypes)
    if (s.guid == subtype) return s.name;
  return com::StringFromGUID(subtype);
}

// Names match with exact case, so "yuy2" is tried as a GUID and fails.
bool SubtypeFromText(const std::string& text, GUID* subtype) {
  for (const auto& s : kSubtypes)
    if (text == s.name) {
      *subtype = s.guid;
      return true;
    }
  return SUCCEEDED(com::GUIDFromString(text, subtype));
}

// An empty text means the type is not in the table.
const char* ConnectorText(LONG type) {
  for (const auto& c : kConnectors)
    if (c.value == type) return c.name;
  return "";
}

// Matches one standard exactly; a mask of several, such as 0x110, gives an empty text.
const char* StandardText(LONG standard) {
  for (const auto& s : kStandards)
    if (s.value == standard) return s.name;
  return "";
}

const char* ProcAmpPropertyText(LONG property) {
  for (const auto& p : kProcAmp)
    if (p.value == property) return p.name;
  return "";
}

}  // namespace devices
