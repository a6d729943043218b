// A shader of one's own on the library: red on the rows where the kick
// starts a note, blue between them.
void main() {
  m = float(mm) * .001;
  int tick = int(m * 44100. / 2448.);
  gl_FragColor.rgb = kickAt(tick) > 0. ? vec3(1., 0., 0.) : vec3(0., 0., 1.);
}
