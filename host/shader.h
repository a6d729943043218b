// The text of the demo's one fragment shader, packed at build time from the
// song's generated timing, host/shader/library.glsl and a main (the scene,
// the plain green one or the DEMO_SHADER of the build).
#pragma once

namespace host {

// One line of printable ASCII, NUL-terminated, without a version line, so
// the GL reads it as its oldest GLSL. It declares the int uniform `mm`
// (elapsed milliseconds, set by the frame loop) and `main`, and carries only
// what that main uses, under short names.
extern const char kShaderText[];

// Both texts, whichever the demo carries: the scene and the plain green.
extern const char kSceneShaderText[];
extern const char kPlainShaderText[];

}  // namespace host
