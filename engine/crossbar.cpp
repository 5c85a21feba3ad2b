// Crossbar routing.
#include "engine/crossbar.h"

namespace lumicor {

std::string ConnectorName(long type) {
  static const char* const kVideo[] = {"",        "Tuner",          "Composite",        "SVideo", "RGB",
                                       "YRYBY",   "Serial Digital", "Parallel Digital", "SCSI",   "AUX",
                                       "1394",    "USB",            "Video Decoder",    "Video Encoder",
                                       "SCART",   "black"};
  static const char* const kAudio[] = {"Audio Tuner", "Audio Line", "Audio Mic",  "Audio AES Digital",
                                       "Audio SPDIF Digital", "Audio SCSI", "Audio AUX", "Audio 1394",
                                       "Audio USB", "Audio Decoder"};
  if (type >= 1 && type <= 15) return kVideo[type];
  if (type >= kFirstAudioConnector && type <= kFirstAudioConnector + 9) return kAudio[type - kFirstAudioConnector];
  return "";
}

}  // namespace lumicor
