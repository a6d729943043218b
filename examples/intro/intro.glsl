// The shader of the guide to making one's own intro (docs/intro.md): rings
// that flash on each note of the pulse track (the song's kick) and take the
// colour of the melody's latest note, fading out when the music is over.
void main() {
  m = float(mm) * .001;                          // seconds since the music started
  vec2 p = (gl_FragCoord.xy - .5 * v.xy) / v.y;  // the centre at 0, a unit high
  float rows = songRows(m);                      // the song clock in rows
  int k = int(rows);
  float flash = exp(-.5 * pulseAge(k, rows - float(k)));
  // The note's pitch class around the colour wheel.
  vec3 colour = .6 + .4 * cos(6.2832 * melodyPitch(k) / 12. + vec3(0., 2.1, 4.2));
  float rings = .5 + .5 * sin(40. * length(p) - 6. * m - 4. * flash);
  float fade = 1. - smoothstep(songSeconds, runSeconds, m);
  gl_FragColor.rgb = colour * (.15 + .85 * rings * flash) * fade;
}
