// The demo's scene, written to be read. The build packs this file and one of
// the two mains beside it into the one line of GLSL that the demo carries:
// comments and needless spaces go, nothing else changes. No version line, so
// the GL reads it as its oldest GLSL: every float literal carries its point,
// there are no array constructors and no integer remainder.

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
// The song, as far as the picture follows it. Its clock is fixed: a row lasts
// one tick of 2448 samples at 44100 Hz, sixteen rows make an order slot and
// 64 slots the song, which ends at 56.84 s. So the time alone tells which
// slot and row are playing, and these few tables tell what plays there.

// The kick drum's rows in order slot s, bit r for row r: the rows where the
// kick track starts a note.
int kickRows(int s) {
  if (s < 15) return 0;  // the intro: melody alone
  if (s < 16) return 21760;  // the pickup into the groove
  if (s < 48) {  // the groove, a phrase of eight slots played four times
    int i = s - 16 - 8 * ((s - 16) / 8);
    if (i == 1 || i == 5) return 4425;  // a ghost note
    if (i == 3) return 18753;           // pushed
    if (i == 7) return 21825;           // the fill
    return 4417;
  }
  if (s < 56) {  // the breakdown, in half time
    int i = s - 48;
    if (i == 0 || i == 4) return 1025;
    if (i == 3) return 20752;
    return 0;
  }
  if (s < 63) {  // the outro, still in half time
    int i = s - 56;
    if (i == 1 || i == 5) return 1089;
    if (i == 3) return 21777;
    return 1025;
  }
  return 0;
}

// 1. if the kick starts a note at tick k, else 0.
float kickAt(int k) {
  int s = k / 16;
  int r = k - 16 * s;
  int p = int(exp2(float(r)) + .5);  // 2^r, exact after rounding
  int b = kickRows(s);
  return float(b / p - 2 * (b / (2 * p)));
}

// The melody repeats a phrase of eight slots (128 rows) all through the
// song: C, F, Ab, a rest, a low C, Eb, G and a rest, each note starting at
// the row below. The pitch class of the latest note at row i of the phrase.
float melodyPitch(int i) {
  if (i < 24) return 0.;   // C
  if (i < 32) return 5.;   // F
  if (i < 64) return 8.;   // Ab
  if (i < 88) return 0.;   // low C
  if (i < 96) return 3.;   // Eb
  return 7.;               // G
}
// Rows since that note started.
float melodyAge(int i) {
  if (i < 24) return float(i);
  if (i < 32) return float(i - 24);
  if (i < 64) return float(i - 32);
  if (i < 88) return float(i - 64);
  if (i < 96) return float(i - 88);
  return float(i - 96);
}

// Sections of the song, by slot: the intro (melody alone) from 0, the groove
// (kick) from 16, the zap from 24, the ringing zap and the hats from 32, all
// of them from 40, the breakdown (the swell, the kick in half time) from 48,
// the outro from 56; the music ends at slot 64.
float inSlots(float s, float a, float b) { return step(a, s) * (1. - step(b, s)); }

// What the picture takes from the music at time t.
float kick;    // 1. at a kick, fading within a few rows
float bloom;   // 1. at a melody note, fading over its length
float energy;  // how busy the section is: 0. to 1.
float calm;    // 1. in the breakdown
float ring;    // the zap's beat: 1. on each beat of its sections, fading
float over;    // 0. while the music plays, 1. soon after its end
vec3 hue;      // the colour of the melody's current note

