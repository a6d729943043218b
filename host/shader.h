// The text of the demo's one fragment shader, packed at build time from the
// readable GLSL in host/shader/.
#pragma once

namespace host {

// One line of printable ASCII, NUL-terminated, without a version line, so
// the GL reads it as its oldest GLSL. It declares the int uniform `mm`
// (elapsed milliseconds, set by the frame loop), `v` (the window's size), `m`
// (the time in seconds) and `main`, and carries the scene library: `pp` (the
// ray-marched scene, which follows the song), `fc` and `fr` (a tone curve)
// and `cc` (colour correction). Its `main` shows the scene, or paints every
// pixel pure green in a build with DEMO_SCENE=OFF.
extern const char kShaderText[];

// Both texts, whichever the demo carries: the scene and the plain green.
extern const char kSceneShaderText[];
extern const char kPlainShaderText[];

}  // namespace host
