#!/usr/bin/env bash
# The shader packer on small sources: what it keeps, drops, renames and
# shortens, and what it refuses, and where it says the fault is.
# usage: pack_test.sh PACK_SHADER VALIDATOR HERE
set -uo pipefail
pack_shader=$1
validator=$2
here=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# pack NAME [options] SOURCES...: packs into $work/NAME.glsl, stderr in
# $work/NAME.err; the exit status is the packer's.
pack() {
  local name=$1
  shift
  "$pack_shader" --name "k$name" -o "$work/$name.cpp" --glsl "$work/$name.glsl" "$@" \
    2>"$work/$name.err"
}
# The packed text compiles on its own, as the GL's oldest GLSL.
compiles() {
  { echo "#version 110"; cat "$work/$1.glsl"; } >"$work/$1.frag"
  "$validator" "$work/$1.frag" >"$work/$1.log" 2>&1 || { cat "$work/$1.log"; return 1; }
}
# A source given inline, or as @FILE.
source_of() {
  if [[ "$2" == @* ]]; then echo "${2#@}"; else printf '%s\n' "$2" >"$work/$1.in" && echo "$work/$1.in"; fi
}

# --- Packed texts: each case is a source, options, what the packed text
# must contain and what it must not (strings separated by "|").
cases=(
  # name        options        source
  "spaces|--keep-names|@$here/tricky.glsl"
  "literals|--keep-names|uniform int mm; void main() { float a = 1.0 + 0.5 + 100000.0 + 0.00012 + 2.50 + 1e3 + 0.0 + 007.25; int i = 10 + 0x1F + 010; gl_FragColor.rgb = vec3(a, float(i), 3.000); }"
  "renamed||uniform int mm; float brightness(vec3 colour) { return dot(colour.rgb, vec3(.3)) + sin(colour.x); } void main() { vec3 colour = vec3(float(mm)); gl_FragColor.rgb = mix(colour, colour.zyx, brightness(colour)); }"
  "kept names|--keep-names|uniform int mm; float brightness(vec3 colour) { return dot(colour.rgb, vec3(.3)); } void main() { gl_FragColor.rgb = vec3(brightness(vec3(float(mm)))); }"
  "merged|--keep-names|uniform int mm; uniform float gain; const float k1 = 1.; const float k2 = k1; float g1; float g2; void main() { float a = k2 + gain; float b = a * 2.; vec3 c = vec3(b); int j = 0; for (int i = 0; i < 2; i++) { j += i; } if (a > 0.) float d = 1.; float e = g1 + g2 + float(j + mm); gl_FragColor.rgb = c * e; }"
  "struct||uniform int mm; struct Light { vec3 colour; float power; } lamp; vec3 shine(Light light) { return light.colour * light.power; } Light dim(Light light) { Light d = light; d.power *= .5; return d; } void main() { lamp = Light(vec3(1.), 2.); gl_FragColor.rgb = shine(dim(lamp)) * float(mm); }"
  "unused locals|--keep-names|uniform int mm; vec3 size = vec3(2.); float counter; float bump() { counter += 1.; return counter; } void main() { vec2 f = gl_FragCoord.xy / size.xy; float effect = bump(); float zero = 0.; float copy = zero; int i = 0; int j = i++; gl_FragColor.rgb = vec3(float(mm)); }"
  "dead code|--keep-names|uniform int mm; float unusedGlobal; const float usedConst = 2.; vec3 usedGlobal = vec3(usedConst); float helper(float x) { return x * usedGlobal.x; } float reached(float x) { return helper(x); } float unreached(float x) { return reached(x) + unusedGlobal; } float proto(float x); void main() { gl_FragColor.rgb = vec3(reached(1.)); }"
)
expect_has=(
  "uniform int mm;|a- -b+ +a- -b|c.xyz*2./(c- -c)|return.5;|void main(){"
  "1.+.5+1e5+12e-5+2.5+1e3+0.+7.25|10+0x1F+010|3.)"
  "uniform int mm;|void main()|.rgb|.zyx|.x)|sin(|dot(|mix(|gl_FragColor.rgb=|float(mm)"
  "float brightness(vec3 colour)|colour.rgb"
  "uniform int mm;uniform float gain;const float k1=1.,k2=k1;float g1,g2;|float a=k2+gain,b=a*2.;vec3 c=|int j=0;for(int i=0;|float d=1.;float e="
  "struct|{vec3 colour;float power;}|.colour*|.power*=.5"
  "float effect=bump()|float counter;|j=i++;"
  "uniform int mm;|const float usedConst=2.;|vec3 usedGlobal=vec3(usedConst);|float helper(|float reached("
)
expect_lacks=(
  "//|/*|  |--|++"
  "1.0|0.5|100000|0.00012|2.50|3.000|007"
  "brightness|colour"
  "xxxxxx"
  "int mm,"
  "Light|lamp|shine"
  "vec2 f|size|copy"
  "unusedGlobal|unreached|proto"
)
for i in "${!cases[@]}"; do
  IFS='|' read -r name options source <<<"${cases[$i]}"
  file=$(source_of "case$i" "$source")
  # shellcheck disable=SC2086
  if ! pack "case$i" $options --validator "$validator" "$file"; then
    fail "$name: not packed: $(cat "$work/case$i.err")"
    continue
  fi
  text=$(cat "$work/case$i.glsl")
  compiles "case$i" || fail "$name: the packed text does not compile: $text"
  IFS='|' read -ra has <<<"${expect_has[$i]}"
  for want in "${has[@]}"; do
    [[ "$text" == *"$want"* ]] || fail "$name: '$want' is not in: $text"
  done
  IFS='|' read -ra lacks <<<"${expect_lacks[$i]}"
  for unwanted in "${lacks[@]}"; do
    [[ "$text" != *"$unwanted"* ]] || fail "$name: '$unwanted' survived in: $text"
  done