void listen(float t) {
  float rows = t * 44100. / 2448.;   // the song clock in rows (ticks)
  int k = int(rows);
  float into = rows - float(k);      // how far into the row
  float s = float(k / 16);

  kick = 0.;
  for (int i = 0; i < 4; i++) {
    if (kick == 0. && kickAt(k - i) > 0.) kick = exp(-1.3 * (float(i) + into));
  }
  if (k > 1023) kick = 0.;

  // After the music the melody's last colour stays.
  int last = k < 1023 ? k : 1023;
  int phrase = last - 128 * (last / 128);
  float p = melodyPitch(phrase);
  bloom = exp(-.25 * (melodyAge(phrase) + into));
  // A note's pitch class as a place on the colour wheel, fifths apart so
  // that neighbouring chords get neighbouring colours.
  float a = 6.2832 * (p * 7. - 12. * floor(p * 7. / 12.)) / 12.;
  hue = .6 + .4 * cos(a + vec3(0., 2.094, 4.189));

  energy = .25 + .35 * step(16., s) + .2 * step(24., s) + .2 * step(40., s)
         - .6 * inSlots(s, 48., 56.) - .3 * inSlots(s, 56., 64.);
  calm = inSlots(s, 48., 56.);
  float beat = rows / 4.;
  ring = (inSlots(s, 24., 48.) * (1. - .5 * inSlots(s, 32., 40.)))
       * exp(-3. * (beat - floor(beat)));
  over = smoothstep(56.84, 60., t);
  bloom *= 1. - over;
  energy = mix(energy, .3, over);
}

// How far the camera has flown by time t: each section has its own speed,
// and the total is the sum of each section's share.
float flight(float t) {
  float slot = 2448. * 16. / 44100.;  // seconds per order slot
  return 1.2 * t
       + 1.0 * clamp(t - 16. * slot, 0., 32. * slot)   // the groove speeds up
       + 0.8 * clamp(t - 24. * slot, 0., 24. * slot)
       + 0.8 * clamp(t - 40. * slot, 0., 8. * slot)
       - 1.1 * clamp(t - 48. * slot, 0., 8. * slot)    // the breakdown drifts
       + 0.6 * clamp(t - 56. * slot, 0., 8. * slot);
}

// ---------------------------------------------------------------------------
// The scene: a lattice of spheres, one per 4-unit cell, with a long box
// corridor carved through it, lit by two point lights that travel with the
// camera.

// The distance from p to the nearest surface at scene time w.
float sd(vec3 p, float w) {
  vec3 q = mod(p, 4.) - 2.;
  vec3 cell = floor(p / 4.);
  float r = .9 + .2 * sin(w + p.z * .1 + cell.x * 1.7) + .25 * kick;
  float spheres = length(q) - r;
  vec3 b = abs(p - vec3(0., 0., 40.)) - vec3(5., 3., 1000.);
  float box = length(max(b, 0.)) + min(max(b.x, max(b.y, b.z)), 0.);
  return max(spheres, -box);
}

// One point light at l of colour k on the surface point p with normal n seen
// along the ray r: diffuse plus a specular lobe of exponent 4.5, falling off
// with distance.
vec3 lt(vec3 p, vec3 n, vec3 r, vec3 l, vec3 k) {
  vec3 d = l - p;
  vec3 q = normalize(d);
  float a = max(dot(n, q), 0.);
  float s = pow(max(dot(reflect(q, n), r), 0.), 4.5);
  return k * (a + s) / (1. + .02 * dot(d, d));
}

