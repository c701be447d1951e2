/* Preloaded into the player by bench_startup for its runs "without the
 * built-in synthesizer": no audio driver opens, so the synthesizer gives up
 * at once and never loads its SoundFont. */
#include <stddef.h>

typedef struct fluid_audio_driver_t fluid_audio_driver_t;
typedef struct fluid_settings_t fluid_settings_t;

fluid_audio_driver_t* new_fluid_audio_driver2(fluid_settings_t* settings, void* func, void* data) {
  (void)settings;
  (void)func;
  (void)data;
  return NULL;
}
