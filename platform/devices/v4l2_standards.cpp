// Analog standards of V4L2 capture cards, mapped to the decoder's standard bits.
#include "platform/devices/v4l2_standards.h"

#include <fcntl.h>
#include <linux/videodev2.h>

#include <bit>

namespace devices {
namespace {

using namespace dshow;

// Translates between the decoder interface's standard bits and V4L2's standard ids through one
// table, read in both directions. Each public method checks its argument, opens the node for that
// call alone, and returns E_FAIL if the open or a needed ioctl fails. Nothing is cached, so
// answers follow the driver's present state.
struct Mapping {
  LONG standard;
  v4l2_std_id id;
};

constexpr Mapping kStandards[] = {
    {AnalogVideo_NTSC_M, V4L2_STD_NTSC_M},       {AnalogVideo_NTSC_M_J, V4L2_STD_NTSC_M_JP},
    {AnalogVideo_NTSC_433, V4L2_STD_NTSC_443},   {AnalogVideo_PAL_B, V4L2_STD_PAL_B},
    {AnalogVideo_PAL_D, V4L2_STD_PAL_D},         {AnalogVideo_PAL_G, V4L2_STD_PAL_G},
    {AnalogVideo_PAL_H, V4L2_STD_PAL_H},         {AnalogVideo_PAL_I, V4L2_STD_PAL_I},
    {AnalogVideo_PAL_M, V4L2_STD_PAL_M},         {AnalogVideo_PAL_N, V4L2_STD_PAL_N},
    {AnalogVideo_PAL_60, V4L2_STD_PAL_60},       {AnalogVideo_SECAM_B, V4L2_STD_SECAM_B},
    {AnalogVideo_SECAM_D, V4L2_STD_SECAM_D},     {AnalogVideo_SECAM_G, V4L2_STD_SECAM_G},
    {AnalogVideo_SECAM_H, V4L2_STD_SECAM_H},     {AnalogVideo_SECAM_K, V4L2_STD_SECAM_K},
    {AnalogVideo_SECAM_K1, V4L2_STD_SECAM_K1},   {AnalogVideo_SECAM_L, V4L2_STD_SECAM_L},
    {AnalogVideo_SECAM_L1, V4L2_STD_SECAM_LC},   {AnalogVideo_PAL_N_COMBO, V4L2_STD_PAL_Nc},
};

// Bits that no table row covers are dropped, so a device with only unmapped standards yields 0 and
// Any() is false.
LONG StandardsOf(v4l2_std_id id) {
  LONG out = 0;
  for (const auto& m : kStandards)
    if (id & m.id) out |= m.standard;
  return out;
}

// The standards the device enumerates, as one mask.
v4l2_std_id Available(V4l2OpenNode& node) {
  v4l2_std_id all = 0;
  v4l2_standard s{};
  // The driver ends the list by failing the call for an index past its last standard; the limit of
  // 64 ends the loop for a driver that keeps succeeding.
  for (s.index = 0; s.index < 64 && node.Call(VIDIOC_ENUMSTD, &s) == 0; ++s.index) all |= s.id;
  return all;
}

}  // namespace

bool V4l2Standards::Any() {
  V4l2OpenNode node(*io_, path_);
  return node.Open() && StandardsOf(Available(node)) != 0;
}

HRESULT V4l2Standards::GetAvailableTVFormats(LONG* standards) {
  if (!standards) return E_POINTER;
  V4l2OpenNode node(*io_, path_);
  if (!node.Open()) return E_FAIL;
  *standards = StandardsOf(Available(node));
  return S_OK;
}

HRESULT V4l2Standards::PutTVFormat(LONG standard) {
  // Exactly one standard may be set: 0x1 passes, 0x3 is refused. The cast is there because
  // has_single_bit takes unsigned types only.
  if (standard == 0 || !std::has_single_bit(static_cast<uint32_t>(standard))) return E_INVALIDARG;
  V4l2OpenNode node(*io_, path_);
  if (!node.Open()) return E_FAIL;
  // A standard the card does not enumerate is an argument error and never reaches the driver.
  if (!(StandardsOf(Available(node)) & standard)) return E_INVALIDARG;
  for (const auto& m : kStandards)
    if (m.standard == standard) {
      v4l2_std_id id = m.id;
      return node.Call(VIDIOC_S_STD, &id) == 0 ? S_OK : E_FAIL;
    }
  return E_INVALIDARG;
}

HRESULT V4l2Standards::GetTVFormat(LONG* standard) {
  if (!standard) return E_POINTER;
  V4l2OpenNode node(*io_, path_);
  v4l2_std_id id = 0;
  if (!node.Open() || node.Call(VIDIOC_G_STD, &id) != 0) return E_FAIL;
  // With 0x30 here the next line keeps 0x10; with no mapped bit the answer is 0 and still S_OK.
  LONG all = StandardsOf(id);
  *standard = all & -all;  // a driver's mask of several: the first of them
  return S_OK;
}

HRESULT V4l2Standards::GetHorizontalLocked(LONG* locked) {
  if (!locked) return E_POINTER;
  V4l2OpenNode node(*io_, path_);
  int index = 0;
  if (!node.Open() || node.Call(VIDIOC_G_INPUT, &index) != 0) return E_FAIL;
  v4l2_input input{};
  // Signal status belongs to an input's description, so the current input's index is fetched first
  // and then used to look that up.
  input.index = static_cast<uint32_t>(index);
  if (node.Call(VIDIOC_ENUMINPUT, &input) != 0) return E_FAIL;
  *locked = (input.status & (V4L2_IN_ST_NO_H_LOCK | V4L2_IN_ST_NO_SIGNAL)) ? 0 : 1;
  return S_OK;
}

// One 525-line bit in the current mask is enough for 525; otherwise the answer is 625, also for an
// empty mask.
HRESULT V4l2Standards::GetNumberOfLines(LONG* lines) {
  if (!lines) return E_POINTER;
  V4l2OpenNode node(*io_, path_);
  v4l2_std_id id = 0;
  if (!node.Open() || node.Call(VIDIOC_G_STD, &id) != 0) return E_FAIL;
  *lines = (id & V4L2_STD_525_60) ? 525 : 625;
  return S_OK;
}

}  // namespace devices
