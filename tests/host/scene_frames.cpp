// host_scene_frames: draws the demo's shader text offscreen at chosen times
// and writes each frame as a PNG, as the demo would show it.
//
//   host_scene_frames [--scene|--plain] [--size WxH] DIR SECONDS...
//
// The text is the one this build's demo carries (its DEMO_SHADER and
// DEMO_SONG); --scene draws the shipped scene, --plain the green main.
// --size scales the 1280x720 frame down (by averaging) for small pictures.
// It prints how long each frame took to draw.
#include <cairo.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/demo.h"
#include "host/shader.h"
#include "tests/host/offscreen_gl.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: host_scene_frames [--scene|--plain] [--size WxH] DIR SECONDS...\n");
  return 2;
}

// The frame (bottom row first, RGBA bytes) as a cairo surface of the given
// size, top row first, each pixel the mean of the block it covers.
bool writePng(const std::vector<uint8_t>& pixels, int width, int height, const std::string& path) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const int bw = host::kWindowWidth / width;
  const int bh = host::kWindowHeight / height;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int sum[3] = {0, 0, 0};
      for (int dy = 0; dy < bh; ++dy) {
        const int row = host::kWindowHeight - 1 - (y * bh + dy);
        for (int dx = 0; dx < bw; ++dx) {
          const uint8_t* p = &pixels[(size_t(row) * host::kWindowWidth + x * bw + dx) * 4];
          for (int c = 0; c < 3; ++c) sum[c] += p[c];
        }
      }
      const int n = bw * bh;
      auto* out = reinterpret_cast<uint32_t*>(data + size_t(y) * stride) + x;
      *out = uint32_t((sum[0] + n / 2) / n) << 16 | uint32_t((sum[1] + n / 2) / n) << 8 |
             uint32_t((sum[2] + n / 2) / n);
    }
  }
  cairo_surface_mark_dirty(surface);
  const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
  cairo_surface_destroy(surface);
  return status == CAIRO_STATUS_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  const char* text = host::kShaderText;
  int width = host::kWindowWidth;
  int height = host::kWindowHeight;
  std::vector<std::string> args(argv + 1, argv + argc);
  size_t i = 0;
  for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
    if (args[i] == "--plain") {
      text = host::kPlainShaderText;
    } else if (args[i] == "--scene") {
      text = host::kSceneShaderText;
    } else if (args[i] == "--size" && i + 1 < args.size()) {
      if (std::sscanf(args[++i].c_str(), "%dx%d", &width, &height) != 2 || width <= 0 ||
          height <= 0 || host::kWindowWidth % width != 0 || host::kWindowHeight % height != 0) {
        std::fprintf(stderr, "host_scene_frames: --size must divide 1280x720\n");
        return 2;
      }
    } else {
      return usage();
    }
  }
  if (args.size() - i < 2) return usage();
  const std::string dir = args[i++];

  host::testing::OffscreenGl gl;
  if (std::string why = gl.open(); !why.empty()) {
    std::fprintf(stderr, "host_scene_frames: %s\n", why.c_str());
    return 1;
  }
  std::string log;
  const unsigned program = gl.build(text, &log);
  if (program == 0) {
    std::fprintf(stderr, "host_scene_frames: the shader does not build: %s\n", log.c_str());
    return 1;
  }
  for (; i < args.size(); ++i) {
    char* end = nullptr;
    const double seconds = std::strtod(args[i].c_str(), &end);
    if (end == args[i].c_str() || *end != '\0') return usage();
    const auto milliseconds = static_cast<int32_t>(seconds * 1000.0 + 0.5);
    const auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> pixels = gl.drawBytes(program, milliseconds);
    const double took =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    char name[64];
    std::snprintf(name, sizeof name, "/frame-%06.2f.png", seconds);
    if (!writePng(pixels, width, height, dir + name)) {
      std::fprintf(stderr, "host_scene_frames: cannot write %s%s\n", dir.c_str(), name);
      return 1;
    }
    std::printf("%s%s  %.1f ms\n", dir.c_str(), name, took);
  }
  return 0;
}
