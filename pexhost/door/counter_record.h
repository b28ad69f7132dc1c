// What the door knows of the counter plug-in it was made for, and the only
// place in the host that knows it: the counter file's name and record, so
// that the sysop's log can say which count a caller was shown, and the
// title a capture carries. The services and streams know nothing of it.
#pragma once

#include <string>
#include <vector>

#include "binding/streams.h"

namespace pexhost {

constexpr char kCaptureTitle[] = "VUVORO call counter";
constexpr char kCaptureGroup[] = "VUVORO";

// Whether a run of the plug-in `name` with a non-zero mode flag is meant to
// store a count: a session that ends well without one failed the call.
bool counts_calls(const std::string& name);
// The counter file's name, for messages.
constexpr char kCounterFileName[] = "VUVORO.DAT";

// The count as the log shows it, one figure per record byte ('?' for a
// byte above 9), from the last counter record stored in the session;
// "" when none was.
std::string count_for_log(const std::vector<StoredFile>& stored);

}  // namespace pexhost
