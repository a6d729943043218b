// A shader of one's own on the song's timing: red on the ticks where the
// pulse track starts a note, blue between them.
void main() {
  m = float(mm) * .001;
  int tick = int(m / songTick);
  gl_FragColor.rgb = pulseStart(tick) == tick ? vec3(1., 0., 0.) : vec3(0., 0., 1.);
}
