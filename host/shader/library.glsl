// What any of the demo's shaders may use. The build packs the song's timing
// (generated from the demo's song: songTick, noteStartK, sectionAt and the
// rest, described in its head comment), this file and a main into the one
// line of GLSL that the demo carries, keeping only what the main reaches.
// No version line, so the GL reads it as its oldest GLSL: every float
// literal carries its point, there are no array constructors and no integer
// remainder.

uniform int mm;                 // elapsed milliseconds, set before each frame
vec3 v = vec3(1280., 720., 0.); // the window's size; not passed by the host
float m;                        // the elapsed time in seconds

// Tone curve x -> q / (q + x + T*T) with q = (T*T + 1) x*x and T = .5, and
// its application to a colour, scaled so that 1.5 maps to 1.
float fc(float x) {
  float T = .5;
  float q = (T * T + 1.) * x * x;
  return q / (q + x + T * T);
}
vec3 fr(vec3 c) { return vec3(fc(c.r), fc(c.g), fc(c.b)) / fc(1.5); }

// Colour correction: lift and scale blue and red, then a soft clip.
vec3 cc(vec3 c) {
  c.b = .002 + .92 * c.b;
  c.r = .003 + 1.1 * c.r;
  return smoothstep(-.02, 1.1, c);
}

// ---------------------------------------------------------------------------
// The song at time t (seconds): its clock in ticks, and how the pulse and
// the melody tracks stand there.

// The song clock in ticks (pattern rows), fractional.
float songRows(float t) { return t * 44100. / songTickSamples; }

// Ticks since the pulse track's latest note started at or before tick k,
// plus `into` (how far into tick k); 1000. before its first and once the
// song is over.
float pulseAge(int k, float into) {
  int s = pulseStart(k);
  return s < 0 || k >= songTicks ? 1000. : float(k - s) + into;
}

// The melody's latest key at tick k as a pitch class, 0. (C) to 11. An
// octave up first: the lowest notes have keys below 0.
float melodyPitch(int k) {
  int n = melodyKey(k) + 12;
  return float(n - 12 * (n / 12));
}
