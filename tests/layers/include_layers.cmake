# Fails when a source includes a header of a layer it may not reach:
# app -> engine -> platform; engine/grabber -> platform; tools -> engine, platform; inside the
# platform: win at the bottom, com and vcl on win, dshow on com and win, devices on dshow, com
# and win, display on win.  Run: cmake -DROOT=<source tree> -P include_layers.cmake

if(NOT ROOT)
  message(FATAL_ERROR "ROOT not set")
endif()

# Folder of a source or header (relative to ROOT) -> the folders it may include from.
set(allowed_platform/win        "platform/win")
set(allowed_platform/com        "platform/com;platform/win")
set(allowed_platform/vcl        "platform/vcl;platform/win")
set(allowed_platform/dshow      "platform/dshow;platform/com;platform/win")
set(allowed_platform/devices    "platform/devices;platform/dshow;platform/com;platform/win")
set(allowed_platform/display    "platform/display;platform/win")
set(allowed_engine/grabber      "engine/grabber;platform")
set(allowed_engine              "engine;platform")
set(allowed_app                 "app;engine;platform")
set(allowed_tools               "tools;engine;platform")
# Longest first, so engine/grabber is found before engine.
set(layers platform/devices platform/display platform/dshow platform/win platform/com platform/vcl
           engine/grabber engine app tools)

function(layer_of path out)
  foreach(layer IN LISTS layers)
    string(LENGTH "${layer}/" n)
    string(SUBSTRING "${path}" 0 ${n} head)
    if(head STREQUAL "${layer}/")
      set(${out} "${layer}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

function(may_include layer target out)
  foreach(allowed IN LISTS allowed_${layer})
    string(LENGTH "${allowed}/" n)
    string(SUBSTRING "${target}" 0 ${n} head)
    if(head STREQUAL "${allowed}/")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources RELATIVE "${ROOT}"
     "${ROOT}/platform/*.h" "${ROOT}/platform/*.cpp" "${ROOT}/engine/*.h" "${ROOT}/engine/*.cpp"
     "${ROOT}/app/*.h" "${ROOT}/app/*.cpp" "${ROOT}/tools/*.h" "${ROOT}/tools/*.cpp")

set(violations "")
foreach(source IN LISTS sources)
  layer_of("${source}" layer)
  if(NOT layer)
    continue()
  endif()
  file(STRINGS "${ROOT}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" target "${line}")
    # Only the project's own layers are judged; other quoted headers (generated, local) pass.
    layer_of("${target}" target_layer)
    if(NOT target_layer)
      continue()
    endif()
    may_include("${layer}" "${target}" ok)
    if(NOT ok)
      string(REPLACE ";" ", " reach "${allowed_${layer}}")
      list(APPEND violations "${source}: includes ${target} (${layer} may include ${reach})")
    endif()
  endforeach()
endforeach()

if(violations)
  list(LENGTH violations count)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "${count} include(s) against the layers:\n  ${text}")
endif()
message(STATUS "includes follow the layers (${ROOT})")
