#pragma once
// JSON keys of a module's state and program state. Constant texts, filled
// when the program image is loaded; inline so that any static object of a
// file that includes this header may read them during its own
// initialisation.

#include <string>

namespace Vyk {

inline const std::string key_isSealed{"isSealed"};
inline const std::string key_processingLevel{"processingLevel"};
inline const std::string key_timeDivManager{"timeDivManager"};
// Written with the program state only.
inline const std::string key_currentPresetParameters{"currentPresetParameters"};
inline const std::string key_pluginSettings{"pluginSettings"};
inline const std::string key_stash{"stash"};
inline const std::string key_customFeedbackPlugin{"customFeedbackPlugin"};
// A script text carried in the stash.
inline const std::string key_js{"js"};
// Parameters saved by older versions.
inline const std::string key_ncpp{"ncpp"};
// The parameter list of a preset-parameter set.
inline const std::string key_parameters{"parameters"};
// Extension of panel preset files.
inline const std::string key_json{"json"};

}  // namespace Vyk
