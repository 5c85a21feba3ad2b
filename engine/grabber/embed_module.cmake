# Copies MODULE to COPY and writes OUTPUT, a source that carries COPY's bytes and digest.
file(SHA256 ${MODULE} digest)
file(SIZE ${MODULE} size)
file(COPY_FILE ${MODULE} ${COPY} ONLY_IF_DIFFERENT)
set(text "// Generated: the frame grabber module's image as the engine carries it.
#include <cstddef>
__asm__(\".section .rodata\\n\"
        \".balign 64\\n\"
        \".global vcap_grabber_image\\n\"
        \"vcap_grabber_image:\\n\"
        \".incbin \\\"${COPY}\\\"\\n\"
        \".previous\\n\");
extern \"C\" {
extern const unsigned char vcap_grabber_image[];
}
namespace lumicor {
extern const unsigned char* const kGrabberModuleImage = vcap_grabber_image;
extern const std::size_t kGrabberModuleSize = ${size};
extern const char kGrabberModuleDigest[] = \"${digest}\";
}  // namespace lumicor
")
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
