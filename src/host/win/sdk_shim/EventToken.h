#pragma once
// WebView2.h includes the Windows SDK's "EventToken.h"; mingw-w64 has the same declarations
// (EventRegistrationToken) under the lower-case name.
#include <eventtoken.h>
