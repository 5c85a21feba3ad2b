// All DirectShow interfaces and records of the layer in one include.
#pragma once
#include "platform/dshow/capture_interfaces.h"
#include "platform/dshow/control_interfaces.h"
#include "platform/dshow/filter_interfaces.h"
#include "platform/dshow/media_type.h"
#include "platform/dshow/pin_interfaces.h"
#include "platform/dshow/types.h"
#include "platform/dshow/uuids.h"
