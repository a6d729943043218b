/*
 * Gives the tests an OpenGL compatibility context on an EGL display with no window system, drawing
 * into a renderbuffer the size of the demo's window instead of a screen. open must succeed before
 * build or any draw, and it leaves the context and framebuffer bound, so later calls act on them
 * without naming them. build turns one fragment text into a program; draw clears the target and
 * fills it with that program at a given time; drawBytes and drawFloats then read the result back.
 */
#include "tests/host/offscreen_gl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include "host/demo.h"

namespace host::testing {

// Returns an empty string on success, otherwise a reason the caller can skip with; display_ and
// context_ are stored as soon as they exist, so the destructor releases them even after a later
// failure.
std::string OffscreenGl::open(Format format) {
  auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (getPlatformDisplay == nullptr) return "EGL offers no platform displays";
  EGLDisplay display =
      getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) {
    return "no offscreen EGL display";
  }
  display_ = display;
  if (!eglBindAPI(EGL_OPENGL_API)) return "EGL cannot bind OpenGL";
  const EGLint attributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                               EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
  // No config is chosen: the context is made current with no surface and draws only into the
  // framebuffer made below.
  EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT) return "no compatibility-profile OpenGL context";
  context_ = context;
  if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    return "cannot make the context current";
  }
  glGenRenderbuffers(1, &colour_);
  glBindRenderbuffer(GL_RENDERBUFFER, colour_);
  // kFloats keeps 32-bit float channels, so values outside [0, 1] or NaN reach the readback;
  // kBytes keeps 8-bit channels.
  glRenderbufferStorage(GL_RENDERBUFFER, format == Format::kFloats ? GL_RGBA32F : GL_RGBA8,
                        kWindowWidth, kWindowHeight);
  glGenFramebuffers(1, &framebuffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    return "the framebuffer is incomplete";
  }
  // Float colours reach the buffer as the shader wrote them.
  glClampColor(GL_CLAMP_READ_COLOR, GL_FALSE);
  glViewport(0, 0, kWindowWidth, kWindowHeight);
  return "";
}

// Returns early if open never got a display.
OffscreenGl::~OffscreenGl() {
  if (display_ == nullptr) return;
  eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (context_ != nullptr) eglDestroyContext(display_, context_);
  // The display stays initialised: terminating it unloads the GL driver,
  // whose few allocations kept for the process would then show up as leaks
  // of an unknown module instead of the driver's own.
}

unsigned OffscreenGl::build(const std::string& text, std::string* log) {
  const char* sources[1] = {text.c_str()};
  // Compiles and links in one step, so the link status also covers compile errors; on failure the
  // log is cut at 4095 characters.
  GLuint program = glCreateShaderProgramv(GL_FRAGMENT_SHADER, 1, sources);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked == 0) {
    char buffer[4096] = {};
    glGetProgramInfoLog(program, sizeof buffer, nullptr, buffer);
    *log = buffer;
    return 0;
  }
  return program;
}

void OffscreenGl::draw(unsigned program, int32_t milliseconds) {
  glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glUseProgram(program);
  // A program without `mm` gets location -1, which glUniform1i ignores.
  glUniform1i(glGetUniformLocation(program, "mm"), milliseconds);
  // The rectangle spans the whole viewport, so the shader runs once per pixel.
  glRects(-1, -1, 1, 1);
}

std::vector<uint8_t> OffscreenGl::drawBytes(unsigned program, int32_t milliseconds) {
  draw(program, milliseconds);
  std::vector<uint8_t> pixels(size_t{kWindowWidth} * kWindowHeight * 4);
  // Rows come back bottom row first, four channels per pixel, with no padding.
  glReadPixels(0, 0, kWindowWidth, kWindowHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

std::vector<float> OffscreenGl::drawFloats(unsigned program, int32_t milliseconds) {
  draw(program, milliseconds);
  std::vector<float> pixels(size_t{kWindowWidth} * kWindowHeight * 4);
  glReadPixels(0, 0, kWindowWidth, kWindowHeight, GL_RGBA, GL_FLOAT, pixels.data());
  return pixels;
}

void OffscreenGl::finish() {
  glFinish();
}

}  // namespace host::testing
