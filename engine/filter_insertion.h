// Growing a graph branch from its current pin: intelligent connection of two pins, inline,
// tee and terminal insertions of new filters, routing through a filter already added, and
// the video and audio renderers that end a branch (recording the video's size).
#pragma once
#include <string>

#include "engine/graph_utils.h"

namespace lumicor {

// Intelligent connect; only S_OK and VFW_S_PARTIAL_RENDER count.
bool ConnectPins(TLC& State, IPin* Output, IPin* Input);
bool ConnectPinToFilter(TLC& State, ComPtr<IPin>& CurrentPin, IBaseFilter* Filter);
bool ConnectPinToFilterInput(TLC& State, ComPtr<IPin>& CurrentPin, IBaseFilter* Filter, ComPtr<IPin>& InputPin);
bool InsertFilterInline(TLC& State, const com::CLSID& clsid, const std::string& Name, ComPtr<IBaseFilter>& Filter,
                        ComPtr<IPin>& CurrentPin);
bool InsertFilterInline(TLC& State, const com::CLSID& clsid, const std::string& Name, ComPtr<IPin>& CurrentPin);
// The current pin is cleared at once; FirstOutput may be the caller's current pin itself.
bool InsertFilter2(TLC& State, const com::CLSID& clsid, const std::string& Name, ComPtr<IPin>& CurrentPin,
                   ComPtr<IPin>& FirstOutput, ComPtr<IPin>& SecondOutput);
bool InsertFilter(TLC& State, const com::CLSID& clsid, ComPtr<IPin>& CurrentPin, const std::string& Name,
                  ComPtr<IBaseFilter>& Filter);
bool InsertExistingFilter(TLC& State, IBaseFilter* Filter, ComPtr<IPin>& CurrentPin);
// The renderer form: a Video Mixing Renderer when allowed and available, else a Video Renderer.
bool AddFilterGetInput(TLC& State, bool AllowVMR, const std::string& Name, ComPtr<IBaseFilter>& Filter,
                       ComPtr<IPin>& Input);
bool InsertVideoRenderer(TLC& State, ComPtr<IPin>& CurrentPin, ComPtr<IBaseFilter>& Filter);
bool InsertAudioRenderer(TLC& State, ComPtr<IPin>& CurrentPin, const std::string& Name, ComPtr<IBaseFilter>& Filter);
bool InsertAudioRenderer(TLC& State, ComPtr<IPin>& CurrentPin, const std::string& Name);

}  // namespace lumicor
