// The instrument's names in LV2's world, shared by its code, its
// description (synth.ttl) and the tests that host it.
#pragma once

namespace plugin {

inline constexpr const char* kPluginUri = "urn:synth:lv2:instrument";
// The song parameter: a path the host sets with patch:Set.
inline constexpr const char* kSongParameterUri = "urn:synth:lv2:instrument#song";
// The song's text in the host's session.
inline constexpr const char* kSongTextStateUri = "urn:synth:lv2:instrument#songText";

}  // namespace plugin
