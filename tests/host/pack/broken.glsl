// A shader with a mistake on line 4: a missing operand.
void main() {
  m = float(mm) * .001;
  gl_FragColor.rgb = vec3(m, 0., ) ;
}
