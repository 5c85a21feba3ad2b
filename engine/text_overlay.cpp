// Text overlay. The template's segments and their drawing come with the frame callback;
// until then the text is only kept.
#include "engine/text_overlay.h"

namespace lumicor {

void ParseTextOnFrame(TLC&) {}

}  // namespace lumicor
