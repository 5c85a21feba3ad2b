// Where an exception raised inside a message handler goes: the application's exception
// handler when an application exists, otherwise a line on standard error.
#pragma once
#include <exception>
#include <functional>

namespace vcl {

void SetApplicationExceptionHandler(std::function<void(std::exception_ptr)> handler);
void HandleApplicationException(std::exception_ptr error);

}  // namespace vcl
