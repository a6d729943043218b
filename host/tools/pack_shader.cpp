// pack_shader: being written.
#include <cstdio>

int main() {
  std::fputs("usage: pack_shader ...\n", stderr);
  return 2;
}
