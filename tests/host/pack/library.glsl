// A small library for the packer's tests: what any main has (mm, v, m), a
// chain of helpers a main may reach, and one it never does.
uniform int mm;
vec3 v = vec3(1280., 720., 0.);
float m;
float unusedHelper(float x) { return exp2(x) * .25; }
float wave(float t) { return .5 + .5 * sin(t); }
vec3 tint(float t) { return vec3(wave(t), wave(t + 2.), wave(t + 4.)); }
