// The demo's scene, written to be read: a lattice of spheres that follows the
// demo's song through its timing (the generated tables and the library's
// helpers), on a timeline made for a run of 189 s and stretched to the
// build's runSeconds.

// The timeline's scale: 1. for the shipped run of 189 s, so that every cue
// there is exactly where it was written.
float timeline() { return runSeconds / 189.; }

// What the picture takes from the music at time t.
float kick;    // 1. at a pulse note, fading within a few rows
float bloom;   // 1. at a melody note, fading over its length
float energy;  // how busy the part of the song is: 0. to 1.
float calm;    // 1. where fewer tracks sound than just before
float ring;    // a beat in the busy parts: 1. on each beat, fading
float over;    // 0. while the music plays, 1. soon after its end
vec3 hue;      // the colour of the melody's current note

void listen(float t) {
  float rows = songRows(t);
  int k = int(rows);
  float into = rows - float(k);      // how far into the row
  int part = k / 64;                 // four slots of 16 rows

  float age = pulseAge(k, into);
  kick = age < 4. ? exp(-1.3 * age) : 0.;

  // After the music the melody's last colour stays.
  int last = k < songTicks - 1 ? k : songTicks - 1;
  float p = melodyPitch(last);
  bloom = exp(-.25 * (float(last - melodyStart(last)) + into));
  // A note's pitch class as a place on the colour wheel, fifths apart so
  // that neighbouring chords get neighbouring colours.
  float a = 6.2832 * (p * 7. - 12. * floor(p * 7. / 12.)) / 12.;
  hue = .6 + .4 * cos(a + vec3(0., 2.094, 4.189));

  float n = min(float(partTracks(part)), 3.);
  calm = float(partCalm(part));
  energy = .25 + .25 * n - .35 * calm;
  float beat = rows / 4.;
  ring = step(2., n) * (1. - calm) * exp(-3. * (beat - floor(beat)));
  over = smoothstep(songSeconds, songSeconds + 3.16, t);
  bloom *= 1. - over;
  energy = mix(energy, .3, over);
}

// How far the camera has flown by time t: faster the more tracks sound,
// drifting in the calm parts; the sum of each part's share.
float flight(float t) {
  float rows = songRows(t);
  int part = int(rows) / 64;
  float into = rows / 64. - float(part);
  float calm = float(partCalm(part));
  float seconds = 64. * songTick;  // a part's length
  return 1.2 * t
       + .678 * seconds * (float(partBusy(part)) + (1. - calm) * float(partTracks(part)) * into)
       - 1.1 * seconds * (float(partCalms(part)) + calm * into);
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
  // The timeline's cues are written for 189 s; T stretches them to the run.
  float T = timeline();
  // Fade to black from 155 s to 187 s: the far limit shrinks from 1000 to 0,
  // so more and more rays come back without a hit.
  // It shrinks fast at first, so that the fade is seen long before its end.
  float fade = 1. - clamp((t - 155. * T) / (32. * T), 0., 1.);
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
  if (t > 14.8 * T && t < 15.2 * T) r.xy = -r.xy;
  if (t > 19.6 * T && t < 21.8 * T) {
    float a = .6 + (t - 19.6 * T) * 1.4 / T;  // a turn that starts with a jolt
    r.xz = mat2(cos(a), sin(a), -sin(a), cos(a)) * r.xz;
  }
  if (w > 95.4 * T && w < 112.9 * T) {
    o.y += sin(w * 2.) * .8;
    r.y += .2 * sin(w);
  }
  // The last cue: the camera backs away under a pale light until the end.
  if (t > 153.5 * T) {
    o.z -= (t - 153.5 * T) * 4.;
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

// The demo shows its scene: the colour of pp at the time and the pixel,
// through the tone curve and the colour correction.
void main() {
  vec2 f = gl_FragCoord.xy / v.xy;
  m = float(mm) * .001;
  gl_FragColor.rgb = cc(fr(pp(m, f).rgb));
}