// The scene at time t (seconds) for the normalised coordinate f.
vec4 pp(float t, vec2 f) {
  listen(t);
  // Mirror about the vertical centre line.
  vec2 u = vec2(abs(f.x - .5) + .5, f.y);
  vec2 s = (u * 2. - 1.) * vec2(v.x / v.y, 1.);
  // Warped scene time: it lingers and rushes around the real one.
  float w = t + 2. * sin(t * .05);
  // Fade to black from 155 s to 187 s: the far limit shrinks from 1000 to 0,
  // so more and more rays come back without a hit.
  // It shrinks fast at first, so that the fade is seen long before its end.
  float fade = 1. - clamp((t - 155.) / 32., 0., 1.);
  float fl = 1000. * fade * fade * fade;
  // The sections set the speed in real time; the warp only rocks the camera
  // back and forth about that.
  vec3 o = vec3(0., 0., 2. * (flight(t) + w - t));
  // The kick pushes the lens in a little; the breakdown widens it.
  vec3 r = normalize(vec3(s, 1.5 + .25 * kick - .3 * calm));
  // A slow roll that the sections speed up.
  float roll = .15 * sin(w * .3) + .25 * energy * sin(w * .7);
  r.xy = mat2(cos(roll), sin(roll), -sin(roll), cos(roll)) * r.xy;
  // The melody's colour, gone cold in the breakdown.
  vec3 tint = mix(hue, vec3(.45, .65, 1.), calm);
  vec3 key = tint * (1. + 1.5 * kick + bloom);
  vec3 fill = mix(vec3(.3, .6, 1.), vec3(1., .7, .4), over);
  // Timeline cues.
  if (t > 14.8 && t < 15.2) r.xy = -r.xy;
  if (t > 19.6 && t < 21.8) {
    float a = .6 + (t - 19.6) * 1.4;  // a turn that starts with a jolt
    r.xz = mat2(cos(a), sin(a), -sin(a), cos(a)) * r.xz;
  }
  if (w > 95.4 && w < 112.9) {
    o.y += sin(w * 2.) * .8;
    r.y += .2 * sin(w);
  }
  // The last cue: the camera backs away under a pale light until the end.
  if (t > 153.5) {
    o.z -= (t - 153.5) * 4.;
    tint = vec3(.9, .95, 1.);
    key = vec3(1.1, 1., .9);
  }
  // March at most 8 steps from distance 3; a hit is closer than .2. What
  // passes close to a surface leaves a glow in the colour of the melody.
  float z = 3.;
  bool h = false;
  float glow = 0.;
  for (int i = 0; i < 8; i++) {
    if (z > fl) break;
    float d = sd(o + r * z, w);
    glow += exp(-2. * d);
    if (d < .2) {
      h = true;
      break;
    }
    z += d;
  }
  vec3 c = vec3(0.);
  if (h && z < fl) {
    vec3 p = o + r * z;
    // The normal from four samples at the corners of a tetrahedron.
    vec2 e = vec2(.01, -.01);
    vec3 n = normalize(e.xyy * sd(p + e.xyy, w) + e.yyx * sd(p + e.yyx, w)
                     + e.yxy * sd(p + e.yxy, w) + e.xxx * sd(p + e.xxx, w));
    // Each cell's sphere has a colour of its own between white and the
    // melody's, so the lattice reads as many things, not one.
    vec3 cell = floor(p / 4.);
    float tone = fract(sin(dot(cell, vec3(12.9898, 78.233, 37.719))) * 43758.5453);
    vec3 albedo = mix(vec3(1.), tint, .3 + .6 * tone);
    c = albedo * (lt(p, n, r, o + vec3(2., 3., 5.), key)
                + lt(p, n, r, o + vec3(-3., -1., 8.), fill * (.8 + energy))
                + .06 * (1. + n.y));
    // Rings of light run down the corridor on the zap's beats.
    float front = 6. + 40. * (1. - ring);
    c += ring * vec3(.6, .9, 1.) * exp(-abs(p.z - o.z - front) * .8);
    // Fog: far surfaces sink into the dark.
    c *= exp(-.02 * z);
  }
  c += glow * .03 * key * (z < fl ? 1. : 0.);
  // A light at the end of the corridor, where the rays that hit nothing go;
  // it beats with the kick.
  if (!h) c += key * (.2 + .3 * kick) * exp(-4. * length(r.xy)) * (z < fl ? 1. : 0.);
  // What lies near the far limit is already fading out.
  c *= clamp(1. - z / fl, 0., 1.);
  // Vignette: darker towards the corners.
  c *= pow(16. * f.x * f.y * (1. - f.x) * (1. - f.y), .4);
  c = clamp(c, 0., 1.);
  // Near-white pixels shimmer slightly with the scene time.
  if (dot(c, vec3(.3333)) > .9) c *= .9 + .1 * sin(w * 6.);
  return vec4(c, 1.);
}
