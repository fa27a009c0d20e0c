// What the program sets up on its QApplication before anything else runs.
#pragma once

namespace configurator::windows {

// The boxes' title, Qt's own texts in German, and number conversions with "." whatever
// locale the user's environment names (QApplication takes that locale for the C library too).
void SetUpApplication();

}  // namespace configurator::windows
