// The application's form resources, compiled in from app/forms.
#pragma once

namespace capapp {

extern const char* const kMainCapForm;
extern const char* const kSplashForm;
extern const char* const kAboutBoxForm;

}  // namespace capapp