done

# The text as a C++ source: the name declared, the pieces joined again the
# packed text.
grep -q '^extern const char kcase0\[\];' "$work/case0.cpp" || fail "kcase0 is not declared"
joined=$(sed -n 's/^    "\(.*\)"$/\1/p' "$work/case0.cpp" | tr -d '\n')
[ "$joined" = "$(cat "$work/case0.glsl")" ] || fail "the C++ literal is not the packed text"

# Renaming: the most used names get the shortest, and with many names the
# two-letter ones must step around the language's words (do, if, in).
{
  echo "uniform int mm;"
  for n in $(seq 1 150); do echo "float global$n = $n.;"; done
  echo "void main() { float sum = 0.;"
  for n in $(seq 1 150); do echo "sum += global$n;"; done
  echo "for (int often = 0; often < 2; often++) { sum += float(often) * float(often); }"
  echo "gl_FragColor.rgb = vec3(sum); }"
} >"$work/many.in"
if pack many --validator "$validator" "$work/many.in"; then
  compiles many || fail "many names: the packed text does not compile"
  text=$(cat "$work/many.glsl")
  [[ "$text" != *global* ]] || fail "many names: not all renamed"
  # "sum" and "often" are used most: one letter each.
  [[ "$text" =~ float\ ([A-Za-z])=0\.\; ]] || fail "many names: the most used is not one letter: $text"
  [[ "$text" =~ for\(int\ ([A-Za-z])=0\; ]] || fail "many names: the loop's name is not one letter"
else
  fail "many names: not packed: $(cat "$work/many.err")"
fi

# No parameter or local takes a function's name, even in a function that
# does not call it.
printf '%s\n' "uniform int mm; float one(float x) { return x * x; } float two(float y) { float z = y * 2.; return z; }" \
  "float three(float w) { float u = w + 1., q = u * u; return q; }" \
  "void main() { gl_FragColor.rgb = vec3(one(1.), two(2.), three(3.) + float(mm)); }" >"$work/hide.in"
if pack hide --validator "$validator" "$work/hide.in"; then
  text=$(cat "$work/hide.glsl")
  functions=$(grep -oE 'float [A-Za-z_][A-Za-z0-9_]*\(' <<<"$text" | sed 's/float \(.*\)(/\1/' | sort -u)
  variables=$(grep -oE '(float |,)[A-Za-z_][A-Za-z0-9_]*[=,;)]' <<<"$text" | sed 's/^float //; s/^,//; s/.$//' | sort -u)
  [ "$(wc -l <<<"$functions")" -eq 3 ] || fail "hidden functions: not three functions in: $text"
  shared=$(comm -12 <(echo "$functions") <(echo "$variables"))
  [ -z "$shared" ] || fail "a variable is named like a function ($shared): $text"
else
  fail "hidden functions: $(cat "$work/hide.err")"
fi

# A main reaches into the library: it carries what it calls, and what that
# calls, and nothing else.
library=$here/library.glsl
if pack plain --keep-names --validator "$validator" "$library" "$here/plain.glsl"; then
  text=$(cat "$work/plain.glsl")
  [ "$text" = "uniform int mm;float m;void main(){m=float(mm)*.001;gl_FragColor.rgb=vec3(0.,1.,0.);}" ] ||
    fail "the plain main carries more than it uses: $text"
else
  fail "plain main: $(cat "$work/plain.err")"
fi
printf 'void main() { gl_FragColor.rgb = tint(float(mm)); }\n' >"$work/tinted.in"
if pack tinted --keep-names --validator "$validator" "$library" "$work/tinted.in"; then
  text=$(cat "$work/tinted.glsl")
  for want in "float wave(" "vec3 tint(" "uniform int mm;"; do
    [[ "$text" == *"$want"* ]] || fail "the tinted main lost '$want': $text"
  done
  for unwanted in unusedHelper "vec3 v" "float m;"; do
    [[ "$text" != *"$unwanted"* ]] || fail "the tinted main carries '$unwanted': $text"
  done
else
  fail "tinted main: $(cat "$work/tinted.err")"
fi

# --- Refused sources, each with the place and the words of its error.
refusals=(
  "quote|$here/quote.glsl:1:25: error: the shader text may not contain \""
  "preprocessor|$here/preprocessor.glsl:2:1: error: the shader text may not contain #"
  "unclosed|$here/unclosed.glsl:1:15: error: a block comment is not closed"
  "broken|$here/broken.glsl:4: error:"
)
for refusal in "${refusals[@]}"; do
  IFS='|' read -r name message <<<"$refusal"
  # The broken main calls into the library, as a main does.
  if pack "$name" --validator "$validator" "$library" "$here/$name.glsl"; then
    fail "$name.glsl was packed; it should be refused"
  fi
  grep -qF "$message" "$work/$name.err" || fail "$name.glsl: no '$message' in: $(cat "$work/$name.err")"
  [ ! -e "$work/$name.cpp" ] || fail "$name.glsl left an output behind"
done
# A byte the line cannot hold, and an error in the second of two sources,
# told by that source's name and its own line.
printf 'void main() {\n  float \001x;\n}\n' >"$work/control.in"
pack control "$work/control.in" && fail "a control character was packed"
grep -qF "$work/control.in:2:9: error: only printable ASCII" "$work/control.err" ||
  fail "control character: $(cat "$work/control.err")"
printf 'uniform int mm;\nfloat f() { return 1.; }\n' >"$work/first.in"
printf 'void main() {\n  gl_FragColor.rgb = vec3(f());\n  float x = undefinedName;\n}\n' >"$work/second.in"
pack second --validator "$validator" "$work/first.in" "$work/second.in" &&
  fail "an undeclared name was packed"
grep -qF "$work/second.in:3: error:" "$work/second.err" ||
  fail "undeclared name: $(cat "$work/second.err")"
grep -q "undefinedName" "$work/second.err" || fail "the error does not name the identifier"

# A shader without main says so, naming the main's file.
pack nomain "$here/library.glsl" && fail "a shader without main was packed"
grep -qF "$here/library.glsl: error: no main" "$work/nomain.err" ||
  fail "no main: $(cat "$work/nomain.err")"

# Without a validator: a warning, and the text is packed all the same.
pack unchecked "$work/first.in" "$here/flash.glsl" || fail "no validator: not packed"
grep -q "warning: no glslangValidator" "$work/unchecked.err" || fail "no validator: no warning"
pack quiet --unchecked "$work/first.in" "$here/flash.glsl" || fail "--unchecked: not packed"
[ ! -s "$work/quiet.err" ] || fail "--unchecked: not quiet: $(cat "$work/quiet.err")"
cmp -s "$work/quiet.glsl" "$work/unchecked.glsl" || fail "--unchecked packs another text"

# Bad command lines.
"$pack_shader" --name kx "$here/flash.glsl" 2>/dev/null && fail "packed without -o"
"$pack_shader" --name "not a name" -o "$work/x.cpp" "$here/flash.glsl" 2>/dev/null &&
  fail "packed with a name C++ cannot hold"
"$pack_shader" --name kx -o "$work/x.cpp" "$work/missing.glsl" 2>"$work/missing.err" &&
  fail "packed a missing file"
grep -qF "$work/missing.glsl" "$work/missing.err" || fail "a missing file is not named"
"$pack_shader" --name kx -o "$work/x.cpp" --validator "$work/nothing" "$here/plain.glsl" \
  2>"$work/novalidator.err" && fail "packed with a validator that is not there"
grep -qF "$work/nothing does not exist" "$work/novalidator.err" || fail "a missing validator is not named"

[ "$failures" -eq 0 ] || exit 1
echo "ok: pack_shader"
