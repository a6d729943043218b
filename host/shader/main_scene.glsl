// The demo shows its scene: the colour of pp at the time and the pixel,
// through the tone curve and the colour correction.
void main() {
  vec2 f = gl_FragCoord.xy / v.xy;
  m = float(mm) * .001;
  gl_FragColor.rgb = cc(fr(pp(m, f).rgb));
}
