// The plain demo: every pixel pure green, whatever the time.
void main() {
  vec2 f = gl_FragCoord.xy / v.xy;
  m = float(mm) * .001;
  gl_FragColor.rgb = vec3(0., 1., 0.);
}
