// The application's form resources, compiled in from app/forms.
#pragma once

namespace capapp {

extern const char* const kMainCapForm;

}  // namespace capapp
