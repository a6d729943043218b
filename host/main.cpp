// The demo program: no arguments, no files, no configuration.
#include "demo_song_run.h"  // generated with the song's timing
#include "host/demo.h"
#include "host/platform.h"
#include "host/soundtrack.h"

int main() {
  host::runDemo(host::systemPlatform(), host::demoSoundtrack(), song::kDemoRunMilliseconds);
}
