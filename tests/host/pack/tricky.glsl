// A line comment, then a declaration split over lines.
uniform
  int   mm;   /* a block comment with // inside */
float f(float a, float b) {
  return a - -b + +a - - b  ;  // "- -" must not become "--"
}
/* a block
   over lines */ float g() { return .5; }
vec3 h(vec3 c) { return c .xyz * 2. / (c - -c); }
void main() { gl_FragColor.rgb = h(vec3(f(1., 2.), g(), 1.)); }
