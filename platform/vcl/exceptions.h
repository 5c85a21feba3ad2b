// Exception classes of the class library. Platform calls (COM, graphs) never raise;
// the class library raises where its callers expect it (streams, files, lists, settings).
#pragma once
#include <stdexcept>
#include <string>

namespace vcl {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& msg) : std::runtime_error(msg) {}
  std::string Message() const { return what(); }
};

#define VCL_EXCEPTION(Name, Base)                                   \
  class Name : public Base {                                        \
   public:                                                          \
    explicit Name(const std::string& msg) : Base(msg) {}            \
  };

VCL_EXCEPTION(EInOutError, Exception)
VCL_EXCEPTION(EStreamError, Exception)
VCL_EXCEPTION(EFOpenError, EStreamError)
VCL_EXCEPTION(EFCreateError, EStreamError)
VCL_EXCEPTION(EReadError, EStreamError)
VCL_EXCEPTION(EWriteError, EStreamError)
VCL_EXCEPTION(EListError, Exception)
VCL_EXCEPTION(EConvertError, Exception)
VCL_EXCEPTION(EInvalidOp, Exception)
VCL_EXCEPTION(EPropertyError, Exception)
VCL_EXCEPTION(EClassNotFound, Exception)
VCL_EXCEPTION(EComponentError, Exception)
VCL_EXCEPTION(EThread, Exception)
VCL_EXCEPTION(EInvalidOperation, Exception)
VCL_EXCEPTION(ERegistryException, Exception)
VCL_EXCEPTION(EOutOfResources, Exception)
VCL_EXCEPTION(EInvalidGraphic, Exception)

#undef VCL_EXCEPTION

}  // namespace vcl
