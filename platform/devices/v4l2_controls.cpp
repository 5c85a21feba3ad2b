// Picture controls of V4L2 cameras through QUERYCTRL, G_CTRL and S_CTRL.
#include "platform/devices/v4l2_controls.h"

#include <fcntl.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <utility>

namespace devices {
namespace {

using namespace dshow;

// Serves picture property calls by translating a property through a fixed table into a V4L2
// control and asking the driver. The public methods open a Node of their own for the call and
// query the control before reading or writing it, so a property that is not in the table, or that
// the camera lacks, comes back as unsupported. No control value is kept between calls; the driver
// holds the only state.
struct Mapping {
  LONG property;
  uint32_t cid;
  uint32_t autoCid;  // 0: no automatic mode
};

constexpr Mapping kControls[] = {
    {VideoProcAmp_Brightness, V4L2_CID_BRIGHTNESS, 0},
    {VideoProcAmp_Contrast, V4L2_CID_CONTRAST, 0},
    {VideoProcAmp_Hue, V4L2_CID_HUE, V4L2_CID_HUE_AUTO},
    {VideoProcAmp_Saturation, V4L2_CID_SATURATION, 0},
    {VideoProcAmp_Sharpness, V4L2_CID_SHARPNESS, 0},
    {VideoProcAmp_Gamma, V4L2_CID_GAMMA, 0},
    {VideoProcAmp_WhiteBalance, V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_AUTO_WHITE_BALANCE},
    {VideoProcAmp_BacklightCompensation, V4L2_CID_BACKLIGHT_COMPENSATION, 0},
    {VideoProcAmp_Gain, V4L2_CID_GAIN, V4L2_CID_AUTOGAIN},
};

// The result points into the constant table, so it stays valid; a property without an entry gives
// null, which callers report as E_PROP_ID_UNSUPPORTED.
const Mapping* MappingOf(LONG property) {
  for (const auto& m : kControls)
    if (m.property == property) return &m;
  return nullptr;
}

class Node : public V4l2OpenNode {
 public:
  using V4l2OpenNode::V4l2OpenNode;
  // Clears the whole structure before the call, so nothing stale reaches the driver. A control the
  // driver knows but flags as disabled counts as absent.
  bool Query(uint32_t cid, v4l2_queryctrl* q) {
    *q = {};
    q->id = cid;
    return Call(VIDIOC_QUERYCTRL, q) == 0 && !(q->flags & V4L2_CTRL_FLAG_DISABLED);
  }
  bool Get(uint32_t cid, int32_t* value) {
    v4l2_control c{cid, 0};
    if (Call(VIDIOC_G_CTRL, &c) != 0) return false;
    *value = c.value;
    return true;
  }
  bool Set(uint32_t cid, int32_t value) {
    v4l2_control c{cid, value};
    return Call(VIDIOC_S_CTRL, &c) == 0;
  }
};

// Why a control call failed, as the caller sees it.
HRESULT Failure() { return errno == ENODEV || errno == ENOENT ? E_FAIL : E_INVALIDARG; }

}  // namespace

bool V4l2ProcAmp::Any() {
  Node node(*io_, path_);
  v4l2_queryctrl q;
  if (!node.Open()) return false;
  for (const auto& m : kControls)
    if (node.Query(m.cid, &q)) return true;
  return false;
}

HRESULT V4l2ProcAmp::GetRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* defaultValue, LONG* capsFlags) {
  if (!min || !max || !step || !defaultValue || !capsFlags) return E_POINTER;
  const Mapping* m = MappingOf(property);
  if (!m) return E_PROP_ID_UNSUPPORTED;
  Node node(*io_, path_);
  if (!node.Open()) return E_FAIL;
  v4l2_queryctrl q;
  if (!node.Query(m->cid, &q)) return E_PROP_ID_UNSUPPORTED;
  *min = q.minimum;
  *max = q.maximum;
  *step = q.step > 0 ? q.step : 1;
  *defaultValue = q.default_value;
  *capsFlags = VideoProcAmp_Flags_Manual;
  v4l2_queryctrl automatic;
  // An autoCid of 0 ends the test before any call is made, so only entries with an automatic
  // control ask the driver.
  if (m->autoCid && node.Query(m->autoCid, &automatic)) *capsFlags |= VideoProcAmp_Flags_Auto;
  return S_OK;
}

HRESULT V4l2ProcAmp::Get(LONG property, LONG* value, LONG* flags) {
  if (!value || !flags) return E_POINTER;
  const Mapping* m = MappingOf(property);
  if (!m) return E_PROP_ID_UNSUPPORTED;
  Node node(*io_, path_);
  if (!node.Open()) return E_FAIL;
  v4l2_queryctrl q;
  if (!node.Query(m->cid, &q)) return E_PROP_ID_UNSUPPORTED;
  int32_t v = 0, automatic = 0;
  // Failure() reads errno, so it has to follow the failed call directly, before anything else can
  // overwrite it.
  if (!node.Get(m->cid, &v)) return Failure();
  *value = v;
  *flags = m->autoCid && node.Get(m->autoCid, &automatic) && automatic ? VideoProcAmp_Flags_Auto
                                                                         : VideoProcAmp_Flags_Manual;
  return S_OK;
}

HRESULT V4l2ProcAmp::Set(LONG property, LONG value, LONG flags) {
  const Mapping* m = MappingOf(property);
  if (!m) return E_PROP_ID_UNSUPPORTED;
  Node node(*io_, path_);
  if (!node.Open()) return E_FAIL;
  v4l2_queryctrl q, automatic;
  if (!node.Query(m->cid, &q)) return E_PROP_ID_UNSUPPORTED;
  const bool hasAuto = m->autoCid && node.Query(m->autoCid, &automatic);
  // The automatic flag is tested first: it wins when both flags are set, and the value is then
  // ignored without a range check.
  if (flags & VideoProcAmp_Flags_Auto) {
    if (!hasAuto) return E_INVALIDARG;
    return node.Set(m->autoCid, 1) ? S_OK : Failure();  // the device keeps its own value
  }
  const int32_t step = q.step > 0 ? q.step : 1;
  // Steps count from the minimum, not from zero: with minimum 1 and step 2, 5 passes as (5 - 1) %
  // 2 is 0, while 4 leaves 1 and is refused. Subtracting in 64 bits avoids overflow on very wide
  // ranges.
  if (value < q.minimum || value > q.maximum || (static_cast<int64_t>(value) - q.minimum) % step) return E_INVALIDARG;
  // A manual value takes only once the driver's automatic mode is off.
  if (hasAuto && !node.Set(m->autoCid, 0)) return Failure();
  return node.Set(m->cid, value) ? S_OK : Failure();
}

}  // namespace devices
