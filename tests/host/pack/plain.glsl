// A main that uses nothing of the library but the time.
void main() {
  m = float(mm) * .001;
  gl_FragColor.rgb = vec3(0., 1., 0.);
}
