// The graph builders: the base graph every mode starts from, the dialog graph, the preview
// and capture graphs behind RestartGraph, and what the builders share (the names filters
// get in the graph, pin look-ups, the DV splitter's frame discarding, the AVI multiplexer's
// configuration).
#pragma once
#include <cstdint>
#include <functional>

#include "platform/com/unknown.h"
#include "platform/dshow/filter_interfaces.h"

namespace lumicor {

class TLC;

// What the builders hold for the component until the graph is closed.
struct TGraphBuildState {
  // The AVI multiplexer's master stream: 1 the audio stream, 2 none. Written only by the
  // capture builders, kept between graphs.
  int32_t MasterStream = 1;
  com::ComPtr<dshow::IBaseFilter> AviMux;
  com::ComPtr<dshow::IBaseFilter> AudioRendererFilter;
};

// Names of the filters the builders add (the devices are named by BindDevice; the Smart Tee
// of the preview and AVI capture graphs takes UniqueFilterName of its name).
inline constexpr const char* kDVSplitterName = "DV Splitter";
inline constexpr const char* kDVCodecName = "DV Codec";
inline constexpr const char* kSmartTeeName = "Smart Tee";
inline constexpr const char* kAudioTeeName = "Audio Tee";
inline constexpr const char* kAudioRendererName = "Audio Renderer";

// Insertion points for extra filters.
enum TInsertionPoint : int {
  ip_VideoSource = 0,
  ip_VideoPreview = 1,
  ip_VideoCapture = 2,
  ip_AudioSource = 3,
  ip_AudioRender = 4,
  ip_AudioCapture = 5,
};

// Creates the graph, binds the video device (and the audio device when the mode wants audio)
// and applies the stored device values, frame rate and format; false when no usable graph is
// left (the caller closes it).
bool BuildBaseGraph(TLC& State, bool WithAudio);
// The base graph without audio; a WDM device's video is rendered and the graph runs.
bool BuildDialogGraph(TLC& State);
// Each adds its mode's filters to the base graph, sets up control, runs the graph, reports
// its own failures and closes the graph when it fails; true when the graph runs.
bool BuildPreviewGraph(TLC& State);
bool BuildCaptureGraph(TLC& State);
bool BuildDVNativeCaptureGraph(TLC& State);

// The first unconnected output of Filter of the category (null: any) and major type (null:
// any), through the capture graph builder; false when there is none.
bool FindUnconnectedOutput(TLC& State, dshow::IBaseFilter* Filter, const com::GUID* Category,
                           const com::GUID* MajorType, com::ComPtr<dshow::IPin>& Pin);
// DiscardAlternateVideoFrames from DVReduceFrameRate, when the splitter takes it.
void SetDVSplitterDiscard(TLC& State, dshow::IBaseFilter* Splitter);
// Configures the multiplexer the component holds (nothing when it holds none).
void ConfigureAviMux(TLC& State);
// The same on a given multiplexer with a given master-stream index (-1 none).
void ConfigureAviMux(TLC& State, dshow::IBaseFilter* Mux, int MasterStreamIndex);

// The builders RestartGraph calls: the real ones unless a test puts graphs of its own there
// (a member left empty builds nothing and fails).
struct GraphBuilders {
  std::function<bool(TLC&, bool)> Base = BuildBaseGraph;
  std::function<bool(TLC&)> Preview = BuildPreviewGraph;
  std::function<bool(TLC&)> Capture = BuildCaptureGraph;
  std::function<bool(TLC&)> DVNativeCapture = BuildDVNativeCaptureGraph;
};
GraphBuilders& Builders();

}  // namespace lumicor
